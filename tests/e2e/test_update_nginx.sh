#!/usr/bin/env bash
# The update sequence of the real Linux updater against nginx: Update clicked with
# xdotool on Xvfb; a launcher signed by the expected publisher replaces "tolvik.exe" byte
# for byte, both catalogues are stored, "Version" records the latest version with the rest
# of "tolvik.ini" kept, and the new Windows launcher is started (binfmt_misc and Wine) with
# its language argument. A launcher from an untrusted root or from another publisher is
# refused: the old launcher stays byte for byte, "Version" stays, the old launcher starts.
# Usage: bash test_update_nginx.sh <path to tolvik-updater> <build dir>
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools Xvfb xdotool import convert compare nginx curl openssl osslsigncode "$DEMO_MINGW_CXX" ||
  e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"

PUBLISHER=$E2E_PUBLISHER

# --- fixtures: two roots, the publisher, an impostor with the publisher's name under
# the untrusted root, and another publisher under the trusted root.
pki=$E2E_PKI
e2e_ca trusted
e2e_ca untrusted
e2e_signer trusted publisher
e2e_signer untrusted impostor
e2e_signer trusted other "Other Publisher"
for signer in publisher impostor other; do
  e2e_signed_launcher 1.6 "$signer" "$E2E_TMP/launcher-1.6-$signer.exe"
done

# --- services
server=$E2E_TMP/server
e2e_server_dir "$server" $'1.60\n'
# The launcher is served slowly enough (about 2 s) to see the window at work.
e2e_nginx "$server" 96k
url=$DEMO_NGINX_URL
e2e_xvfb

# The new launcher is a Windows program: Linux starts it only through binfmt_misc.
e2e_wine_launcher "$E2E_TMP/launcher-1.6.exe"

# make_case DIR: installed version 1.0, language Deutsch, a recording launcher.
make_case() {
  e2e_make_folder "$1" 1.0 Deutsch
  demo_write_updater_ini "$1/tolvik-updater.ini" "$url" "$PUBLISHER" "$pki/trusted/ca.pem"
  cp "$1/tolvik.ini" "$1.tolvik.ini.before"
  cp "$1/tolvik.exe" "$1.tolvik.exe.before"
  cp "$1/languages/tolvik.en.po" "$1.tolvik.en.po.before"
  cp "$1/languages/tolvik.po" "$1.tolvik.po.before"
  : >"$DEMO_NGINX_ACCESS_LOG"
}

