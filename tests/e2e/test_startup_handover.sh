#!/usr/bin/env bash
# Start-up hand-over of the real Linux updater: when no update is needed it starts the
# launcher at once with its language argument, never shows a window, never connects to
# the X server and does not even map the window toolkit or OpenSSL, so it works without
# any display at all. And a start-up check that
# fails: the error report on the X server, then the launcher (OK) or nothing (Cancel).
# Usage: bash test_startup_handover.sh <path to tolvik-updater> <build dir>
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools Xvfb xdotool nginx curl || e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"

server=$E2E_TMP/server
e2e_server_dir "$server" "1.0"
e2e_nginx "$server"
url=$DEMO_NGINX_URL

# make_case DIR VERSION LANG
make_case() {
  e2e_make_folder "$1" "$2" "$3"
  demo_write_updater_ini "$1/tolvik-updater.ini" "$url" "$E2E_PUBLISHER" ""
  e2e_snapshot "$1" >"$1.before"
  : >"$DEMO_NGINX_ACCESS_LOG"
}

# check_no_toolkit NAME LD_DEBUG_PREFIX: the updater process mapped neither the window
# toolkit nor OpenSSL (its dynamic loader's log, LD_DEBUG=files, names every library).
check_no_toolkit() {
  local log=$2.$E2E_UPID
  if ! grep -q "file=libc\.so" "$log" 2>/dev/null; then
    e2e_fail "$1: no loader log of the updater at $log"
    return
  fi
  e2e_equal "$1: libraries of the toolkit or OpenSSL loaded" "" \
    "$(grep -oE 'file=[^ ]*(gtk|gdk|pango|cairo|glib|X11|xcb|crypto|ssl)[^ ]*' "$log" | sort -u | tr '\n' ' ')"
}

# check_handover NAME DIR EXPECTED_ARGS EXPECTED_REQUESTS: what every hand-over leaves.
check_handover() {
  local name=$1 dir=$2
  e2e_expect_launch "$name: launcher arguments" "$dir/recorder.log" 10 "$3"
  e2e_unchanged "$name: nothing written" "$dir.before" "$dir" ./recorder.log
  e2e_equal "$name: requests" "$4" "$(e2e_requests)"
}

# ---------------------------------------------------------------------------------------
demo_log "case 1: same version, no DISPLAY at all"
work=$E2E_TMP/nodisplay
make_case "$work" 1.0 English
start=$SECONDS
e2e_start_updater "$work" -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files LD_DEBUG_OUTPUT="$E2E_TMP/ld.nodisplay"
e2e_wait_updater 30 "no display"
demo_log "hand-over took $((SECONDS - start)) s"
check_handover "no display" "$work" "<--lang><en>" "/app/update.ini"
check_no_toolkit "no display" "$E2E_TMP/ld.nodisplay"

# ---------------------------------------------------------------------------------------
demo_log "case 2: installed version newer than the served one, X server watching"
# -audit 4 makes Xvfb log every client connection with the client's process id.
e2e_xvfb -audit 4
work=$E2E_TMP/watched
make_case "$work" 1.10 Deutsch
printf '0.9\r\n' >"$server/app/update.ini"
e2e_start_updater "$work" LD_DEBUG=files LD_DEBUG_OUTPUT="$E2E_TMP/ld.watched"
seen=""
polls=0
while demo_alive "$E2E_UPID"; do
  seen+=$(xdotool search --name '^TOLVIK UPDATER$' 2>/dev/null || true)
  polls=$((polls + 1))
  sleep 0.05
done
demo_log "polled for the window $polls times while the updater ran"
e2e_wait_updater 30 "watched"
e2e_equal "watched: no window appeared" "" "$seen"
# One client of ours after the updater: the audit below must see at least that one. (The
# hand-over may end before the polling above ever ran.)
xdotool search --name '^TOLVIK UPDATER$' >/dev/null 2>&1 || true
sleep 0.5  # the X server logs a connection asynchronously
connections=$(grep -c "connected from .* pid=$E2E_UPID )" "$DEMO_XVFB_LOG" || true)
e2e_equal "watched: X connections of the updater (process $E2E_UPID)" 0 "$connections"
# The audit must be able to see a client at all, or the check above proves nothing.
e2e_check "watched: the X server's audit records clients" grep -q "client .* connected from" "$DEMO_XVFB_LOG"
check_handover "watched" "$work" "<--lang><de>" "/app/update.ini"
check_no_toolkit "watched" "$E2E_TMP/ld.watched"

