#!/usr/bin/env bash
# tolvik-updater-check, the publisher's check of an update server, against nginx: a
# correct server (exit 0), a wrong publisher, a missing catalogue and an HTML page as the
# version document (exit 1, each with the line that says why), and bad command lines
# (exit 2). The Windows build of the tool runs under Wine in test_windows_wine.sh.
# Usage: bash test_check_tool.sh <path to tolvik-updater> <build dir>
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools nginx curl openssl osslsigncode "$DEMO_MINGW_CXX" ||
  e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"
check_tool=$E2E_BUILD/tolvik-updater-check
if [[ ! -x $check_tool ]]; then
  cmake --build "$E2E_BUILD" --target tolvik-updater-check -j2 >"$E2E_ARTIFACTS/build.log" 2>&1 ||
    e2e_fatal "cannot build tolvik-updater-check (see $E2E_ARTIFACTS/build.log)"
fi

PUBLISHER=$E2E_PUBLISHER
pki=$E2E_PKI
e2e_ca root
e2e_signer root publisher
e2e_signed_launcher 1.6 publisher "$E2E_TMP/launcher-signed.exe"

server=$E2E_TMP/server
e2e_server_dir "$server" $'1.6\r\n'
cp "$E2E_TMP/launcher-signed.exe" "$server/app/tolvik.exe"
e2e_nginx "$server"
url=$DEMO_NGINX_URL
exe_size=$(stat -c %s "$server/app/tolvik.exe")

# The settings file a publisher would ship; the tool runs in a folder of its own, so the
# working directory holds no tolvik-updater.ini unless a case puts one there.
work=$E2E_TMP/work
mkdir -p "$work"
demo_write_updater_ini "$E2E_TMP/shipped.ini" "http://127.0.0.1:1" "$PUBLISHER" "$pki/root/ca.pem"

# run_check NAME EXPECTED_EXIT ARGS...: runs the tool, keeps its output in OUT and the
# artifacts, and checks the exit code.
run_check() {
  local name=$1 want=$2 rc=0
  shift 2
  OUT=$(cd "$work" && "$check_tool" "$@" 2>&1) || rc=$?
  printf '$ tolvik-updater-check %s\n%s\n(exit %d)\n' "$*" "$OUT" "$rc" >"$E2E_ARTIFACTS/$name.txt"
  demo_log "$name: exit $rc"
  sed 's/^/    /' <<<"$OUT" >&2
  e2e_equal "$name: exit code" "$want" "$rc"
}
# has NAME LINE: the output holds this exact line.
has() { e2e_check "$1: prints [$2]" grep -qxF -- "$2" <<<"$OUT"; }

# ---------------------------------------------------------------------------------------
run_check correct 0 --settings "$E2E_TMP/shipped.ini" "$url/"
has correct "GET $url/app/update.ini: HTTP/1.1 200 OK, 5 bytes"
has correct '  version document "1.6\r\n" parses to 1.6'
has correct "GET $url/app/tolvik.exe: HTTP/1.1 200 OK, $exe_size bytes"
has correct "  signature accepted: signer \"$PUBLISHER\", expected publisher \"$PUBLISHER\""
has correct "GET $url/app/tolvik.en.po: HTTP/1.1 200 OK, $(stat -c %s "$server/app/tolvik.en.po") bytes"
has correct "GET $url/app/tolvik.po: HTTP/1.1 200 OK, $(stat -c %s "$server/app/tolvik.po") bytes"
has correct "OK: an update to version 1.6 from this server would be installed completely"
# The chain it saw, up to the pinned root, and that root as the TrustAnchors suggestion.
has correct "  certificate chain, signer first:"
has correct "    \"O=Tolvik Demo, CN=$PUBLISHER\""
has correct "    \"O=Tolvik Demo, CN=Tolvik Demo Root CA\""
has correct "  TrustAnchors suggestion (the last certificate above), a PEM file:"
e2e_check "correct: the suggestion is the root's PEM" grep -qF -- "$(sed -n 2p "$pki/root/ca.pem")" <<<"$OUT"
e2e_equal "correct: requests as the updater makes them" \
  "/app/update.ini /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" "$(e2e_requests)"
e2e_equal "correct: nothing left in the working folder" "" "$(ls -A "$work")"

# The option overrides the settings file's Publisher.
run_check wrong-publisher 1 --settings "$E2E_TMP/shipped.ini" --publisher "Example Games s.r.o." "$url"
e2e_check "wrong-publisher: the verdict names signer, expected publisher and reason" \
  grep -q "^  signature refused: signer \"$PUBLISHER\", expected publisher \"Example Games s.r.o.\": ." <<<"$OUT"
has wrong-publisher "  FAIL: the launcher is refused: players keep their launcher and are offered the update again at every start"

