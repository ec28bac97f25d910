#!/usr/bin/env bash
# CPU cost of the loading animation: the Linux updater on Xvfb, measured for 10 s while
# it offers the update (window shown, no animation; the peer) and for 10 s while the
# animation plays (Update clicked, the launcher download held back by nginx). Prints both
# and their ratio, for the updater and for the X server that draws its frames.
# No thresholds: the numbers are to be read, not asserted.
# Usage: bench/animation_cpu.sh [path to tolvik-updater] [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=../scripts/lib-demo.sh
source scripts/lib-demo.sh
DEMO_LOG_TAG=animation_cpu
demo_install_traps

UPDATER=$(realpath "${1:-build/linux/tolvik-updater}")
BUILD=$(realpath "${2:-$(dirname "$UPDATER")}")
SECONDS_MEASURED=${ANIMATION_CPU_SECONDS:-10}
[[ -x $UPDATER ]] || demo_die "no updater at $UPDATER (build it first: cmake --build build/linux)"
demo_require_tools Xvfb xdotool nginx curl || demo_die "tools missing (scripts/setup-debian.sh)"

RUN=$(mktemp -d "${TMPDIR:-/tmp}/animation_cpu.XXXXXX")
demo_at_exit "rm -rf '$RUN'"

# The server announces 1.6 and hands out the launcher at 1 KiB/s, so the first download,
# and with it the animation, lasts far longer than the measurement.
mkdir -p "$RUN/server/app"
printf '1.6' >"$RUN/server/app/update.ini"
head -c 300000 /dev/urandom >"$RUN/server/app/tolvik.exe"
demo_nginx_start "$RUN/server" "$RUN" 1k || demo_die "nginx did not start"

WORK=$RUN/work
mkdir -p "$WORK/images" "$WORK/languages"
demo_write_tolvik_ini "$WORK/tolvik.ini" 1.0 English
demo_make_gif "$WORK/images/load.gif" "$BUILD" || demo_die "no images/load.gif"
demo_recording_launcher "$WORK/tolvik.exe"
demo_write_updater_ini "$WORK/tolvik-updater.ini" "http://127.0.0.1:$DEMO_NGINX_PORT" "Nobody" ""

demo_xvfb_start "$RUN" || demo_die "Xvfb did not start"
export DISPLAY=$DEMO_DISPLAY
xdotool mousemove 0 0

# cpu_ns PID: CPU time of all the process's threads so far, in nanoseconds.
cpu_ns() {
  local total=0 t
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$t" 2>/dev/null && total=$((total + ns))
  done
  echo "$total"
}

# measure PID...: CPU nanoseconds each process used during the measured seconds.
measure() {
  local -a before=() after=()
  local p i
  for p in "$@"; do before+=("$(cpu_ns "$p")"); done
  sleep "$SECONDS_MEASURED"
  for p in "$@"; do after+=("$(cpu_ns "$p")"); done
  for i in "${!before[@]}"; do printf '%s ' $((after[i] - before[i])); done
  echo
}

(cd "$WORK" && exec "$UPDATER") >"$RUN/updater.out" 2>&1 &
UPID=$!
demo_at_exit "demo_stop_pid $UPID"
wid=$(demo_find_window "TOLVIK UPDATER" 30) || true
[[ -n $wid ]] || demo_die "the window did not appear"
sleep 1

demo_log "measuring ${SECONDS_MEASURED} s with the window offered (no animation)"
read -r idle_upd idle_x <<<"$(measure "$UPID" "$DEMO_XVFB_PID")"

xdotool mousemove --window "$wid" $((48 + 115)) $((80 + 26)) click 1
# Move off the button, as a user would, so hover repaints play no part.
xdotool mousemove --window "$wid" 300 20
sleep 1
demo_alive "$UPID" || demo_die "the updater ended instead of downloading"
# nginx logs a request only when it is done: look for the open connection instead.
[[ -n $(ss -Htn state established "( dport = :$DEMO_NGINX_PORT )") ]] ||
  demo_die "the launcher download did not start"

demo_log "measuring ${SECONDS_MEASURED} s with the animation playing"
read -r anim_upd anim_x <<<"$(measure "$UPID" "$DEMO_XVFB_PID")"
demo_alive "$UPID" || demo_die "the updater ended during the measurement"

pct() { awk -v ns="$1" -v s="$SECONDS_MEASURED" 'BEGIN { printf "%6.2f %%", ns / 1e9 / s * 100 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f x", a / b; else print "n/a (peer used no CPU)" }'; }

echo
echo "CPU use over ${SECONDS_MEASURED} s (share of one core)   offered, no animation   animation playing   ratio"
printf 'tolvik-updater                           %20s   %17s   %s\n' "$(pct "$idle_upd")" "$(pct "$anim_upd")" "$(ratio "$anim_upd" "$idle_upd")"
printf 'Xvfb (draws the frames)                  %20s   %17s   %s\n' "$(pct "$idle_x")" "$(pct "$anim_x")" "$(ratio "$anim_x" "$idle_x")"
