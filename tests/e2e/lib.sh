# shellcheck shell=bash disable=SC2034  # sourced; the E2E_* variables set here are its results
# Helpers of the end-to-end tests. A test script sources this file and calls
# e2e_begin "$@" first: the arguments are the updater executable and the build folder.
#
# Checks do not stop the test: each failed check is reported and counted, and e2e_end
# exits 1 if any failed. e2e_fatal stops at once (setup failures); e2e_skip exits 77,
# which CTest reports as skipped, with the reason on stderr.

# shellcheck source=../../scripts/lib-demo.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts" && pwd)/lib-demo.sh"

E2E_FAILURES=0
E2E_SKIPPED=()
E2E_SKIP_RESULT=0

# e2e_begin UPDATER BUILD_DIR: checks the arguments, makes the temp folder E2E_TMP (removed
# at exit) and E2E_ARTIFACTS (screenshots and logs kept in the build folder).
e2e_begin() {
  (($# == 2)) || { echo "usage: bash $0 <path to tolvik-updater> <build dir>" >&2; exit 2; }
  E2E_NAME=$(basename "$0" .sh)
  DEMO_LOG_TAG=$E2E_NAME
  E2E_UPDATER=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
  E2E_BUILD=$(cd "$2" && pwd)
  [[ -x $E2E_UPDATER ]] || e2e_fatal "no updater executable at $1"
  demo_install_traps
  E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/$E2E_NAME.XXXXXX")
  demo_at_exit "rm -rf '$E2E_TMP'"
  E2E_ARTIFACTS=$E2E_BUILD/e2e-artifacts/$E2E_NAME
  rm -rf "$E2E_ARTIFACTS"
  mkdir -p "$E2E_ARTIFACTS"
}

e2e_fatal() { demo_log "FATAL: $*"; exit 1; }
e2e_skip() { demo_log "SKIP: $*"; exit 77; }
e2e_pass() { demo_log "ok: $*"; }
e2e_fail() { demo_log "FAILED: $*"; E2E_FAILURES=$((E2E_FAILURES + 1)); }
# e2e_check DESCRIPTION COMMAND...: passes when the command succeeds.
e2e_check() {
  local what=$1
  shift
  if "$@"; then e2e_pass "$what"; else e2e_fail "$what"; fi
}
# e2e_equal DESCRIPTION EXPECTED ACTUAL
e2e_equal() {
  if [[ $2 == "$3" ]]; then
    e2e_pass "$1 ($3)"
  else
    e2e_fail "$1: expected [$2], got [$3]"
  fi
}
# A sub-case that could not run here; the test still passes when the rest passed, but
# says so loudly.
e2e_skip_case() {
  demo_log "SKIPPED CASE: $*"
  E2E_SKIPPED+=("$*")
}
# A check the test exists for could not run: the test ends as skipped (77) unless another
# check failed.
e2e_skip_required() {
  demo_log "SKIPPED CHECK: $*"
  E2E_SKIPPED+=("$*")
  E2E_SKIP_RESULT=1
}
e2e_end() {
  local s
  for s in "${E2E_SKIPPED[@]}"; do demo_log "note: skipped: $s"; done
  if ((E2E_FAILURES > 0)); then
    demo_log "$E2E_FAILURES check(s) failed; artifacts in $E2E_ARTIFACTS"
    exit 1
  fi
  if ((E2E_SKIP_RESULT)); then
    demo_log "SKIP: the other checks passed, but not everything could be checked here"
    exit 77
  fi
  demo_log "all checks passed; artifacts in $E2E_ARTIFACTS"
  exit 0
}

# --- the updater's folder ---------------------------------------------------------------
# e2e_make_folder DIR VERSION LANG: tolvik.ini, images/load.gif, languages/ with old
# catalogues and a recording tolvik.exe.
e2e_make_folder() {
  local dir=$1
  mkdir -p "$dir/images" "$dir/languages"
  demo_write_tolvik_ini "$dir/tolvik.ini" "$2" "$3"
  demo_make_gif "$dir/images/load.gif" "$E2E_BUILD" || e2e_fatal "cannot make images/load.gif"
  demo_write_catalogue "$dir/languages/tolvik.en.po" English 1.0
  demo_write_catalogue "$dir/languages/tolvik.po" Czech 1.0
  demo_recording_launcher "$dir/tolvik.exe"
}

# e2e_server_dir DIR VERSION_BODY: the update server's files; the launcher is left out.
e2e_server_dir() {
  mkdir -p "$1/app"
  printf '%s' "$2" >"$1/app/update.ini"
  demo_write_catalogue "$1/app/tolvik.en.po" English 1.6
  demo_write_catalogue "$1/app/tolvik.po" Czech 1.6
}

# A listing of every file below DIR with its checksum, to prove a run wrote nothing.
e2e_snapshot() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

# e2e_start_updater DIR [VAR=value...]: starts the updater in DIR in the background with
# the given environment changes; E2E_UPID is its process id, its output goes to
# DIR/../updater.out.
e2e_start_updater() {
  local dir=$1
  shift
  E2E_UPOUT=$(dirname "$dir")/updater.$(basename "$dir").out
  (cd "$dir" && exec env "$@" "$E2E_UPDATER") >"$E2E_UPOUT" 2>&1 &
  E2E_UPID=$!
  demo_at_exit "demo_stop_pid $E2E_UPID"
}

# e2e_wait_updater SECONDS DESCRIPTION: the updater ends in time with exit code 0.
e2e_wait_updater() {
  local rc=0
  demo_wait_exit "$E2E_UPID" "$1" || rc=$?
  if ((rc == 124)); then
    e2e_fail "$2: the updater did not end within $1 s (stopped)"
  else
    e2e_equal "$2: updater exit code" 0 "$rc"
  fi
  if [[ -s $E2E_UPOUT ]]; then
    demo_log "updater output:"
    sed 's/^/    /' "$E2E_UPOUT" >&2
  fi
}

# --- screen -----------------------------------------------------------------------------
# e2e_shot WID NAME: screenshot of the window's client area into E2E_ARTIFACTS/NAME.png;
# prints the path.
e2e_shot() {
  local out=$E2E_ARTIFACTS/$2.png
  # Bounded: import can hang when the window goes away in the middle of the grab.
  timeout -k 2 15 import -window "$1" "$out" 2>/dev/null || { demo_log "import failed for window $1"; return 1; }
  echo "$out"
}

# e2e_px IMAGE X Y: the pixel's colour as #RRGGBB.
e2e_px() {
  convert "$1" -crop "1x1+$2+$3" +repage -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-Fa-f]\{6\}' | head -n1 | tr a-f A-F
}

# e2e_count_colour IMAGE W H X Y COLOUR: how many pixels of the box have that colour.
e2e_count_colour() {
  convert "$1" -crop "$2x$3+$4+$5" +repage -depth 8 txt:- 2>/dev/null | grep -ci -- "$6" || true
}

# e2e_unique_colours IMAGE W H X Y: the distinct colours of the box, one a line.
e2e_unique_colours() {
  convert "$1" -crop "$2x$3+$4+$5" +repage -depth 8 txt:- 2>/dev/null |
    grep -o '#[0-9A-Fa-f]\{6\}' | tr a-f A-F | sort -u
}

# e2e_near A B TOLERANCE: colours differ by at most TOLERANCE in every channel.
e2e_near() {
  local a=$1 b=$2 tol=$3 i d
  [[ $a =~ ^#[0-9A-F]{6}$ && $b =~ ^#[0-9A-F]{6}$ ]] || return 1
  for i in 1 3 5; do
    d=$((16#${a:i:2} - 16#${b:i:2}))
    ((d < 0)) && d=$((-d))
    ((d <= tol)) || return 1
  done
}

# e2e_grey COLOUR: red, green and blue equal.
e2e_grey() { [[ ${1:1:2} == "${1:3:2}" && ${1:3:2} == "${1:5:2}" ]]; }

# e2e_face_mix START END T: the colour of a gradient row at position T (0..1) between two
# colours, mixed with the button faces' colour correction (gamma 1.7).
e2e_face_mix() {
  local a=$1 b=$2
  awk -v r1=$((16#${a:1:2})) -v g1=$((16#${a:3:2})) -v b1=$((16#${a:5:2})) \
    -v r2=$((16#${b:1:2})) -v g2=$((16#${b:3:2})) -v b2=$((16#${b:5:2})) -v t="$3" '
    function E(c) { return int(65535 * (c / 255) ^ 1.7 + 0.5) }
    function C(m) { return int(255 * (m / 65535) ^ (1 / 1.7) + 0.5) }
    function mix(x, y) { return C(E(x) + (E(y) - E(x)) * t) }
    BEGIN { if (t < 0) t = 0; if (t > 1) t = 1
            printf "#%02X%02X%02X\n", mix(r1, r2), mix(g1, g2), mix(b1, b2) }'
}

# e2e_expect_px DESCRIPTION IMAGE X Y EXPECTED [TOLERANCE]
e2e_expect_px() {
  local got
  got=$(e2e_px "$2" "$3" "$4")
  if e2e_near "$got" "$5" "${6:-0}"; then
    e2e_pass "$1: ($3,$4) is $got"
  else
    e2e_fail "$1: ($3,$4) is ${got:-unreadable}, expected $5 (tolerance ${6:-0})"
  fi
}

# e2e_wait_px IMAGE_NAME WID X Y EXPECTED TOLERANCE SECONDS: takes screenshots until the
# pixel has the expected colour (the window repaints asynchronously); prints the last
# screenshot's path.
e2e_wait_px() {
  local name=$1 wid=$2 x=$3 y=$4 want=$5 tol=$6 deadline=$((SECONDS + $7)) shot
  while :; do
    shot=$(e2e_shot "$wid" "$name") || return 1
    e2e_near "$(e2e_px "$shot" "$x" "$y")" "$want" "$tol" && break
    ((SECONDS < deadline)) || break
    sleep 0.2
  done
  echo "$shot"
}

# e2e_wm_close WID: asks the window to close the way a window manager's close box does
# (a WM_DELETE_WINDOW client message); Xvfb runs no window manager that would do it.
e2e_wm_close() {
  local tool=$E2E_TMP/wm_close
  if [[ ! -x $tool ]]; then
    cc -O2 -o "$tool" -x c - -lX11 <<'EOF' || return 1
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) { fputs("wm_close: cannot open display\n", stderr); return 1; }
  Window w = (Window)strtoul(argv[1], NULL, 0);
  XEvent e = {0};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
EOF
  fi
  "$tool" "$1"
}

# e2e_unchanged DESCRIPTION SNAPSHOT_FILE DIR [IGNORED_PATH...]: DIR holds exactly the files
# of the snapshot, byte for byte, besides the ignored ones (e.g. ./recorder.log) and the
# empty installation lock file that the Linux updater creates once and keeps.
e2e_unchanged() {
  local what=$1 before=$2 dir=$3 now
  shift 3
  now=$(e2e_snapshot "$dir")
  local p
  for p in "$@" ./tolvik-updater.lock; do now=$(grep -v -F "  $p" <<<"$now" || true); done
  if [[ $now == "$(cat "$before")" ]]; then
    e2e_pass "$what"
  else
    e2e_fail "$what:"
    diff <(cat "$before") <(echo "$now") | sed 's/^/    /' >&2 || true
  fi
}
