#!/usr/bin/env bash
# The Windows build (Win32 + GDI back-end) under Wine on Xvfb, nginx as the update server.
# Offered update: the window's placement on the virtual desktop, the owner window that
# carries the taskbar button, the buttons and labels checked to the pixel, hover (look and
# hand cursor), a press released outside the window (no click), an enlarged window, then
# Skip starting the installed launcher through the shell. Then the close box, the
# hand-over at start, which must not map a single window, and a second updater started
# beside a running one, which must end at once. Then Update with a pinned root: the
# publisher's signed launcher is installed and started; a self-signed, a foreign and a
# tampered one are refused and the old launcher is started. Then Update without a pin,
# the publisher's root in the prefix's Root store: installed; a foreign root: refused. Then a signed release
# required: the document checked by the Windows verifier, the launcher it names installed,
# an older signed launcher refused; the same from the second of two servers, the first
# stopped; a release rolled out to 1 % with the bucket out, and with a bucket drawn.
# Usage: bash test_windows_wine.sh <path to the Linux tolvik-updater> <Linux build dir>
# The Windows executable is "<Linux build dir>/../windows/tolvik-updater.exe" (the folder
# scripts/test.sh cross-builds into); it is brought up to date here with the MinGW
# toolchain file, with the Win32 probe (tests/e2e/probes). TOLVIK_WINDOWS_UPDATER=<exe>
# tests that executable instead, unbuilt (the probe still comes from that folder).
# Skipped (77) without Wine or MinGW, or when no Windows executable can be had.
# shellcheck disable=SC2154  # the values of the Win32 probe and of xdotool are set by eval
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools Xvfb xdotool xprop xwininfo import convert identify nginx curl flock ||
  e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"
demo_require_tools wine x86_64-w64-mingw32-gcc-posix "$DEMO_MINGW_CXX" ||
  e2e_skip "Wine or the MinGW-w64 cross compiler is missing (scripts/setup-debian.sh installs them)"

# Size of the offered window's client area (the buttons' layout is in lib.sh).
CLIENT_W=331 CLIENT_H=248

# --- the Windows executable and the Win32 probe --------------------------------------------
if [[ -n ${TOLVIK_WINDOWS_UPDATER:-} ]]; then
  exe=$TOLVIK_WINDOWS_UPDATER
  targets=(e2e_win_probe)
else
  exe=$(dirname "$E2E_BUILD")/windows/tolvik-updater.exe
  targets=(tolvik-updater tolvik-updater-check e2e_win_probe)
fi
e2e_windows_build 360 "${targets[@]}" ||
  e2e_skip "the Windows executable could not be built in $E2E_WIN_BUILD within 6 minutes (log above; the cross-build step reports errors)"
[[ -f $exe ]] || e2e_skip "no Windows executable at $exe"
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
demo_log "testing $exe"

# --- probes ---------------------------------------------------------------------------------
# win_probe.exe: what Win32 says about the offered window and its owner, read from another
# Wine process of the same prefix (its commands are listed in its source).
win_probe_exe=$E2E_WIN_BUILD/tests/e2e/probes/win_probe.exe
[[ -f $win_probe_exe ]] || e2e_fatal "no Win32 probe at $win_probe_exe"
# The probe's output, one "name=value" line group, CR LF turned into LF.
win_probe() { (cd "$E2E_TMP" && timeout -k 5 60 wine "$win_probe_exe" "$@" | tr -d '\r'); }

# cursor_sig: size, hot spot and a checksum of the X pointer's current image, to tell the
# arrow from the hand; empty when this build has no XFixes to read it with.
cursor_sig_tool=$(e2e_probe cursor_sig) || cursor_sig_tool=""
cursor_sig() {
  if [[ -n $cursor_sig_tool ]]; then "$cursor_sig_tool" || true; fi
}

# map_monitor: one line "map <window> pid=<_NET_WM_PID> name=<WM_NAME>" for every window
# mapped on the screen.
map_monitor=$(e2e_probe map_monitor) || e2e_fatal "no X map monitor (the build's target e2e_map_monitor)"