# The working folder's tolvik-updater.ini is read as the updater reads it.
cp "$E2E_TMP/shipped.ini" "$work/tolvik-updater.ini"
mv "$server/app/tolvik.po" "$E2E_TMP/tolvik.po"
run_check missing-catalogue 1 "$url"
e2e_check "missing-catalogue: the 404 with its size" \
  grep -qE "^GET $url/app/tolvik.po: HTTP/1.1 404 Not Found, [0-9]+ bytes, failed \(status is not 200\)$" <<<"$OUT"
has missing-catalogue "  FAIL: /app/tolvik.po cannot be downloaded: the catalogue is not updated and players are offered the update again at every start"
has missing-catalogue "  signature accepted: signer \"$PUBLISHER\", expected publisher \"$PUBLISHER\""
mv "$E2E_TMP/tolvik.po" "$server/app/tolvik.po"
rm "$work/tolvik-updater.ini"

# No Publisher and no TrustAnchors yet, as a publisher starts: the signer is still named,
# the chain shown as far as the file carries it, and the missing root named.
printf '[Updater]\r\nServerURL=http://127.0.0.1:1\r\n' >"$E2E_TMP/bare.ini"
run_check no-publisher 1 --settings "$E2E_TMP/bare.ini" "$url"
e2e_check "no-publisher: the signer is named" \
  grep -q "^  signature refused: signer \"$PUBLISHER\", expected publisher \"\": " <<<"$OUT"
has no-publisher "    \"O=Tolvik Demo, CN=$PUBLISHER\""
has no-publisher "    \"(not in the file) O=Tolvik Demo, CN=Tolvik Demo Root CA\""
has no-publisher "  TrustAnchors: the certificate of the last name above, from its authority"

# A catalogue past its 16 MiB bound: the tool refuses it exactly as the updater would.
cp "$server/app/tolvik.po" "$E2E_TMP/tolvik.po"
head -c $((17 * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$server/app/tolvik.po"
run_check oversized-catalogue 1 --settings "$E2E_TMP/shipped.ini" "$url"
e2e_check "oversized-catalogue: the response failed at the bound" \
  grep -qE "^GET $url/app/tolvik.po: HTTP/1.1 200 OK, [0-9]+ bytes, failed \(.*\)$" <<<"$OUT"
has oversized-catalogue "  FAIL: /app/tolvik.po cannot be downloaded: the catalogue is not updated and players are offered the update again at every start"
has oversized-catalogue "NOT OK: 1 problem(s); an update from this server would not be installed completely"
mv "$E2E_TMP/tolvik.po" "$server/app/tolvik.po"

printf '<html><body><h1>Welcome to nginx!</h1></body></html>\n' >"$server/app/update.ini"
run_check html-version-document 1 --settings "$E2E_TMP/shipped.ini" "$url"
has html-version-document '  FAIL: players see the error report: "<html><body><h1>Welcome to nginx!</h1></body></html>\n" is an invalid float'
printf '1.6\r\n' >"$server/app/update.ini"

# A signed release: the document is verified instead of the version document, and each
# file compared with it; a catalogue changed after signing is named.
"$DEMO_REPO_ROOT/tools/make-release.sh" --cert "$pki/publisher.pem" --key "$pki/publisher.key" --version 1.6 \
  --expires "$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)" "$server/app" >/dev/null || e2e_fatal "make-release.sh failed"
run_check signed-release 0 --settings "$E2E_TMP/shipped.ini" --signed-release "$url"
has signed-release "  release document accepted: signer \"$PUBLISHER\", expected publisher \"$PUBLISHER\", version \"1.6\" parses to 1.6"
has signed-release "OK: an update to version 1.6 from this server would be installed completely"
e2e_equal "signed-release: requests" "/app/release.p7 /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" \
  "$(demo_nginx_paths | tail -n 4 | tr '\n' ' ' | sed 's/ $//')"
cp "$server/app/tolvik.po" "$E2E_TMP/tolvik.po.signed"
printf 'msgid "extra"\n' >>"$server/app/tolvik.po"
run_check signed-release-changed 1 --settings "$E2E_TMP/shipped.ini" --signed-release "$url"
has signed-release-changed "  FAIL: tolvik.po is not the file the release document names: players are offered the update again at every start"
mv "$E2E_TMP/tolvik.po.signed" "$server/app/tolvik.po"

run_check no-server 1 --settings "$E2E_TMP/shipped.ini" "http://127.0.0.1:1"
has no-server "GET http://127.0.0.1:1/app/update.ini: failed (cannot connect)"
has no-server '  FAIL: no version document: the updater reads "0" and players are never offered an update'

# ---------------------------------------------------------------------------------------
: >"$DEMO_NGINX_ACCESS_LOG"
run_check no-url 2
e2e_check "no-url: says what is missing" grep -q "the server's base URL is missing" <<<"$OUT"
e2e_check "no-url: shows the usage" grep -q "^usage: tolvik-updater-check" <<<"$OUT"
run_check unknown-option 2 --publsher X "$url"
run_check missing-value 2 "$url" --publisher
run_check missing-settings 2 --settings "$E2E_TMP/none.ini" "$url"
e2e_equal "bad command lines: no request made" "" "$(demo_nginx_paths)"

e2e_end
