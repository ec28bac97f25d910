#!/usr/bin/env bash
# The benchmarks of the updater, each against a peer measured in the same run, the runs
# of both sides alternating. Prints one line per benchmark: the median and the quartiles
# (q1-q3) of each side, their ratio and the target. Targets are to be read, never
# enforced: the command fails only when a benchmark could not run.
#
# Usage: bench/run.sh [--quick] [--linux-build DIR] [--windows-build DIR]
#   Without build folders it builds the Linux and the Windows updater in Release, in
#   build/bench-linux and build/bench-windows. --quick makes one short pass (few runs,
#   small files, 1 s of animation), only to show that every benchmark still works.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# shellcheck source=../scripts/lib-demo.sh
source scripts/lib-demo.sh
DEMO_LOG_TAG=bench
demo_install_traps

QUICK=0
LINUX_BUILD=""
WINDOWS_BUILD=""
while (($#)); do
  case $1 in
    --quick) QUICK=1 ;;
    --linux-build) LINUX_BUILD=$2; shift ;;
    --windows-build) WINDOWS_BUILD=$2; shift ;;
    *) demo_die "unknown argument $1 (usage: bench/run.sh [--quick] [--linux-build DIR] [--windows-build DIR])" ;;
  esac
  shift
done

if ((QUICK)); then
  RUNS=3 DOWNLOAD_MIB=16 VERIFY_MB=8 ANIMATION_SECONDS=1 BIG_RUNS=1
else
  RUNS=30 DOWNLOAD_MIB=256 VERIFY_MB=200 ANIMATION_SECONDS=10 BIG_RUNS=5
fi

demo_require_tools cmake nginx curl Xvfb xdotool osslsigncode openssl x86_64-w64-mingw32-objdump ||
  demo_die "tools missing (scripts/setup-debian.sh installs them)"

if [[ -z $LINUX_BUILD ]]; then
  LINUX_BUILD=build/bench-linux
  demo_log "building the Linux updater in Release ($LINUX_BUILD)"
  mkdir -p "$LINUX_BUILD"
  { cmake -S . -B "$LINUX_BUILD" -DCMAKE_BUILD_TYPE=Release -DTOLVIK_TESTS=OFF &&
    cmake --build "$LINUX_BUILD" -j2; } >"$LINUX_BUILD/bench-build.log" 2>&1 ||
    { tail -n 30 "$LINUX_BUILD/bench-build.log" >&2; demo_die "the Linux build failed"; }
fi
if [[ -z $WINDOWS_BUILD ]]; then
  WINDOWS_BUILD=build/bench-windows
  demo_log "building the Windows updater in Release ($WINDOWS_BUILD)"
  mkdir -p "$WINDOWS_BUILD"
  { cmake -S . -B "$WINDOWS_BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DTOLVIK_TESTS=OFF &&
    cmake --build "$WINDOWS_BUILD" -j2 --target tolvik-updater bench_floor; } >"$WINDOWS_BUILD/bench-build.log" 2>&1 ||
    { tail -n 30 "$WINDOWS_BUILD/bench-build.log" >&2; demo_die "the Windows build failed"; }
fi
LINUX_BUILD=$(realpath "$LINUX_BUILD")
WINDOWS_BUILD=$(realpath "$WINDOWS_BUILD")
UPDATER=$LINUX_BUILD/tolvik-updater
for f in "$UPDATER" "$LINUX_BUILD"/bench/bench_{floor,launcher,timer,fetch,verify}; do
  [[ -x $f ]] || demo_die "$f is missing (build $LINUX_BUILD completely)"
done
TIMER=$LINUX_BUILD/bench/bench_timer
FLOOR=$LINUX_BUILD/bench/bench_floor

RUN=$(mktemp -d "${TMPDIR:-/tmp}/tolvik-bench.XXXXXX")
demo_at_exit "rm -rf '$RUN'"
FAILED=0