# wait_cursor not|is SIG SECONDS: waits until the pointer image differs from / equals SIG (Wine
# sets it when it handles WM_SETCURSOR); prints the last one seen.
wait_cursor() {
  local mode=$1 sig=$2 deadline=$((SECONDS + $3)) now
  while :; do
    now=$(cursor_sig)
    if [[ $mode == not && $now != "$sig" ]] || [[ $mode == is && $now == "$sig" ]]; then break; fi
    ((SECONDS < deadline)) || break
    sleep 0.1
  done
  echo "$now"
}
# steady_cursor SECONDS: the pointer's shape once it has stayed the same for half a second
# and is a visible one. Wine shows a blank 1x1 pointer over a window for a moment before
# the window's own cursor, longer on a busy machine.
steady_cursor() {
  local deadline=$((SECONDS + $1)) last="" same=0 now
  while :; do
    now=$(cursor_sig)
    if [[ $now == "$last" && $now != 1x1+* ]]; then same=$((same + 1)); else same=0; last=$now; fi
    ((same >= 5 || SECONDS >= deadline)) && break
    sleep 0.1
  done
  echo "$now"
}

# --- X server, Wine, update server --------------------------------------------------------
# 1920 x 1080, one monitor: the window's top-left corner is expected at (794, 416).
e2e_wine_start 1920x1080x24

# Wine's desktop process takes the screen's size from the X server only once it runs; a
# program started while it is coming up may see a default 1024 x 768. A process kept alive
# for the whole test keeps the desktop up, and the test waits until it reports the screen.
(cd "$E2E_TMP" && exec wine "$win_probe_exe" hold) >/dev/null 2>&1 &
demo_at_exit "demo_stop_pid $!"
screen=$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
desktop=""
for _ in $(seq 60); do
  desktop=$(win_probe desktop 2>/dev/null || true)
  [[ $desktop == "$screen" ]] && break
  sleep 0.5
done
[[ $desktop == "$screen" ]] || e2e_fatal "Wine's desktop reports ${desktop:-nothing}, the X screen is $screen"

server=$E2E_TMP/server
mkdir -p "$server/app"
printf '1.6' >"$server/app/update.ini"
e2e_nginx "$server"
url=$DEMO_NGINX_URL

# make_case DIR VERSION: an installation at VERSION, language English, with the demo
# launcher as tolvik.exe (a Windows console program that logs its arguments).
make_case() {
  mkdir -p "$1/images"
  demo_write_tolvik_ini "$1/tolvik.ini" "$2" English
  # Any valid GIF serves; the animation plays only after Update, which is not clicked here.
  printf 'GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;' \
    >"$1/images/load.gif"
  cp "$E2E_TMP/tolvik.exe" "$1/tolvik.exe"
  demo_write_updater_ini "$1/tolvik-updater.ini" "$url" "$E2E_PUBLISHER" ""
  e2e_snapshot "$1" >"$1.before"
  : >"$DEMO_NGINX_ACCESS_LOG"
}

start_updater() { e2e_start_wine_updater "$1" "$exe"; }

# The unix process id of the Windows updater: the wine process under timeout (the wine
# script execs the loader, which becomes the Windows process).
updater_unix_pid() {
  local pid="" _
  for _ in $(seq 50); do
    pid=$(pgrep -P "$E2E_UPID" | head -n1 || true)
    [[ -n $pid ]] && break
    sleep 0.1
  done
  echo "$pid"
}

# check_launcher NAME DIR EXPECTED_LINE
check_launcher() {
  e2e_expect_launch "$1: launcher started through the shell" "$2/launcher.log" 15 "$3"
}

# ---------------------------------------------------------------------------------------
demo_log "case 1: the offered window, hover, press released outside, resize, then Skip"
work=$E2E_TMP/offer
make_case "$work" 1.0
xdotool mousemove 0 0
start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 60) || true
[[ -n $wid ]] || { e2e_wait_updater 1 "no window"; e2e_fatal "the window \"TOLVIK UPDATER\" did not appear within 60 s"; }

probe=$(win_probe) || e2e_fatal "the Win32 probe failed"
printf '%s\n' "$probe" >"$E2E_ARTIFACTS/win_probe.txt"
demo_log "Win32 says: $(tr '\n' ' ' <<<"$probe")"
eval "$probe"

