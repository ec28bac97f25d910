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
  E2E_PKI=$E2E_TMP/pki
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

# --- the update server ------------------------------------------------------------------
# e2e_nginx ROOT [EXE_RATE [CERT KEY]]: nginx serving ROOT (see demo_nginx_start), stopped
# at exit; the test stops when it does not start.
e2e_nginx() {
  local root=$1
  shift
  demo_nginx_start "$root" "$E2E_TMP/run" "$@" || e2e_fatal "nginx did not start"
}

# The request paths nginx served since its log was last emptied, on one line.
e2e_requests() { demo_nginx_paths | tr '\n' ' ' | sed 's/ $//'; }

# e2e_stopped_server: E2E_STOPPED_URL is the address of a loopback port where nginx
# served a moment ago and no more (a dead first server of a list); the current server's
# DEMO_NGINX_* stay as they were.
e2e_stopped_server() {
  local port=$DEMO_NGINX_PORT pid=$DEMO_NGINX_PID log=$DEMO_NGINX_ACCESS_LOG url=$DEMO_NGINX_URL
  mkdir -p "$E2E_TMP/stopped/app"
  demo_nginx_start "$E2E_TMP/stopped" "$E2E_TMP/run-stopped" || e2e_fatal "the second nginx did not start"
  E2E_STOPPED_URL=$DEMO_NGINX_URL
  demo_stop_pid "$DEMO_NGINX_PID"
  DEMO_NGINX_PORT=$port DEMO_NGINX_PID=$pid DEMO_NGINX_ACCESS_LOG=$log DEMO_NGINX_URL=$url
}

# --- signing fixtures -------------------------------------------------------------------
# Throw-away roots and signers under E2E_PKI; the test stops when one cannot be made.
E2E_PUBLISHER=$DEMO_PUBLISHER
# e2e_ca NAME [CN]: the root E2E_PKI/NAME/ca.pem and ca.key.
e2e_ca() { demo_make_ca "$E2E_PKI/$1" "${2:-Tolvik Demo Root CA}" || e2e_fatal "no CA $1"; }
# e2e_signer CA NAME [CN]: the code signer E2E_PKI/NAME.pem and .key, issued by the root CA,
# named after the publisher unless CN is given.
e2e_signer() { demo_make_signer "$E2E_PKI/$1" "$E2E_PKI/$2" "${3:-$E2E_PUBLISHER}" || e2e_fatal "no signer $2"; }
# e2e_signed_launcher VERSION SIGNER OUT: the demo launcher of VERSION (built once, as
# E2E_TMP/launcher-VERSION.exe) signed by E2E_PKI/SIGNER into OUT.
e2e_signed_launcher() {
  local plain=$E2E_TMP/launcher-$1.exe
  [[ -f $plain ]] || demo_build_launcher "$plain" "$1" || e2e_fatal "no demo launcher $1"
  demo_sign "$plain" "$3" "$E2E_PKI/$2" || e2e_fatal "cannot sign the demo launcher $1"
}

# --- X server ---------------------------------------------------------------------------
# e2e_xvfb [Xvfb arguments...]: a private Xvfb (see demo_xvfb_start) as DISPLAY.
e2e_xvfb() {
  demo_xvfb_start "$E2E_TMP/run" "$@" || e2e_fatal "Xvfb did not start"
  export DISPLAY=$DEMO_DISPLAY
}

# --- Wine -------------------------------------------------------------------------------
# e2e_wine_launcher LAUNCHER.EXE: whether the Linux updater can start a Windows launcher
# here, through binfmt_misc and Wine (its prefix in the build folder). Sets
# E2E_LAUNCHER_RUNS to 1 or 0, and then E2E_LAUNCHER_WHY.
e2e_wine_launcher() {
  E2E_LAUNCHER_RUNS=0
  demo_wine_env "$E2E_BUILD/e2e-wineprefix"
  if ! demo_binfmt_setup; then
    E2E_LAUNCHER_WHY="binfmt_misc for PE files is not available: $DEMO_BINFMT_WHY"
  elif ! demo_wine_prepare "$1"; then
    E2E_LAUNCHER_WHY="Wine cannot run the demo launcher"
  else
    E2E_LAUNCHER_RUNS=1
  fi
}

