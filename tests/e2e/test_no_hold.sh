#!/usr/bin/env bash
# Nothing holds the real Linux updater back from the launcher: an update offered where no
# window can be shown (no DISPLAY, a display that cannot be opened, no tolvik-gtk.so), a
# lock file that another user holds, a run log that is a FIFO or a link to /dev/zero.
# Each run must end within a few seconds, with the launcher started and a line in the run
# log saying why.
# Usage: bash test_no_hold.sh <path to tolvik-updater> <build dir>
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools nginx curl || e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"

server=$E2E_TMP/server
e2e_server_dir "$server" "1.6"
e2e_nginx "$server"
url=$DEMO_NGINX_URL

# make_case DIR VERSION: an installation at VERSION (the server offers 1.6).
make_case() {
  e2e_make_folder "$1" "$2" English
  demo_write_updater_ini "$1/tolvik-updater.ini" "$url" "$E2E_PUBLISHER" ""
  : >"$DEMO_NGINX_ACCESS_LOG"
}

now_ms() { date +%s%3N; }

# run_case NAME DIR [VAR=value...]: runs the updater to its end (at most 20 s) and checks
# that it started the launcher; E2E_MS is how long it ran.
run_case() {
  local name=$1 dir=$2 start
  shift 2
  start=$(now_ms)
  e2e_start_updater "$dir" "$@"
  e2e_wait_updater 20 "$name"
  E2E_MS=$(($(now_ms) - start))
  demo_log "$name: the updater ran $E2E_MS ms"
  e2e_check "$name: ended within 5 s ($E2E_MS ms)" test "$E2E_MS" -lt 5000
  e2e_expect_launch "$name: launcher arguments" "$dir/recorder.log" 5 "<--lang><en>"
}

# log_has NAME DIR TEXT
log_has() { e2e_check "$1: the run log says \"$3\"" grep -qF -- "$3" "$2/tolvik-updater.log"; }

# ---------------------------------------------------------------------------------------
demo_log "case: update offered, no DISPLAY"
work=$E2E_TMP/nodisplay
make_case "$work" 1.0
run_case "no display" "$work" -u DISPLAY -u WAYLAND_DISPLAY
log_has "no display" "$work" "no window can be shown (no display (DISPLAY is not set)): launcher started without the offer"
e2e_check "no display: Version not recorded" grep -q '^Version=1.0' "$work/tolvik.ini"
e2e_equal "no display: requests" "/app/update.ini" "$(e2e_requests)"
# The lock went with the process: the next start is not turned away as busy.
rm -f "$work/recorder.log"
run_case "no display, second start" "$work" -u DISPLAY -u WAYLAND_DISPLAY

demo_log "case: update offered, a display that cannot be opened"
work=$E2E_TMP/baddisplay
make_case "$work" 1.0
run_case "display cannot be opened" "$work" -u WAYLAND_DISPLAY DISPLAY=:97531
log_has "display cannot be opened" "$work" 'no window can be shown (cannot open the display ":97531")'

demo_log "case: update offered, the executable without tolvik-gtk.so"
mkdir -p "$E2E_TMP/alone"
cp "$E2E_UPDATER" "$E2E_TMP/alone/"
full_updater=$E2E_UPDATER
E2E_UPDATER=$E2E_TMP/alone/$(basename "$full_updater")
work=$E2E_TMP/nomodule
make_case "$work" 1.0
# A display is there: only the missing module keeps the window away.
if demo_xvfb_start "$E2E_TMP/x"; then
  run_case "no module" "$work" DISPLAY="$DEMO_DISPLAY"
else
  e2e_skip_case "no module with a display: Xvfb did not start; tried without one"
  run_case "no module" "$work" -u DISPLAY -u WAYLAND_DISPLAY
fi
log_has "no module" "$work" "no window can be shown (cannot load the window back-end tolvik-gtk.so"
E2E_UPDATER=$full_updater

# ---------------------------------------------------------------------------------------
demo_log "case: the lock file belongs to another user, who holds it"
work=$E2E_TMP/foreignlock
make_case "$work" 1.6
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null && command -v flock >/dev/null; then
  : >"$work/tolvik-updater.lock"
  chown 65534:65534 "$work/tolvik-updater.lock"
  chmod 0644 "$work/tolvik-updater.lock"
  chmod o+x "$E2E_TMP" "$work"  # the other user must reach the file
  # One process (setpriv, then bash, then sleep, all under one id) holds it, so that
  # stopping that id releases it; its output is not ours to keep open.
  setpriv --reuid=65534 --regid=65534 --clear-groups \
    bash -c 'exec 9<"$1" && flock -x 9 && exec sleep 30' _ "$work/tolvik-updater.lock" </dev/null >/dev/null 2>&1 &
  holder=$!
  demo_at_exit "demo_stop_pid $holder"
  sleep 0.5
  if flock -x -n "$work/tolvik-updater.lock" true; then
    e2e_fail "foreign lock: nobody held the lock file"
  else
    e2e_pass "foreign lock: another user holds the lock file"
  fi
  run_case "foreign lock" "$work" -u DISPLAY -u WAYLAND_DISPLAY
  log_has "foreign lock" "$work" "installation lock not used: tolvik-updater.lock belongs to another user (uid 65534); running without it"
  demo_stop_pid "$holder"
else
  e2e_skip_required "foreign lock: only root can give a lock file to another user here"
fi

# ---------------------------------------------------------------------------------------
for kind in fifo devzero; do
  demo_log "case: the run log is a $kind, update offered, no DISPLAY"
  work=$E2E_TMP/log-$kind
  make_case "$work" 1.0
  if [[ $kind == fifo ]]; then mkfifo "$work/tolvik-updater.log"; else ln -s /dev/zero "$work/tolvik-updater.log"; fi
  run_case "log $kind" "$work" -u DISPLAY -u WAYLAND_DISPLAY
  e2e_check "log $kind: replaced by a plain file" test -f "$work/tolvik-updater.log" -a ! -L "$work/tolvik-updater.log"
  log_has "log $kind" "$work" "earlier log set aside: not a regular file"
done

e2e_end