# Placement: the window's (not the client's) top-left corner, centred by the client size
# on the virtual desktop, quotients truncated.
e2e_equal "virtual desktop" "0,0,1920,1080" "$desk_x,$desk_y,$desk_w,$desk_h"
e2e_equal "window top-left corner" "794,416" "$win_left,$win_top"
e2e_equal "client size (Win32)" "${CLIENT_W}x$CLIENT_H" "${client_w}x$client_h"
# Without a window manager Wine's X window is the client area itself.
eval "$(xdotool getwindowgeometry --shell "$wid")"
e2e_equal "client area on the X screen" "$client_x,$client_y ${CLIENT_W}x$CLIENT_H" "$X,$Y ${WIDTH}x$HEIGHT"

# The process id X knows the window by is the one the hand-over case looks for.
e2e_equal "X: window of the updater's process" "_NET_WM_PID(CARDINAL) = $(updater_unix_pid)" \
  "$(xprop -id "$wid" _NET_WM_PID 2>/dev/null || true)"

# Taskbar: the main window is owned, so Windows gives it no button; its owner is a visible,
# unowned, zero-size window that is no tool window, captioned with the application title,
# which Windows shows on the button.
e2e_equal "main window owned" 1 "$has_owner"
e2e_equal "owner caption" "TOLVIK launcher" "$owner_title"
e2e_equal "owner visible, zero size" "1 0x0" "$owner_visible $owner_size"
e2e_equal "owner unowned, no tool window" "0 0" "$owner_owned $owner_toolwindow"
e2e_equal "main window without WS_EX_APPWINDOW" 0 "$main_appwindow"
# What Wine makes of it for an X taskbar: the main window skips the taskbar and is
# transient for the owner, whose X window is named with the application title.
main_state=$(xprop -id "$wid" _NET_WM_STATE 2>/dev/null || true)
e2e_check "X: main window skips the taskbar" grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$main_state"
owner_xid=$(xprop -id "$wid" WM_TRANSIENT_FOR 2>/dev/null | grep -o '0x[0-9a-f]*' || true)
if [[ -n $owner_xid ]]; then
  e2e_equal "X: owner's name" 'WM_NAME(STRING) = "TOLVIK launcher"' "$(xprop -id "$owner_xid" WM_NAME 2>/dev/null || true)"
  owner_state=$(xprop -id "$owner_xid" _NET_WM_STATE 2>/dev/null || true)
  e2e_check "X: owner is on the taskbar" test -z "$(grep -o SKIP_TASKBAR <<<"$owner_state" || true)"
else
  e2e_fail "X: the main window is not transient for an owner window"
fi

shot=$(e2e_wait_px offer "$wid" 53 $((UPD_Y + 10)) "$GREEN" 0 15)
e2e_expect_px "face colour is COLOR_BTNFACE" "$shot" 2 2 "$face"
# Update and Skip in StateNormal; Skip's lower band from #47A6E0.
e2e_expect_buttons_at_rest "$shot"
e2e_px_table "$shot" <<EOF
$((UPD_X + 5)) $((SKIP_Y + 44)) #47A6E0 1 Skip normal, row 44
$((UPD_X + 225)) $((SKIP_Y + 44)) #47A6E0 1 Skip normal, row 44
EOF
e2e_expect_texts "$shot"
e2e_check "Label1 in COLOR_WINDOWTEXT $text" test "$(e2e_count_colour "$shot" 143 30 65 8 "$text")" -gt 10
# Nothing but the face colour where there is no control (the animation is hidden).
e2e_expect_face_only "$shot" "$face" "331 36 0 212" "48 132 0 80" "52 132 279 80"

# Hover: the Update look, and the pointer over a button is the hand.
root_pointer=$(cursor_sig)
xdotool mousemove --window "$wid" 10 240
arrow=""
if [[ -n $root_pointer ]]; then
  wait_cursor not "$root_pointer" 3 >/dev/null
  arrow=$(steady_cursor 5)
  e2e_check "Wine's pointer over the window" test "$arrow" != "$root_pointer"