# e2e_windows_build SECONDS TARGET...: brings the Windows cross-build beside the Linux
# build ("<build dir>/../windows", where scripts/test.sh builds it) up to date for the
# targets; sets E2E_WIN_BUILD. One build at a time in that folder, whoever else builds it.
# A cold build on two cores takes minutes: bounded, so that the test is skipped rather than
# stopped by CTest (the next run goes on from where this one stopped). On failure the
# log's tail is shown and it returns 1.
e2e_windows_build() {
  local seconds=$1
  shift
  E2E_WIN_BUILD=$(dirname "$E2E_BUILD")/windows
  demo_log "bringing $E2E_WIN_BUILD up to date (log: $E2E_ARTIFACTS/windows-build.log)"
  mkdir -p "$E2E_WIN_BUILD"
  if ! (
    flock -w 300 9 || exit 1
    if [[ ! -f $E2E_WIN_BUILD/CMakeCache.txt ]]; then
      cmake -S "$DEMO_REPO_ROOT" -B "$E2E_WIN_BUILD" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$DEMO_REPO_ROOT/cmake/mingw-w64-x86_64.cmake" || exit 1
    fi
    timeout -k 10 "$seconds" cmake --build "$E2E_WIN_BUILD" --target "$@" -j2
  ) 9>"$E2E_WIN_BUILD.lock" >"$E2E_ARTIFACTS/windows-build.log" 2>&1; then
    tail -n 25 "$E2E_ARTIFACTS/windows-build.log" >&2
    return 1
  fi
}

# e2e_wine_start SCREEN: Xvfb with one screen of SCREEN (e.g. 1280x1024x24) as DISPLAY,
# Wine's environment with the prefix beside the builds (or WINEPREFIX), and the demo
# launcher E2E_TMP/tolvik.exe run once through Wine; the test is skipped when Wine cannot
# run Windows programs here.
e2e_wine_start() {
  e2e_xvfb -screen 0 "$1"
  demo_wine_env "${WINEPREFIX:-$(dirname "$E2E_BUILD")/wineprefix}"
  demo_build_launcher "$E2E_TMP/tolvik.exe" 1.0 || e2e_fatal "cannot build the demo launcher"
  demo_log "preparing Wine in $WINEPREFIX (the first run creates it, up to a minute)"
  demo_wine_prepare "$E2E_TMP/tolvik.exe" || e2e_skip "Wine cannot run Windows programs here (see above)"
}

# e2e_start_wine_updater DIR EXE: the Windows updater EXE in DIR under Wine, in the
# background, stopped after 150 s at the latest; sets E2E_UPID and E2E_UPOUT.
e2e_start_wine_updater() {
  E2E_UPOUT=$E2E_TMP/updater.$(basename "$1").out
  (cd "$1" && exec timeout -k 5 150 wine "$2") >"$E2E_UPOUT" 2>&1 &
  E2E_UPID=$!
  demo_at_exit "demo_stop_pid $E2E_UPID"
}

# e2e_expect_launch DESCRIPTION LOG SECONDS EXPECTED: a launcher writes LOG (its
# arguments) within SECONDS, and LOG, CR dropped, is EXPECTED.
e2e_expect_launch() {
  if demo_wait_file "$2" "$3"; then
    e2e_equal "$1" "$4" "$(tr -d '\r' <"$2")"
  else
    e2e_fail "$1: no $(basename "$2") within $3 s, nothing started"
  fi
}