# --- printing ---------------------------------------------------------------------------
# side NAME: "median (q1-q3) unit" of a bench_timer result line.
declare -A MED Q1 Q3 RSS
read_results() {  # lines of bench_timer
  local name med q1 q3 rss _max
  while read -r name med q1 q3 rss _max; do
    MED[$name]=$med Q1[$name]=$q1 Q3[$name]=$q3 RSS[$name]=$rss
  done
}
ms() { printf '%.2f ms (%.2f-%.2f)' "${MED[$1]}" "${Q1[$1]}" "${Q3[$1]}"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# verdict VALUE LIMIT: "ok" when VALUE <= LIMIT.
verdict() { awk -v v="$1" -v l="$2" 'BEGIN { print (v != "n/a" && v <= l) ? "ok" : "MISSED" }'; }
ROWS=()
row() { ROWS+=("$(printf '%-18s | %-34s | %-34s | %-7s | %s' "$@")"); printf '%s\n' "${ROWS[-1]}"; }
row_failed() {
  FAILED=1
  ROWS+=("$(printf '%-18s | could not run: %s' "$1" "$2")")
  printf '%s\n' "${ROWS[-1]}"
}

# --- the update server and the installation ---------------------------------------------
mkdir -p "$RUN/server/app" "$RUN/work/images"
printf '2' >"$RUN/server/app/update.ini"
demo_nginx_start "$RUN/server" "$RUN" || demo_die "nginx did not start"
URL=http://127.0.0.1:$DEMO_NGINX_PORT
WORK=$RUN/work
demo_write_tolvik_ini "$WORK/tolvik.ini" 2 English
demo_make_gif "$WORK/images/load.gif" "$LINUX_BUILD" || demo_die "no images/load.gif"
demo_write_updater_ini "$WORK/tolvik-updater.ini" "$URL" "Nobody" ""
cp "$LINUX_BUILD/bench/bench_launcher" "$WORK/tolvik.exe"
PEER_HANDOVER="curl -s $URL/app/update.ini >/dev/null; exec ./tolvik.exe --lang en"

# handover NAME ENV-ARGS...: the hand-over rows, the updater timed against `curl + exec` and
# against the floor program (bench_floor: the least program doing the same job, static C),
# all three alternating in one run. With a display only the first row is printed.
handover() {
  local name=$1 out
  shift
  if out=$(cd "$WORK" && env "$@" "$TIMER" --runs "$RUNS" --stamp "$RUN/stamp" \
    -- updater "$UPDATER" -- peer sh -c "$PEER_HANDOVER" -- floor "$FLOOR" "$DEMO_NGINX_PORT"); then
    read_results <<<"$out"
    local r f
    r=$(ratio "${MED[updater]}" "${MED[peer]}")
    row "$name" "$(ms updater)" "$(ms peer)" "$r" "<= 0.5: $(verdict "$r" 0.5)"
    if [[ $name == hand-over ]]; then
      f=$(ratio "${MED[updater]}" "${MED[floor]}")
      row "hand-over, floor" "$(ms updater)" "$(ms floor)" "$f" "<= 1.5: $(verdict "$f" 1.5)"
    fi
  else
    row_failed "$name" "bench_timer failed"
  fi
}

demo_log "hand-over, no display ($RUNS runs each)"
printf '%-18s | %-34s | %-34s | %-7s | %s\n' benchmark "updater: median (q1-q3)" "peer: median (q1-q3)" ratio target
handover "hand-over" -u DISPLAY -u WAYLAND_DISPLAY

# The Windows updater under Wine against the floor program built for Windows (MinGW, C,
# Winsock), both started by `wine`. Wine's own start-up dominates both sides: the ratio is
# what counts. The stand-in launcher stays the Linux one: Wine starts a program that is not
# a PE file as the native program it is, so both builds are timed to the same stamp.
# Wine's server and services are started before the timer, which would otherwise wait for
# them as orphans of the first run.
windows_handover() {
  local exe=$WINDOWS_BUILD/tolvik-updater.exe floor=$WINDOWS_BUILD/bench/bench_floor.exe out f
  command -v wine >/dev/null || { row_failed "hand-over, Wine" "wine is not installed"; return; }
  [[ -f $exe && -f $floor ]] || { row_failed "hand-over, Wine" "no $exe or $floor"; return; }
  demo_wine_env "$WINDOWS_BUILD/bench-wineprefix"
  # A new prefix is made first (about half a minute, once): the server cannot stay up
  # for a folder that does not exist yet.
  [[ -d $WINEPREFIX ]] || { wineboot -i && wineserver -w; } >/dev/null 2>&1
  # A server already running for the prefix (an earlier run's, still ending) is used as it is.
  (cd "$WORK" && { wineserver -p 2>/dev/null || true; } && wine "$floor" "$DEMO_NGINX_PORT" >/dev/null 2>&1) ||
    { row_failed "hand-over, Wine" "Wine could not run $floor"; return; }
  demo_at_exit "WINEPREFIX='$WINEPREFIX' wineserver -k"
  if out=$(cd "$WORK" && env -u DISPLAY -u WAYLAND_DISPLAY "$TIMER" --runs "$RUNS" --stamp "$RUN/stamp" \
    -- updater wine "$exe" -- floor wine "$floor" "$DEMO_NGINX_PORT"); then
    read_results <<<"$out"
    f=$(ratio "${MED[updater]}" "${MED[floor]}")
    row "hand-over, Wine" "$(ms updater)" "$(ms floor)" "$f" "ratio reported (Wine starts both)"
  else
    row_failed "hand-over, Wine" "bench_timer failed"
  fi
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  unset WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}
demo_log "hand-over of the Windows build under Wine, no display ($RUNS runs each)"
windows_handover

demo_xvfb_start "$RUN/x" || demo_die "Xvfb did not start"
handover "hand-over, display" -u WAYLAND_DISPLAY DISPLAY="$DEMO_DISPLAY"

# --- download ---------------------------------------------------------------------------
demo_log "download of $DOWNLOAD_MIB MiB ($BIG_RUNS runs each)"
head -c $((DOWNLOAD_MIB << 20)) /dev/urandom >"$RUN/server/app/big.bin"
mkdir -p "$RUN/download"
if out=$("$TIMER" --runs "$BIG_RUNS" -- updater "$LINUX_BUILD/bench/bench_fetch" "$URL/app/big.bin" "$RUN/download/a.bin" \
  -- peer sh -c "curl -s -o '$RUN/download/b.bin' '$URL/app/big.bin' && sync '$RUN/download/b.bin'") &&
  cmp -s "$RUN/server/app/big.bin" "$RUN/download/a.bin"; then
  read_results <<<"$out"
  r=$(ratio "${MED[updater]}" "${MED[peer]}")
  row "download $DOWNLOAD_MIB MiB" "$(ms updater), $(mib "${RSS[updater]}")" "$(ms peer), $(mib "${RSS[peer]}")" "$r" \
    "<= 0.9: $(verdict "$r" 0.9); peak RSS <= 16 MiB: $(verdict "${RSS[updater]}" 16384)"
else
  row_failed "download" "bench_fetch failed or stored other bytes"
fi
rm -rf "$RUN/download" "$RUN/server/app/big.bin"

# --- verify -----------------------------------------------------------------------------
# A signed PE of the wanted size (a program with that much constant data), signed by a
# throw-away CA's publisher. Kept in the build folder for the next run.
make_signed_pe() {  # OUT MB
  local out=$1 mb=$2 dir=$LINUX_BUILD/bench/fixture
  [[ -s $out ]] && return 0
  mkdir -p "$dir"
  # One CA for every size kept: a new one would leave the PEs signed before unverifiable.
  { [[ -s $dir/ca/ca.pem && -s $dir/signer.pem ]] ||
    { demo_make_ca "$dir/ca" "Bench Root" && demo_make_signer "$dir/ca" "$dir/signer" "Bench Publisher"; }; } &&
    printf '%s\n' "static const unsigned char blob[$((mb * 1000000))] = {1};" \
      "int main(int argc, char** argv) { (void)argv; return blob[argc]; }" >"$dir/big.c" &&
    x86_64-w64-mingw32-gcc -O1 -s -o "$dir/big.exe" "$dir/big.c" &&
    demo_sign "$dir/big.exe" "$out.tmp" "$dir/signer" &&
    mv "$out.tmp" "$out"
  local rc=$?
  rm -f "$dir/big.c" "$dir/big.exe"
  return $rc
}
demo_log "verification of a $VERIFY_MB MB signed PE ($BIG_RUNS runs each)"
PE=$LINUX_BUILD/bench/fixture/signed-$VERIFY_MB.exe
CA_PEM=$LINUX_BUILD/bench/fixture/ca/ca.pem
if make_signed_pe "$PE" "$VERIFY_MB" &&
  out=$("$TIMER" --runs "$BIG_RUNS" -- updater "$LINUX_BUILD/bench/bench_verify" "$PE" "Bench Publisher" "$CA_PEM" \
    -- peer osslsigncode verify -CAfile "$CA_PEM" -in "$PE"); then
  read_results <<<"$out"
  r=$(ratio "${MED[updater]}" "${MED[peer]}")
  row "verify $VERIFY_MB MB" "$(ms updater), $(mib "${RSS[updater]}")" "$(ms peer), $(mib "${RSS[peer]}")" "$r" \
    "<= 0.6: $(verdict "$r" 0.6); peak RSS <= 16 MiB: $(verdict "${RSS[updater]}" 16384)"
else
  row_failed "verify" "fixture or verification failed"
fi

# --- animation --------------------------------------------------------------------------
demo_log "animation CPU, ${ANIMATION_SECONDS} s each side"
if out=$(ANIMATION_CPU_SECONDS=$ANIMATION_SECONDS bench/animation_cpu.sh "$UPDATER" "$LINUX_BUILD" 2>"$RUN/animation.log"); then
  read -r idle anim < <(awk '/^tolvik-updater/ { gsub("%", ""); print $2, $3 }' <<<"$out")
  extra=$(awk -v a="$anim" -v i="$idle" 'BEGIN { printf "%.2f", a - i }')
  row "animation" "$anim % of a core (playing)" "$idle % (offered, not playing)" "+$extra" \
    "extra CPU <= 3 % of a core: $(verdict "$extra" 3)"
else
  cat "$RUN/animation.log" >&2
  row_failed "animation" "bench/animation_cpu.sh failed"
fi

# --- size -------------------------------------------------------------------------------
WINDOWS_EXE=$WINDOWS_BUILD/tolvik-updater.exe
if [[ -f $WINDOWS_EXE ]]; then
  x86_64-w64-mingw32-strip -o "$RUN/stripped.exe" "$WINDOWS_EXE"
  bytes=$(stat -c %s "$RUN/stripped.exe")
  # Every DLL the executable imports must come with Windows itself.
  foreign=$(x86_64-w64-mingw32-objdump -p "$RUN/stripped.exe" | awk '/DLL Name:/ { print tolower($3) }' | sed 's/\.dll$//' |
    grep -vxE 'kernel32|user32|gdi32|msimg32|advapi32|shell32|ws2_32|wininet|wintrust|crypt32|msvcrt|ucrtbase|ntdll|secur32|bcrypt|ncrypt|ole32|oleaut32|comctl32|shlwapi|version|iphlpapi|dnsapi|userenv|api-ms-win-[a-z0-9-]+' |
    sed 's/$/.dll/' | tr '\n' ' ' || true)
  mibs=$(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1048576 }')
  row "size" "$mibs MiB stripped ($bytes bytes)" "-" "-" \
    "<= 1.5 MiB: $(verdict "$mibs" 1.5); DLLs beyond Windows' own: ${foreign:-none}$([[ -n $foreign ]] && echo ' MISSED')"
else
  row_failed "size" "no $WINDOWS_EXE"
fi

echo
echo "Summary (machine load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-18s | %-34s | %-34s | %-7s | %s\n' benchmark "updater: median (q1-q3)" "peer: median (q1-q3)" ratio target
printf '%s\n' "${ROWS[@]}"
exit "$FAILED"
