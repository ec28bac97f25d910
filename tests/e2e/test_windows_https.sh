#!/usr/bin/env bash
# HTTPS on the Windows build (SChannel) under Wine:
# 1. the HTTPS cases of the Windows unit test runner, the rejection table included,
#    against the Linux tool tls_scenario_server (Wine's process reaches its loopback
#    ports; the certificates come from a throw-away CA made at test time);
# 2. the update road of the Windows updater against nginx serving HTTPS only, the CA given
#    through TlsTrustAnchors: the version document, Update clicked, the three downloads,
#    the signed launcher installed and started, the version recorded.
# Usage: bash test_windows_https.sh <path to the Linux tolvik-updater> <Linux build dir>
# The Windows executables come from "<Linux build dir>/../windows" (the folder
# scripts/test.sh cross-builds into) and are brought up to date here.
# Skipped (77) without Wine or MinGW, or when the Windows build cannot be had.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools Xvfb xdotool import convert nginx curl openssl osslsigncode flock ||
  e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"
demo_require_tools wine x86_64-w64-mingw32-gcc-posix "$DEMO_MINGW_CXX" ||
  e2e_skip "Wine or the MinGW-w64 cross compiler is missing (scripts/setup-debian.sh installs them)"
scenario_server=$E2E_BUILD/tests/tls_scenario_server
if [[ ! -x $scenario_server ]]; then
  cmake --build "$E2E_BUILD" --target tls_scenario_server -j2 >/dev/null 2>&1 ||
    e2e_fatal "cannot build tls_scenario_server in $E2E_BUILD"
fi

# --- the Windows executables --------------------------------------------------------------
e2e_windows_build 420 tolvik-updater tolvik_unit_tests ||
  e2e_skip "the Windows executables could not be built in $E2E_WIN_BUILD within 7 minutes (log above)"
exe=$E2E_WIN_BUILD/tolvik-updater.exe
unit=$E2E_WIN_BUILD/tests/tolvik_unit_tests.exe
[[ -f $exe && -f $unit ]] || e2e_skip "no Windows executables in $E2E_WIN_BUILD"

e2e_wine_start 1280x1024x24

# ---------------------------------------------------------------------------------------
demo_log "part 1: the HTTPS cases of the Windows unit tests against the Linux scenario servers"
mkfifo "$E2E_TMP/scenario-stdin"
description=$E2E_TMP/scenarios.txt
"$scenario_server" "$description" Z: <"$E2E_TMP/scenario-stdin" >"$E2E_ARTIFACTS/scenario-server.log" 2>&1 &
scenario_pid=$!
exec 8>"$E2E_TMP/scenario-stdin"  # the server runs while this end is open
demo_at_exit "demo_stop_pid $scenario_pid"
demo_at_exit "exec 8>&-"
demo_wait_file "$description" 120 || e2e_fatal "the scenario server wrote no description: $(cat "$E2E_ARTIFACTS/scenario-server.log")"
demo_log "scenarios: $(tr '\n' ' ' <"$description")"
rc=0
(cd "$E2E_TMP" && TOLVIK_TLS_SCENARIOS="Z:$description" timeout -k 5 300 wine "$unit" \
  --gtest_filter='HttpsFetch.*:HttpUrl.*' --gtest_color=no) >"$E2E_ARTIFACTS/unit-https.log" 2>&1 || rc=$?
tr -d '\r' <"$E2E_ARTIFACTS/unit-https.log" | grep -E '^\[ *(RUN|OK|FAILED|SKIPPED|PASSED) |^    \[|Failure|Expected|Which is|Value of' >&2 || true
e2e_equal "unit runner under Wine: exit code" 0 "$rc"
e2e_check "unit runner under Wine: nothing skipped" test -z "$(grep -F '[  SKIPPED ]' "$E2E_ARTIFACTS/unit-https.log" || true)"
e2e_check "unit runner under Wine: the rejection table ran" grep -q 'OK \] HttpsFetch.RejectionTable' "$E2E_ARTIFACTS/unit-https.log"
e2e_check "unit runner under Wine: the trickle table ran" grep -q 'OK \] HttpsFetch.TricklingServerCannotStretchTheWaits' "$E2E_ARTIFACTS/unit-https.log"

# ---------------------------------------------------------------------------------------
demo_log "part 1b: the Windows updater against servers that trickle, with a 1 s budget"
# One byte every 200 ms of the handshake, of the response's record, or of a session ticket:
# the launcher must start about a second after the check began, not when the server is done.
# "refused" (nothing listens on port 1) is the baseline: Wine's start and the hand-over alone.
scenario_port() { if [[ $1 == refused ]]; then echo 1; else sed -n "s/^$1=//p" "$description"; fi; }
anchors=$(sed -n 's/^anchors=//p' "$description")
for scenario in refused trickle-handshake trickle-response trickle-ticket; do
  work=$E2E_TMP/$scenario
  mkdir -p "$work/images"
  demo_write_tolvik_ini "$work/tolvik.ini" 1.0 English
  demo_make_gif "$work/images/load.gif" "$E2E_BUILD" || e2e_fatal "cannot make images/load.gif"
  cp "$E2E_TMP/tolvik.exe" "$work/tolvik.exe"
  demo_write_updater_ini "$work/tolvik-updater.ini" "https://127.0.0.1:$(scenario_port "$scenario")" \
    "$E2E_PUBLISHER" "" "$anchors"
  printf 'CheckTimeout=1\r\n' >>"$work/tolvik-updater.ini"
  start=$(date +%s%3N)
  e2e_start_wine_updater "$work" "$exe"
  launched=""
  while ((($(date +%s%3N) - start) < 60000)); do
    [[ -s $work/launcher.log ]] && { launched=$(($(date +%s%3N) - start)); break; }
    sleep 0.05
  done
  e2e_wait_updater 60 "$scenario"
  if [[ -n $launched ]]; then
    demo_log "$scenario: the launcher started $launched ms after the updater (Wine's own start included)"
    e2e_equal "$scenario: the launcher started" "started with: --lang en" "$(tr -d '\r' <"$work/launcher.log")"
    # Wine takes a second or two to start a program; a server that held the check would
    # take 20 s (the response) to minutes (the handshake).
    e2e_check "$scenario: launcher within 8 s ($launched ms)" test "$launched" -lt 8000
  else
    e2e_fail "$scenario: the launcher was not started within 60 s"
  fi