fi
e2e_hover_update "$wid"
if [[ -n $arrow ]]; then
  hand=$(wait_cursor not "$arrow" 3)
  demo_log "pointer over the background: $arrow, over a button: $hand"
  e2e_check "hand pointer over the button" test "$hand" != "$arrow"
  xdotool mousemove --window "$wid" 12 238
  e2e_equal "arrow again over the background" "$arrow" "$(wait_cursor is "$arrow" 3)"
  xdotool mousemove --window "$wid" $((UPD_X + 115)) $((UPD_Y + 26))
else
  e2e_skip_case "pointer shape (no XFixes to read the X pointer)"
fi

# Press: StateClicked. Dragged out of the window while held (the capture keeps the
# button), released there: no click, and the mouse has left, so the look is normal at once.
e2e_press_update "$wid"
xdotool mousemove 20 20
sleep 0.5
shot=$(e2e_shot "$wid" pressed-outside)
e2e_expect_px "captured: still pressed outside the window" "$shot" $((UPD_X + 5)) $((UPD_Y + 10)) "#28B062" 1
xdotool mouseup 1
shot=$(e2e_wait_px released-outside "$wid" $((UPD_X + 5)) "$UPD_Y" "$GREEN" 0 5)
e2e_expect_px "released outside: Update normal" "$shot" $((UPD_X + 5)) "$UPD_Y" "$GREEN"
sleep 1
e2e_check "released outside: the updater still runs" demo_alive "$E2E_UPID"
e2e_equal "released outside: no download started" "/app/update.ini" "$(e2e_requests)"

# Enlarged window: the controls stay where they are, the new area shows the face colour.
if win_probe resize 600 450 >/dev/null; then
  shot=$(e2e_wait_px enlarged "$wid" 500 380 "$face" 0 5)
  e2e_check "enlarged: the client area grew" test "$(identify -format '%w' "$shot" 2>/dev/null || echo 0)" -gt $CLIENT_W
  e2e_expect_px "enlarged: new area right" "$shot" 500 10 "$face"
  e2e_expect_px "enlarged: new area below" "$shot" 10 380 "$face"
  e2e_expect_px "enlarged: Update in place" "$shot" $((UPD_X + 5)) $((UPD_Y + 10)) "$GREEN"
  e2e_expect_px "enlarged: Skip in place" "$shot" $((UPD_X + 5)) $((SKIP_Y + 10)) "$BLUE"
else
  e2e_fail "enlarged: the probe could not resize the window"
fi

# Skip: the hand-over through ShellExecute, "--lang en" for English.
e2e_hover_skip "$wid"
xdotool click 1
e2e_wait_updater 30 "Skip"
check_launcher "Skip" "$work" "started with: --lang en"
e2e_unchanged "Skip: nothing written but the run log" "$work.before" "$work" ./launcher.log ./tolvik-updater.log
e2e_check "Skip: the run log notes the offer and Skip" \
  grep -q "update offered.*Skip clicked.*starting tolvik.exe --lang en" <(tr -d '\r\n' <"$work/tolvik-updater.log")
e2e_equal "Skip: requests" "/app/update.ini" "$(e2e_requests)"
e2e_equal "Skip: no window left" "" "$(xdotool search --name '^TOLVIK' 2>/dev/null || true)"

# ---------------------------------------------------------------------------------------
demo_log "case 2: a version document ending in a line break, another system text colour, the close box"
offer_shot=$E2E_ARTIFACTS/offer.png
printf '1.6\r\n' >"$server/app/update.ini"
# A navy COLOR_WINDOWTEXT for this run: the labels must follow the system's colour.
NAVY=#000080
demo_at_exit "(cd '$E2E_TMP' && timeout 60 wine '$win_probe_exe' settext ${text#\#})"
win_probe settext 000080 >/dev/null || e2e_fail "close: the probe could not set COLOR_WINDOWTEXT"
work=$E2E_TMP/close
make_case "$work" 1.0
start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 60) || true
if [[ -z $wid ]]; then
  e2e_fail "close: the window did not appear within 60 s"
