#!/usr/bin/env bash
# The real Linux updater against nginx serving HTTPS only, with a certificate from a
# throw-away CA given through TlsTrustAnchors: the version document and the three
# downloads go over TLS, Update installs the signed launcher and both catalogues and
# records the version. Without the CA the server is not trusted: no request reaches it,
# nothing is written, the installed launcher starts at once (no fallback to HTTP).
# Usage: bash test_update_https.sh <path to tolvik-updater> <build dir>
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools Xvfb xdotool import nginx curl openssl osslsigncode "$DEMO_MINGW_CXX" ||
  e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"

PUBLISHER=$E2E_PUBLISHER

# --- fixtures: a code-signing CA and a TLS CA, apart as a publisher's would be.
pki=$E2E_PKI
e2e_ca signing
e2e_ca tls "Tolvik Demo TLS Root CA"
e2e_signer signing publisher
demo_make_tls_server "$pki/tls" "$pki/server" "DNS:localhost,IP:127.0.0.1" || e2e_fatal "no server certificate"
e2e_signed_launcher 1.6 publisher "$E2E_TMP/launcher-1.6-signed.exe"

server=$E2E_TMP/server
e2e_server_dir "$server" $'1.60\n'
cp "$E2E_TMP/launcher-1.6-signed.exe" "$server/app/tolvik.exe"
e2e_nginx "$server" 0 "$pki/server.pem" "$pki/server.key"
port=$DEMO_NGINX_PORT
e2e_xvfb

# The new launcher is a Windows program: Linux starts it only through binfmt_misc.
e2e_wine_launcher "$E2E_TMP/launcher-1.6.exe"

# make_case DIR URL [TLS_TRUST_ANCHORS]: installed version 1.0, language Deutsch.
make_case() {
  e2e_make_folder "$1" 1.0 Deutsch
  if (($# > 2)); then
    demo_write_updater_ini "$1/tolvik-updater.ini" "$2" "$PUBLISHER" "$pki/signing/ca.pem" "$3"
  else
    demo_write_updater_ini "$1/tolvik-updater.ini" "$2" "$PUBLISHER" "$pki/signing/ca.pem"
  fi
  cp "$1/tolvik.ini" "$1.tolvik.ini.before"
  e2e_snapshot "$1" >"$1.before"
  : >"$DEMO_NGINX_ACCESS_LOG"
}

# ---------------------------------------------------------------------------------------
demo_log "case 1: the whole update over https://localhost:$port, the CA given through TlsTrustAnchors"
work=$E2E_TMP/https
make_case "$work" "https://localhost:$port" "$pki/tls/ca.pem"
xdotool mousemove 0 0
e2e_start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 20) || true
if [[ -z $wid ]]; then
  e2e_fail "https: the window did not appear within 20 s (the version document was not read)"
  e2e_wait_updater 5 "https"
else
  shot=$(e2e_wait_px https-offer "$wid" 53 90 "#2ECC71" 0 10)
  e2e_expect_px "https: the update is offered" "$shot" 53 90 "#2ECC71"
  xdotool mousemove --window "$wid" 163 106 click 1
  e2e_wait_updater 60 "https"
  e2e_check "https: tolvik.exe is the served launcher, byte for byte" cmp -s "$server/app/tolvik.exe" "$work/tolvik.exe"
  e2e_check "https: English catalogue stored" cmp -s "$server/app/tolvik.en.po" "$work/languages/tolvik.en.po"
  e2e_check "https: default catalogue stored" cmp -s "$server/app/tolvik.po" "$work/languages/tolvik.po"
  sed 's/^Version=1\.0\r$/Version=1.6\r/' "$work.tolvik.ini.before" >"$work.tolvik.ini.expected"
  e2e_check "https: Version=1.6 written, the rest of tolvik.ini kept" cmp -s "$work.tolvik.ini.expected" "$work/tolvik.ini"
  e2e_equal "https: requests, one after the other" \
    "/app/update.ini /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" "$(e2e_requests)"
  # The last field of each log line is the TLS version of the request's connection.
  e2e_equal "https: every request inside TLS 1.2 or 1.3, answered 200" "4" \
    "$(awk '$9 == 200 && ($NF == "TLSv1.3" || $NF == "TLSv1.2")' "$DEMO_NGINX_ACCESS_LOG" | wc -l | tr -d ' ')"
  demo_log "TLS versions seen by nginx: $(awk '{ print $NF }' "$DEMO_NGINX_ACCESS_LOG" | sort | uniq -c | tr '\n' ' ')"
  if ((E2E_LAUNCHER_RUNS)); then
    e2e_expect_launch "https: the new launcher's arguments" "$work/launcher.log" 90 "started with: --lang de"
  else
    e2e_skip_case "https: the start of the new launcher: $E2E_LAUNCHER_WHY"
  fi
fi

# ---------------------------------------------------------------------------------------
demo_log "case 2: the same server without TlsTrustAnchors: not trusted, nothing fetched"
work=$E2E_TMP/untrusted
make_case "$work" "https://127.0.0.1:$port"
e2e_start_updater "$work"
e2e_wait_updater 30 "untrusted"
e2e_expect_launch "untrusted: the installed launcher starts at once" "$work/recorder.log" 10 "<--lang><de>"
e2e_equal "untrusted: no request reached the server" "" "$(e2e_requests)"
e2e_unchanged "untrusted: nothing written" "$work.before" "$work" ./recorder.log

# ---------------------------------------------------------------------------------------
# OpenSSL is a module beside the executable (tolvik-crypto.so): without it no TLS session
# can be made, so a trusted server offering a newer version is not reached at all and the
# installed launcher starts as it is.
demo_log "case 3: the executable without its OpenSSL module"
mkdir -p "$E2E_TMP/no-crypto"
cp "$E2E_UPDATER" "$(dirname "$E2E_UPDATER")/tolvik-gtk.so" "$E2E_TMP/no-crypto/"
full_updater=$E2E_UPDATER
E2E_UPDATER=$E2E_TMP/no-crypto/$(basename "$full_updater")
work=$E2E_TMP/no-crypto-case
make_case "$work" "https://localhost:$port" "$pki/tls/ca.pem"
e2e_start_updater "$work"
e2e_wait_updater 30 "no OpenSSL module"
e2e_expect_launch "no OpenSSL module: the installed launcher starts" "$work/recorder.log" 10 "<--lang><de>"
e2e_equal "no OpenSSL module: no request reached the server" "" "$(e2e_requests)"
e2e_unchanged "no OpenSSL module: nothing written" "$work.before" "$work" ./recorder.log
E2E_UPDATER=$full_updater

e2e_end