done
exec 8>&-

# ---------------------------------------------------------------------------------------
demo_log "part 2: the update road of the Windows updater over https"
pki=$E2E_PKI
e2e_ca tls "Tolvik Demo TLS Root CA"
demo_make_tls_server "$pki/tls" "$pki/server" "DNS:localhost,IP:127.0.0.1" || e2e_fatal "no server certificate"
e2e_ca signing
e2e_signer signing publisher
server=$E2E_TMP/server
e2e_server_dir "$server" $'1.60\n'
e2e_signed_launcher 1.6 publisher "$server/app/tolvik.exe"

# The code-signing root is pinned (TrustAnchors, a file in the installation); the TLS
# root reaches the updater through TlsTrustAnchors alone: the two never mix.
e2e_nginx "$server" 0 "$pki/server.pem" "$pki/server.key"
port=$DEMO_NGINX_PORT

# make_case DIR URL [TLS_TRUST_ANCHORS]: version 1.0, language English, the demo launcher.
make_case() {
  mkdir -p "$1/images" "$1/languages"
  demo_write_tolvik_ini "$1/tolvik.ini" 1.0 English
  demo_make_gif "$1/images/load.gif" "$E2E_BUILD" || e2e_fatal "cannot make images/load.gif"
  demo_write_catalogue "$1/languages/tolvik.en.po" English 1.0
  demo_write_catalogue "$1/languages/tolvik.po" Czech 1.0
  cp "$E2E_TMP/tolvik.exe" "$1/tolvik.exe"
  cp "$pki/signing/ca.pem" "$1/signing-root.pem"
  if (($# > 2)); then
    demo_write_updater_ini "$1/tolvik-updater.ini" "$2" "$E2E_PUBLISHER" signing-root.pem "$3"
  else
    demo_write_updater_ini "$1/tolvik-updater.ini" "$2" "$E2E_PUBLISHER" signing-root.pem
  fi
  e2e_snapshot "$1" >"$1.before"
  : >"$DEMO_NGINX_ACCESS_LOG"
}

start_updater() { e2e_start_wine_updater "$1" "$exe"; }

work=$E2E_TMP/https
make_case "$work" "https://localhost:$port" "Z:$pki/tls/ca.pem"
xdotool mousemove 0 0
start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 60) || true
if [[ -z $wid ]]; then
  e2e_fail "https: the window did not appear within 60 s (the version document was not read: $(e2e_requests))"
  e2e_wait_updater 5 "https"
else
  shot=$(e2e_wait_px https-offer "$wid" 53 90 "#2ECC71" 0 15)
  e2e_expect_px "https: the update is offered" "$shot" 53 90 "#2ECC71"
  xdotool mousemove --window "$wid" 163 106
  sleep 0.3
  xdotool click 1
  e2e_wait_updater 90 "https"
  e2e_equal "https: requests, one after the other" \
    "/app/update.ini /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" "$(e2e_requests)"
  e2e_equal "https: every request inside TLS 1.2 or 1.3, answered 200" "4" \
    "$(awk '$9 == 200 && ($NF == "TLSv1.3" || $NF == "TLSv1.2")' "$DEMO_NGINX_ACCESS_LOG" | wc -l | tr -d ' ')"
  demo_log "TLS versions seen by nginx: $(awk '{ print $NF }' "$DEMO_NGINX_ACCESS_LOG" | sort | uniq -c | tr '\n' ' ')"
  e2e_check "https: English catalogue stored" cmp -s "$server/app/tolvik.en.po" "$work/languages/tolvik.en.po"
  e2e_check "https: default catalogue stored" cmp -s "$server/app/tolvik.po" "$work/languages/tolvik.po"
  e2e_check "https: tolvik.exe is the served launcher, byte for byte" cmp -s "$server/app/tolvik.exe" "$work/tolvik.exe"
  e2e_check "https: Version=1.6 written" grep -q $'^Version=1.6\r$' "$work/tolvik.ini"
  e2e_expect_launch "https: the new launcher started" "$work/launcher.log" 15 "started with: --lang en"
fi

work=$E2E_TMP/untrusted
make_case "$work" "https://127.0.0.1:$port"
start_updater "$work"
e2e_wait_updater 60 "untrusted"
e2e_equal "untrusted (no TlsTrustAnchors): no request reached the server" "" "$(e2e_requests)"
e2e_expect_launch "untrusted: the installed launcher starts at once" "$work/launcher.log" 15 "started with: --lang en"
e2e_unchanged "untrusted: nothing written" "$work.before" "$work" ./launcher.log

e2e_end