# ---------------------------------------------------------------------------------------
demo_log "case 3: no network connection (empty network namespace)"
# In a namespace of its own the updater finds no default route: it must not even try the
# server, which announces a newer version, and hand over at once.
printf '9.9' >"$server/app/update.ini"
work=$E2E_TMP/offline
make_case "$work" 1.0 Slovensky
if unshare -n true 2>/dev/null; then
  E2E_UPOUT=$E2E_TMP/updater.offline.out
  (cd "$work" && exec env -u DISPLAY unshare -n "$E2E_UPDATER") >"$E2E_UPOUT" 2>&1 &
  E2E_UPID=$!
  demo_at_exit "demo_stop_pid $E2E_UPID"
  e2e_wait_updater 30 "offline"
  check_handover "offline" "$work" "<--lang><sk>" ""
else
  e2e_skip_case "no connection: 'unshare -n' is not permitted here"
fi

# ---------------------------------------------------------------------------------------
# A broken animation ends the check with the standard error report, a real dialog on the
# X server. OK: the launcher still starts, in the user's language. Escape (as Cancel): the
# program ends at once with exit code 0 and starts nothing.
printf '1.6' >"$server/app/update.ini"
for answer in Return Escape; do
  demo_log "case: the error report answered with $answer"
  work=$E2E_TMP/broken-$answer
  make_case "$work" 1.0 Deutsch
  printf 'not a GIF' >"$work/images/load.gif"
  e2e_snapshot "$work" >"$work.before"
  e2e_start_updater "$work"
  box=$(demo_find_window "TOLVIK launcher" 20) || true
  if [[ -z $box ]]; then
    e2e_fail "$answer: no error report appeared"
    continue
  fi
  e2e_pass "$answer: the error report \"TOLVIK launcher\" appeared"
  e2e_shot "$box" "error-report-$answer" >/dev/null || true
  e2e_equal "$answer: no offer behind the report" "" \
    "$(xdotool search --name '^TOLVIK UPDATER$' 2>/dev/null || true)"
  # No window manager here: give the report the keyboard focus ourselves. Keys sent to a
  # window directly are synthetic, and GTK ignores those.
  xdotool windowfocus --sync "$box" key "$answer"
  e2e_wait_updater 20 "$answer"
  # The error report is the one thing written, into the run log, before the box showed.
  e2e_check "$answer: the run log names the error" \
    grep -q 'error report: TBGRAAnimatedGif: invalid header' "$work/tolvik-updater.log"
  rm -f "$work/tolvik-updater.log"
  if [[ $answer == Return ]]; then
    # The animation is loaded before the server is asked: no request was made.
    check_handover "$answer" "$work" "<--lang><de>" ""
  else
    sleep 0.5
    e2e_check "$answer: the launcher was not started" test ! -e "$work/recorder.log"
    e2e_unchanged "$answer: nothing else written" "$work.before" "$work"
  fi
done

# ---------------------------------------------------------------------------------------
# The window toolkit and OpenSSL are modules beside the executable, loaded only when
# needed: without them the hand-over still works, and an error report that cannot be
# shown goes to stderr, with the reason, before the launcher starts.
demo_log "case: the executable without its modules"
mkdir -p "$E2E_TMP/alone"
cp "$E2E_UPDATER" "$E2E_TMP/alone/"
full_updater=$E2E_UPDATER
E2E_UPDATER=$E2E_TMP/alone/$(basename "$full_updater")
printf '1.0' >"$server/app/update.ini"
work=$E2E_TMP/alone-current
make_case "$work" 1.0 English
e2e_start_updater "$work"
e2e_wait_updater 30 "alone, current"
check_handover "alone, current" "$work" "<--lang><en>" "/app/update.ini"
work=$E2E_TMP/alone-broken
make_case "$work" 1.0 English
printf 'not a GIF' >"$work/images/load.gif"
e2e_snapshot "$work" >"$work.before"
e2e_start_updater "$work"
e2e_wait_updater 30 "alone, broken animation"
# As with a shown report, the run log records the error before the report is made.
e2e_check "alone: the run log names the error" \
  grep -q 'error report: TBGRAAnimatedGif: invalid header' "$work/tolvik-updater.log"
rm -f "$work/tolvik-updater.log"
check_handover "alone, broken animation" "$work" "<--lang><en>" ""
e2e_check "alone: the missing module is named on stderr" grep -q "cannot load the window back-end tolvik-gtk.so" "$E2E_UPOUT"
e2e_check "alone: the error report is on stderr" grep -q "TBGRAAnimatedGif: invalid header" "$E2E_UPOUT"
E2E_UPDATER=$full_updater

e2e_end