else
  shot=$(e2e_wait_px close-offer "$wid" $((UPD_X + 5)) $((UPD_Y + 10)) "$GREEN" 0 15)
  # "1.6\r\n" draws exactly as "1.6" did in case 1: no boxes for CR and LF.
  e2e_same_pixels "\"1.6\\r\\n\" drawn as \"1.6\" (Label5)" "$offer_shot" "$shot" 99x40+232+40
  for box in "143 30 65 8" "130 30 78 40" "99 30 232 8"; do
    # shellcheck disable=SC2086
    e2e_check "text in box $box in the new COLOR_WINDOWTEXT $NAVY" test "$(e2e_count_colour "$shot" $box "$NAVY")" -gt 10
  done
  e2e_check "Label5 stays green" test "$(e2e_count_colour "$shot" 99 31 232 40 "$LABEL_GREEN")" -gt 5
  e2e_check "close: WM_DELETE_WINDOW sent" e2e_wm_close "$wid"
  e2e_wait_updater 30 "close"
  sleep 2  # a launcher started by mistake would have written by now
  e2e_check "close: no launcher started" test ! -e "$work/launcher.log"
  e2e_unchanged "close: nothing written but the run log" "$work.before" "$work" ./tolvik-updater.log
  e2e_check "close: the run log notes the closed window" grep -q "window closed: launcher not started" "$work/tolvik-updater.log"
fi
win_probe settext "${text#\#}" >/dev/null || true

# ---------------------------------------------------------------------------------------
demo_log "case 3: no update needed, the hand-over at start maps no window of the updater"
work=$E2E_TMP/handover
make_case "$work" 1.6
"$map_monitor" >"$E2E_TMP/maps.txt" 2>&1 &
monitor_pid=$!
demo_at_exit "demo_stop_pid $monitor_pid"
demo_wait_file "$E2E_TMP/maps.txt" 5 || e2e_fatal "the X map monitor did not start"
start_updater "$work"
updater_pid=$(updater_unix_pid)
e2e_wait_updater 60 "hand-over"
check_launcher "hand-over" "$work" "started with: --lang en"
sleep 0.5
demo_stop_pid "$monitor_pid"
cp "$E2E_TMP/maps.txt" "$E2E_ARTIFACTS/handover-maps.txt"
demo_log "windows mapped during the run: $(grep -c '^map' "$E2E_TMP/maps.txt" || true) (e.g. the console window of the demo launcher)"
if [[ -n $updater_pid ]]; then
  e2e_equal "hand-over: windows mapped by the updater (pid $updater_pid)" "" \
    "$(grep "^map .* pid=$updater_pid " "$E2E_TMP/maps.txt" || true)"
else
  e2e_fail "hand-over: the updater's process id could not be read"
fi
e2e_equal "hand-over: windows named TOLVIK mapped" "" "$(grep '^map .* name=TOLVIK' "$E2E_TMP/maps.txt" || true)"
e2e_unchanged "hand-over: nothing written, no run log" "$work.before" "$work" ./launcher.log

# ---------------------------------------------------------------------------------------
demo_log "case 4: the Windows build of tolvik-updater-check against the same server"
check_exe=$(dirname "$exe")/tolvik-updater-check.exe
if [[ ! -f $check_exe ]]; then
  e2e_fail "no $check_exe beside the updater"
else
  # An unsigned launcher: refused by every verifier, Wine's included.
  cp "$E2E_TMP/tolvik.exe" "$server/app/tolvik.exe"
  demo_write_catalogue "$server/app/tolvik.en.po" English 1.6
  demo_write_catalogue "$server/app/tolvik.po" Czech 1.6
  : >"$DEMO_NGINX_ACCESS_LOG"
  rc=0
  (cd "$E2E_TMP" && exec timeout -k 5 120 wine "$check_exe" --publisher "$E2E_PUBLISHER" "$url") \
    >"$E2E_TMP/check.out" 2>&1 || rc=$?
  out=$(tr -d '\r' <"$E2E_TMP/check.out")
  printf '%s\n(exit %s)\n' "$out" "$rc" >"$E2E_ARTIFACTS/check-tool-wine.txt"
  sed 's/^/    /' <<<"$out" >&2
  e2e_equal "check tool (Windows): exit code for an unsigned launcher" 1 "$rc"
  e2e_check "check tool (Windows): the version it parses to" grep -qxF '  version document "1.6\r\n" parses to 1.6' <<<"$out"
  e2e_check "check tool (Windows): the launcher's status line and size" \
    grep -qxF "GET $url/app/tolvik.exe: HTTP/1.1 200 OK, $(stat -c %s "$server/app/tolvik.exe") bytes" <<<"$out"
  e2e_check "check tool (Windows): the refusal" grep -q "^  signature refused: signer \"\", expected publisher \"$E2E_PUBLISHER\": ." <<<"$out"
  e2e_check "check tool (Windows): both catalogues fetched" test "$(grep -c 'app/tolvik.*\.po: HTTP/1.1 200 OK' <<<"$out")" -eq 2