# e2e_click_update NAME DIR: starts the updater in DIR with the pointer out of the way,
# waits for the offer and clicks Update; WID is the window. Fails, reported, when no
# window appears within 20 s.
e2e_click_update() {
  xdotool mousemove 0 0  # off the place where the window appears
  e2e_start_updater "$2"
  WID=$(demo_find_window "TOLVIK UPDATER" 20) || true
  if [[ -z $WID ]]; then
    e2e_fail "$1: the window did not appear within 20 s"
    return 1
  fi
  e2e_wait_px "$1-offer" "$WID" 53 90 "$GREEN" 0 10 >/dev/null
  xdotool mousemove --window "$WID" 163 106 click 1
}

# --- screen -----------------------------------------------------------------------------
# e2e_shot WID NAME: screenshot of the window's client area into E2E_ARTIFACTS/NAME.png;
# prints the path.
e2e_shot() {
  local out=$E2E_ARTIFACTS/$2.png
  demo_shot "$1" "$out" 2>/dev/null || { demo_log "import failed for window $1"; return 1; }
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

# e2e_px_table IMAGE < TABLE: e2e_expect_px for every line "X Y EXPECTED TOLERANCE
# DESCRIPTION" of the table (empty lines and lines starting with # are passed over).
e2e_px_table() {
  local x y want tol what
  while read -r x y want tol what; do
    [[ -z $x || $x == \#* ]] && continue
    e2e_expect_px "$what" "$1" "$x" "$y" "$want" "$tol" </dev/null
  done
}

# e2e_same_pixels DESCRIPTION IMAGE_A IMAGE_B CROP: the two pictures agree to the pixel in
# CROP (WxH+X+Y).
e2e_same_pixels() {
  convert "$2" -crop "$4" +repage "$E2E_TMP/same-a.png"
  convert "$3" -crop "$4" +repage "$E2E_TMP/same-b.png"
  e2e_equal "$1: pixels that differ in $4" 0 \
    "$(compare -metric AE "$E2E_TMP/same-a.png" "$E2E_TMP/same-b.png" null: 2>&1 || true)"
}

# --- the offered window (both builds draw it alike) ---------------------------------------
# Button geometry of the stored layout, and the looks' colours.
UPD_X=48 UPD_Y=80 SKIP_Y=160 BTN_W=231 BTN_H=52
GREEN=#2ECC71 BLUE=#3498DB LABEL_GREEN=#008000 WHITE=#FFFFFF

# e2e_expect_buttons_at_rest IMAGE: Update and Skip in StateNormal, in columns 5 and 225,
# clear of the captions: Update solid from row 0 to 43, its lower band from #41D382; Skip
# solid at row 10.
e2e_expect_buttons_at_rest() {
  local x
  for x in $((UPD_X + 5)) $((UPD_X + 225)); do
    e2e_px_table "$1" <<EOF
$x $UPD_Y $GREEN 0 Update normal, row 0
$x $((UPD_Y + 10)) $GREEN 0 Update normal, row 10
$x $((UPD_Y + 43)) $GREEN 0 Update normal, row 43
$x $((UPD_Y + 44)) #41D382 1 Update normal, row 44
$x $((SKIP_Y + 10)) $BLUE 0 Skip normal, row 10
EOF
  done
}

# e2e_expect_texts IMAGE: the captions in white, Label5 (the latest version) in green and
# dark text in the boxes of Label1, Label3 and Label4.
e2e_expect_texts() {
  local shot=$1
  e2e_check "Update caption drawn in white" test "$(e2e_count_colour "$shot" $BTN_W $BTN_H $UPD_X $UPD_Y "$WHITE")" -gt 50
  e2e_check "Skip caption drawn in white" test "$(e2e_count_colour "$shot" $BTN_W $BTN_H $UPD_X $SKIP_Y "$WHITE")" -gt 50
  e2e_check "Label5 (latest version) drawn in green $LABEL_GREEN" \
    test "$(e2e_count_colour "$shot" 99 31 232 40 "$LABEL_GREEN")" -gt 5
  e2e_check "Label1 text drawn" e2e_dark_in "$shot" 143 30 65 8
  e2e_check "Label3 text drawn" e2e_dark_in "$shot" 130 30 78 40
  e2e_check "Label4 (installed version) text drawn" e2e_dark_in "$shot" 99 30 232 8
}

# e2e_dark_in IMAGE W H X Y: the box holds a dark colour (each channel below #60).
e2e_dark_in() {
  e2e_unique_colours "$@" |
    awk '{ r = substr($0, 2, 2); g = substr($0, 4, 2); b = substr($0, 6, 2)
           if (r < "60" && g < "60" && b < "60") n++ } END { exit !(n > 0) }'
}

# e2e_expect_face_only IMAGE FACE "W H X Y"...: nothing but the face colour in each box.
e2e_expect_face_only() {
  local shot=$1 face=$2 box
  shift 2
  for box in "$@"; do
    # shellcheck disable=SC2086
    e2e_equal "only face colour in box $box" "$face" "$(e2e_unique_colours "$shot" $box | tr '\n' ' ' | sed 's/ $//')"
  done
}

# e2e_hover_update WID: the pointer onto Update; its upper band becomes a gradient from
# row -1 (#49D685) to row 45, Skip stays as it is. E2E_SHOT is the screenshot.
e2e_hover_update() {
  local hover0
  xdotool mousemove --window "$1" $((UPD_X + 115)) $((UPD_Y + 26))
  hover0=$(e2e_face_mix '#49D685' "$GREEN" "$(awk 'BEGIN{print 1/46}')")
  E2E_SHOT=$(e2e_wait_px hover "$1" $((UPD_X + 5)) $UPD_Y "$hover0" 1 5)
  e2e_px_table "$E2E_SHOT" <<EOF
$((UPD_X + 5)) $UPD_Y $hover0 1 Update hover, row 0
$((UPD_X + 225)) $UPD_Y #49D685 2 Update hover, row 0 (near #49D685)
$((UPD_X + 5)) $((SKIP_Y + 10)) $BLUE 0 Skip stays normal
EOF
}

# e2e_press_update WID: the mouse button held over Update: StateClicked, the lower band
# from row 4 on, #28B062 until row 18, #249F58 from 28. E2E_SHOT is the screenshot.
e2e_press_update() {
  xdotool mousedown 1
  E2E_SHOT=$(e2e_wait_px pressed "$1" $((UPD_X + 5)) $((UPD_Y + 10)) "#28B062" 1 5)
  e2e_px_table "$E2E_SHOT" <<EOF
$((UPD_X + 5)) $((UPD_Y + 10)) #28B062 1 Update pressed, row 10
$((UPD_X + 5)) $((UPD_Y + 40)) #249F58 1 Update pressed, row 40
EOF
}

# e2e_hover_skip WID: the pointer onto Skip, until Skip shows its hover look.
e2e_hover_skip() {
  xdotool mousemove --window "$1" $((UPD_X + 115)) $((SKIP_Y + 26))
  e2e_wait_px skip-hover "$1" $((UPD_X + 5)) $SKIP_Y "$(e2e_face_mix '#4EA6E0' "$BLUE" "$(awk 'BEGIN{print 1/46}')")" 1 5 >/dev/null
}

# e2e_probe NAME: prints the path of a probe of tests/e2e/probes built by the Linux build
# (built here when missing); fails when this build has none (no X11 headers found).
e2e_probe() {
  local tool=$E2E_BUILD/tests/e2e/probes/$1
  [[ -x $tool ]] || cmake --build "$E2E_BUILD" --target "e2e_$1" -j2 >/dev/null 2>&1 || return 1
  [[ -x $tool ]] && echo "$tool"
}

# e2e_wm_close WID: asks the window to close the way a window manager's close box does.
e2e_wm_close() {
  local tool
  tool=$(e2e_probe wm_close) || { demo_log "no wm_close probe in $E2E_BUILD"; return 1; }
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