# files_in DIR: the folder's files, one a line, sorted.
files_in() { (cd "$1" && find . -type f | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'); }
# sorted_list WORDS...: the words sorted, one blank between them.
sorted_list() { printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }
INSTALLED=(./images/load.gif ./languages/tolvik.en.po ./languages/tolvik.po ./tolvik-updater.ini ./tolvik-updater.log
  ./tolvik.exe ./tolvik.ini)
# Besides them, after a run: the installation lock file, created once and kept.

check_catalogues() {
  e2e_check "$1: English catalogue stored" cmp -s "$server/app/tolvik.en.po" "$2/languages/tolvik.en.po"
  e2e_check "$1: default catalogue stored" cmp -s "$server/app/tolvik.po" "$2/languages/tolvik.po"
  e2e_equal "$1: requests, one after the other" \
    "/app/update.ini /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" \
    "$(e2e_requests)"
}

# ---------------------------------------------------------------------------------------
demo_log "case 1: a launcher signed by $PUBLISHER"
work=$E2E_TMP/accepted
make_case "$work"
cp "$E2E_TMP/launcher-1.6-publisher.exe" "$server/app/tolvik.exe"
if e2e_click_update accepted "$work"; then
  # While the launcher downloads: Skip gone, Update disabled (grey), the animation playing.
  sleep 0.6
  busy1=$(e2e_shot "$WID" busy-1) || true
  sleep 0.3
  busy2=$(e2e_shot "$WID" busy-2) || true
  if [[ -n ${busy1:-} && -n ${busy2:-} ]] && demo_alive "$E2E_UPID"; then
    face=$(e2e_px "$busy1" 2 2)
    e2e_check "busy: Skip hidden" test "$(e2e_count_colour "$busy1" 231 52 48 160 '#3498DB')" -eq 0
    grey=$(e2e_px "$busy1" 53 90)
    e2e_check "busy: Update drawn in grey tones ($grey)" e2e_grey "$grey"
    e2e_check "busy: Update not the face colour" test "$grey" != "$face"
    e2e_check "busy: the animation is drawn" test "$(e2e_unique_colours "$busy1" 239 94 40 144 | wc -l)" -gt 3
    convert "$busy1" -crop 239x94+40+144 +repage "$E2E_TMP/anim-1.png"
    convert "$busy2" -crop 239x94+40+144 +repage "$E2E_TMP/anim-2.png"
    changed=$(compare -metric AE "$E2E_TMP/anim-1.png" "$E2E_TMP/anim-2.png" null: 2>&1 || true)
    e2e_check "busy: the animation moves ($changed pixels changed in 0.3 s)" test "${changed%% *}" -gt 0
  else
    e2e_skip_case "busy state: the update ended before the screenshots"
  fi
  e2e_wait_updater 60 "accepted"
  e2e_check "accepted: tolvik.exe is the served launcher, byte for byte" cmp -s "$server/app/tolvik.exe" "$work/tolvik.exe"
  e2e_check "accepted: tolvik.exe keeps the installed launcher's execute bit" test -x "$work/tolvik.exe"
  check_catalogues accepted "$work"
  # "1.60" is recorded in its text form, 1.6; every other line stays as it was.
  sed 's/^Version=1\.0\r$/Version=1.6\r/' "$work.tolvik.ini.before" >"$work.tolvik.ini.expected"
  if cmp -s "$work.tolvik.ini.expected" "$work/tolvik.ini"; then
    e2e_pass "accepted: Version=1.6 written, the rest of tolvik.ini kept"
  else
    e2e_fail "accepted: tolvik.ini is not the old one with Version=1.6:"
    diff <(cat -A "$work.tolvik.ini.expected") <(cat -A "$work/tolvik.ini") >&2 || true
  fi
  if ((E2E_LAUNCHER_RUNS)); then
    e2e_expect_launch "accepted: the new launcher's arguments" "$work/launcher.log" 90 "started with: --lang de"
    e2e_equal "accepted: no leftover files" "$(sorted_list "${INSTALLED[@]}" ./tolvik-updater.lock ./launcher.log)" "$(files_in "$work")"
  else
    e2e_skip_required "accepted: the start of the new launcher: $E2E_LAUNCHER_WHY"
    e2e_equal "accepted: no leftover files" "$(sorted_list "${INSTALLED[@]}" ./tolvik-updater.lock)" "$(files_in "$work")"
  fi
  e2e_check "accepted: the old launcher was not started" test ! -e "$work/recorder.log"
  cp "$work/tolvik-updater.log" "$E2E_ARTIFACTS/accepted.log" 2>/dev/null || true
  e2e_check "accepted: the run log records the installed launcher and version" \
    grep -q "tolvik.exe replaced.*Version=1.6 recorded" <(tr -d '\r\n' <"$work/tolvik-updater.log")
fi

# ---------------------------------------------------------------------------------------
# refused NAME SIGNED_EXE: the served launcher must be refused.
refused() {
  local name=$1 work=$E2E_TMP/$1
  demo_log "case: $name"
  make_case "$work"
  cp "$2" "$server/app/tolvik.exe"
  e2e_click_update "$name" "$work" || return 0
  e2e_wait_updater 60 "$name"
  e2e_check "$name: old tolvik.exe kept byte for byte" cmp -s "$work.tolvik.exe.before" "$work/tolvik.exe"
  e2e_check "$name: tolvik.ini unchanged byte for byte (Version stays 1.0)" cmp -s "$work.tolvik.ini.before" "$work/tolvik.ini"
  # All or nothing: without the launcher the catalogues are not installed either.
  e2e_check "$name: old English catalogue kept" cmp -s "$work.tolvik.en.po.before" "$work/languages/tolvik.en.po"
  e2e_check "$name: old default catalogue kept" cmp -s "$work.tolvik.po.before" "$work/languages/tolvik.po"
  e2e_equal "$name: requests, one after the other" \
    "/app/update.ini /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" \
    "$(e2e_requests)"
  e2e_expect_launch "$name: the old launcher's arguments" "$work/recorder.log" 10 "<--lang><de>"
  e2e_equal "$name: no leftover files" "$(sorted_list "${INSTALLED[@]}" ./tolvik-updater.lock ./recorder.log)" "$(files_in "$work")"
  cp "$work/tolvik-updater.log" "$E2E_ARTIFACTS/$name.log" 2>/dev/null || true
  demo_log "$name: run log:"
  sed 's/^/    /' "$work/tolvik-updater.log" >&2 || true
  e2e_check "$name: the run log names the refusal and its reason ($3)" \
    grep -qE "launcher refused \(signer .*, expected \"$PUBLISHER\"\): .*$3" "$work/tolvik-updater.log"
  e2e_check "$name: the run log says Version was not recorded" \
    grep -q "nothing installed, Version not recorded (launcher not installed: refused)" "$work/tolvik-updater.log"
}
refused untrusted-root "$E2E_TMP/launcher-1.6-impostor.exe" "."
refused other-publisher "$E2E_TMP/launcher-1.6-other.exe" "Other Publisher"

e2e_end