fi

# ---------------------------------------------------------------------------------------
# The Update road: the served launcher is judged by the Windows verifier with the
# publisher's root pinned (TrustAnchors). Wine's own WinVerifyTrust would pass the
# self-signed and the foreign one.
demo_log "cases 4 to 7: Update with a pinned root"
demo_require_tools openssl osslsigncode od dd || e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"
PUBLISHER=$E2E_PUBLISHER
pki=$E2E_PKI
e2e_ca trusted
e2e_ca foreign
e2e_signer trusted publisher
e2e_signer foreign foreign-signer
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout "$pki/self.key" -out "$pki/self.pem" \
  -subj "/O=Tolvik Demo/CN=$PUBLISHER" -addext "basicConstraints=critical,CA:FALSE" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" 2>/dev/null ||
  e2e_fatal "openssl could not make the self-signed certificate"
for signer in publisher foreign-signer self; do
  e2e_signed_launcher 1.6 "$signer" "$E2E_TMP/launcher-1.6-$signer.exe"
done
# Tampered: one byte of the signed launcher's code changed (the first section starts at
# the headers' size, 0x400 for MinGW's output).
tampered=$E2E_TMP/launcher-1.6-tampered.exe
cp "$E2E_TMP/launcher-1.6-publisher.exe" "$tampered"
byte=$(od -An -tu1 -j 1100 -N 1 "$tampered" | tr -d ' ')
printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$tampered" bs=1 seek=1100 conv=notrunc status=none
cmp -s "$tampered" "$E2E_TMP/launcher-1.6-publisher.exe" && e2e_fatal "the tampered launcher equals the signed one"
demo_write_catalogue "$server/app/tolvik.en.po" English 1.6
demo_write_catalogue "$server/app/tolvik.po" Czech 1.6

# update_case NAME SERVED_EXE accepted|refused [release]: with "release", a signed release
# is required (the server's release.p7 vouches for the files).
update_case() {
  local name=$1 served=$2 expect=$3 release=${4:-} work=$E2E_TMP/update-$1
  local version_request=/app/update.ini
  demo_log "case: Update, $name"
  make_case "$work" 1.0
  mkdir -p "$work/languages"
  cp "$pki/trusted/ca.pem" "$work/anchors.pem"
  demo_write_updater_ini "$work/tolvik-updater.ini" "${UPDATE_URL-$url}" "$PUBLISHER" "${UPDATE_ANCHORS-anchors.pem}"
  if [[ -n $release ]]; then
    printf 'SignedRelease=required\r\n' >>"$work/tolvik-updater.ini"
    version_request=/app/release.p7
  fi
  cp "$work/tolvik.exe" "$work.old.exe"
  cp "$work/tolvik.ini" "$work.ini.before"
  cp "$served" "$server/app/tolvik.exe"
  : >"$DEMO_NGINX_ACCESS_LOG"
  xdotool mousemove 0 0
  start_updater "$work"
  wid=$(demo_find_window "TOLVIK UPDATER" 60) || true
  if [[ -z $wid ]]; then
    e2e_fail "$name: the window did not appear within 60 s"
    return 0
  fi
  e2e_wait_px "update-$name-offer" "$wid" 53 $((UPD_Y + 10)) "$GREEN" 0 15 >/dev/null
  xdotool mousemove --window "$wid" $((UPD_X + 115)) $((UPD_Y + 26)) click 1
  e2e_wait_updater 90 "$name"
  e2e_equal "$name: requests, one after the other" "$version_request /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" \
    "$(e2e_requests)"
  check_launcher "$name" "$work" "started with: --lang en"
  if [[ $expect == accepted ]]; then
    e2e_check "$name: tolvik.exe is the served launcher, byte for byte" cmp -s "$served" "$work/tolvik.exe"
    e2e_equal "$name: Version recorded" "Version=1.6" "$(grep -a '^Version=' "$work/tolvik.ini" | tr -d '\r')"
  else
    e2e_check "$name: the old tolvik.exe kept byte for byte (and started)" cmp -s "$work.old.exe" "$work/tolvik.exe"
    e2e_check "$name: tolvik.ini unchanged (Version stays 1.0)" cmp -s "$work.ini.before" "$work/tolvik.ini"
  fi
  e2e_equal "$name: no download, journal or temporary file left" "" \
    "$(cd "$work" && find . -type f \( -name '*.tmp' -o -name '*.download' -o -name 'tolvik-updater.journal' \) | tr '\n' ' ')"
}
update_case signed "$E2E_TMP/launcher-1.6-publisher.exe" accepted
update_case self-signed "$E2E_TMP/launcher-1.6-self.exe" refused
update_case foreign-root "$E2E_TMP/launcher-1.6-foreign-signer.exe" refused
update_case tampered "$tampered" refused

# Without TrustAnchors the system's roots decide. The publisher's root goes into the
# prefix's machine Root store, as an administrator would put it there, for these two
# cases only; the foreign root, of the same name, is never added.
demo_log "cases: Update without TrustAnchors, the publisher's root in the system's Root store"
openssl x509 -in "$pki/trusted/ca.pem" -outform DER -out "$pki/trusted/ca.der" || e2e_fatal "no DER root"
demo_at_exit "win_probe delroot '$pki/trusted/ca.der'"
win_probe addroot "$pki/trusted/ca.der" || e2e_fatal "the root could not be added to the prefix's Root store"
UPDATE_ANCHORS="" update_case system-roots-signed "$E2E_TMP/launcher-1.6-publisher.exe" accepted
UPDATE_ANCHORS="" update_case system-roots-foreign "$E2E_TMP/launcher-1.6-foreign-signer.exe" refused
win_probe delroot "$pki/trusted/ca.der" || e2e_fail "the root could not be removed from the prefix's Root store"

# A signed release: the Windows verifier checks the document with the same rules and pin;
# the plain version document's "1E300" is never read. An older launcher, genuinely signed
# by the publisher but not the one the document names, is not installed (no rollback).
printf '1E300' >"$server/app/update.ini"
cp "$E2E_TMP/launcher-1.6-publisher.exe" "$server/app/tolvik.exe"
"$DEMO_REPO_ROOT/tools/make-release.sh" --cert "$pki/publisher.pem" --key "$pki/publisher.key" --version 1.6 \
  --expires "$(date -u -d '+1 year' +%Y-%m-%dT%H:%M:%SZ)" "$server/app" >/dev/null || e2e_fatal "make-release.sh failed"
update_case signed-release "$E2E_TMP/launcher-1.6-publisher.exe" accepted release
e2e_signed_launcher 1.5 publisher "$E2E_TMP/launcher-1.5-publisher.exe"
update_case release-rollback "$E2E_TMP/launcher-1.5-publisher.exe" refused release

# Fallback servers: the first of two nginx servers is stopped; the check goes on to the
# second, and the update comes from it.
e2e_stopped_server
UPDATE_URL="$E2E_STOPPED_URL $url" update_case fallback "$E2E_TMP/launcher-1.6-publisher.exe" accepted release

# A release rolled out to 1 %: an installation whose bucket is out starts its launcher at
# once; one without a state file draws its bucket (rand_s) and stores it.
"$DEMO_REPO_ROOT/tools/make-release.sh" --cert "$pki/publisher.pem" --key "$pki/publisher.key" --version 1.6 \
  --expires "$(date -u -d '+1 year' +%Y-%m-%dT%H:%M:%SZ)" --rollout 1 "$server/app" >/dev/null ||
  e2e_fatal "make-release.sh failed"
rollout_case() {  # NAME: sets work to the installation, ready to start
  demo_log "case: rollout 1 %, $1"
  work=$E2E_TMP/rollout-$1
  make_case "$work" 1.0
  cp "$pki/trusted/ca.pem" "$work/anchors.pem"
  demo_write_updater_ini "$work/tolvik-updater.ini" "$url" "$PUBLISHER" anchors.pem
  printf 'SignedRelease=required\r\n' >>"$work/tolvik-updater.ini"
}
rollout_case bucket-out
printf '[State]\r\nBucket=50\r\n' >"$work/tolvik-updater.state"
start_updater "$work"
e2e_wait_updater 90 "rollout bucket-out"
check_launcher "rollout bucket-out" "$work" "started with: --lang en"
e2e_equal "rollout bucket-out: the bucket kept" "Bucket=50" "$(grep -a '^Bucket=' "$work/tolvik-updater.state" | tr -d '\r')"
e2e_check "rollout bucket-out: the run log says why" grep -q "rollout 1%: bucket 50 is not in, update not offered" \
  "$work/tolvik-updater.log"
e2e_equal "rollout bucket-out: only the release document was asked for" /app/release.p7 "$(e2e_requests)"

rollout_case no-bucket
start_updater "$work"
# Bucket 0 (1 in 100) is in: the offer is then shown and closed here.
wid=$(demo_find_window "TOLVIK UPDATER" 20) || true
[[ -z $wid ]] || e2e_wm_close "$wid" || e2e_fail "rollout no-bucket: the offer could not be closed"
e2e_wait_updater 90 "rollout no-bucket"
bucket=$(grep -a '^Bucket=' "$work/tolvik-updater.state" 2>/dev/null | tr -d '\r' | cut -d= -f2 || true)
if [[ $bucket =~ ^[0-9]{1,2}$ ]]; then
  e2e_pass "rollout no-bucket: bucket $bucket drawn and stored"
  e2e_equal "rollout no-bucket: offered exactly when the bucket is 0" "$([[ $bucket == 0 ]] && echo yes || echo no)" \
    "$([[ -n $wid ]] && echo yes || echo no)"
else
  e2e_fail "rollout no-bucket: the state file holds no bucket: [$bucket]"
fi

# ---------------------------------------------------------------------------------------
demo_log "case 8: a second updater in the same folder while the first shows its window"
work=$E2E_TMP/second
make_case "$work" 1.0
start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 60) || true
if [[ -z $wid ]]; then
  e2e_fail "second: the first updater's window did not appear within 60 s"
else
  # Minimized first, so that the second's bringing it to the front shows.
  e2e_equal "second: the first's window minimized" 1 "$(win_probe minimize || true)"
  # What the first has written by now (its run log notes the offer), for the second to
  # leave alone.
  e2e_snapshot "$work" >"$work.offered"
  started=$(date +%s%N)
  if (cd "$work" && exec timeout -k 5 60 wine "$exe") >"$E2E_TMP/second.out" 2>&1; then rc=0; else rc=$?; fi
  took=$((($(date +%s%N) - started) / 1000000))
  e2e_equal "second: exit code" 0 "$rc"
  # Starting a Wine process alone takes a second or two; a second updater that ran its
  # own check would also have asked the server.
  e2e_check "second: ended at once ($took ms)" test "$took" -lt 10000
  e2e_equal "second: asked the server nothing" "/app/update.ini" "$(e2e_requests)"
  e2e_check "second: the first still runs" demo_alive "$E2E_UPID"
  e2e_equal "second: one updater window" 1 "$(xdotool search --name '^TOLVIK UPDATER$' 2>/dev/null | wc -l)"
  e2e_equal "second: the first's window restored to the front" 0 "$(win_probe iconic || true)"
  sleep 1
  e2e_check "second: no launcher started" test ! -e "$work/launcher.log"
  e2e_unchanged "second: nothing written" "$work.offered" "$work"
  e2e_check "second: the first closes normally" e2e_wm_close "$wid"
  e2e_wait_updater 30 "second: the first"
fi

e2e_end
