#!/usr/bin/env bash
# A signed release required (SignedRelease=required), the real Linux updater against
# nginx: the release document is written and signed by tools/make-release.sh; the
# version comes from it ("1E300" in the plain version document is ignored), and each file
# is installed only when it matches the document. An expired document, one signed by
# another publisher and an unsigned one start the old launcher at once, with no window
# and nothing written. A catalogue one byte short of its digest is not installed, nor is
# anything else of the release, and the version is not recorded. A release rolled out to
# 30 % (make-release.sh --rollout) is offered to bucket 29 and not to bucket 30 (the
# check tool agrees), and a missing state file gets a bucket. With two servers in
# ServerURL and the first one stopped, the update comes from the second.
# Usage: bash test_signed_release.sh <path to tolvik-updater> <build dir>
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
e2e_begin "$@"
demo_require_tools Xvfb xdotool import convert nginx curl openssl osslsigncode "$DEMO_MINGW_CXX" ||
  e2e_fatal "tools missing (scripts/setup-debian.sh installs them)"

PUBLISHER=$E2E_PUBLISHER
MAKE_RELEASE=$DEMO_REPO_ROOT/tools/make-release.sh

pki=$E2E_PKI
e2e_ca trusted
e2e_signer trusted publisher
e2e_signer trusted other "Other Publisher"
e2e_signed_launcher 1.6 publisher "$E2E_TMP/launcher-1.6-signed.exe"

server=$E2E_TMP/server
# What an attacker on the path would answer: a version that freezes every later update.
e2e_server_dir "$server" "1E300"
cp "$E2E_TMP/launcher-1.6-signed.exe" "$server/app/tolvik.exe"
e2e_nginx "$server"
url=$DEMO_NGINX_URL
e2e_xvfb

# release EXPIRES [SIGNER [make-release.sh options...]]: signs the server's current files.
release() {
  local expires=$1 signer=${2:-publisher}
  shift $(($# < 2 ? $# : 2))
  "$MAKE_RELEASE" --cert "$pki/$signer.pem" --key "$pki/$signer.key" --version 1.6 \
    --expires "$expires" "$@" "$server/app" >/dev/null || e2e_fatal "make-release.sh failed"
}
in_a_year=$(date -u -d '+1 year' +%Y-%m-%dT%H:%M:%SZ)

make_case() {
  e2e_make_folder "$1" 1.0 Deutsch
  demo_write_updater_ini "$1/tolvik-updater.ini" "$url" "$PUBLISHER" "$pki/trusted/ca.pem"
  printf 'SignedRelease=required\r\n' >>"$1/tolvik-updater.ini"
  cp "$1/tolvik.ini" "$1.tolvik.ini.before"
  cp "$1/tolvik.exe" "$1.tolvik.exe.before"
  cp "$1/languages/tolvik.po" "$1.tolvik.po.before"
  cp "$1/languages/tolvik.en.po" "$1.tolvik.en.po.before"
  : >"$DEMO_NGINX_ACCESS_LOG"
}
leftovers() { (cd "$1" && find . -name '*.download' -o -name '*.tmp' | LC_ALL=C sort | tr '\n' ' '); }

update_road() {  # NAME DIR: starts the updater, clicks Update, waits for its end
  e2e_click_update "$1" "$2" || return 1
  e2e_wait_updater 60 "$1"
}

# ---------------------------------------------------------------------------------------
demo_log "case: a matching signed release"
release "$in_a_year"
work=$E2E_TMP/matching
make_case "$work"
if update_road matching "$work"; then
  e2e_check "matching: tolvik.exe is the served launcher" cmp -s "$server/app/tolvik.exe" "$work/tolvik.exe"
  e2e_check "matching: English catalogue installed" cmp -s "$server/app/tolvik.en.po" "$work/languages/tolvik.en.po"
  e2e_check "matching: default catalogue installed" cmp -s "$server/app/tolvik.po" "$work/languages/tolvik.po"
  e2e_equal "matching: the version recorded is the document's" "Version=1.6" "$(grep -a '^Version=' "$work/tolvik.ini" | tr -d '\r')"
  e2e_equal "matching: requests (no plain version document)" \
    "/app/release.p7 /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" "$(e2e_requests)"
  e2e_equal "matching: no leftover files" "" "$(leftovers "$work")"
fi

# not_believed NAME: the document served now must be refused at start-up.
not_believed() {
  local name=$1 work=$E2E_TMP/$1
  demo_log "case: $name"
  make_case "$work"
  # An offered update would wait for a click: ending by itself proves no window was shown.
  e2e_start_updater "$work"
  e2e_wait_updater 30 "$name"
  e2e_expect_launch "$name: the old launcher started at once" "$work/recorder.log" 10 "<--lang><de>"
  e2e_check "$name: tolvik.ini unchanged" cmp -s "$work.tolvik.ini.before" "$work/tolvik.ini"
  e2e_check "$name: tolvik.exe unchanged" cmp -s "$work.tolvik.exe.before" "$work/tolvik.exe"
  e2e_equal "$name: only the release document was asked for" "/app/release.p7" "$(e2e_requests)"
}

# An old document replayed after its expiry: signed while valid, served after. openssl
# signs it directly, since make-release.sh refuses an expiry in the past.
sed 's/^Expires=.*/Expires=2020-01-01T00:00:00Z\r/' <(openssl cms -verify -noverify -inform DER -in "$server/app/release.p7" 2>/dev/null) |
  openssl cms -sign -binary -nodetach -outform DER -md sha256 -signer "$pki/publisher.pem" -inkey "$pki/publisher.key" \
    -out "$server/app/release.p7" || e2e_fatal "cannot sign the expired document"
not_believed expired
release "$in_a_year" other
not_believed other-publisher
openssl cms -verify -noverify -inform DER -in "$server/app/release.p7" -out "$E2E_TMP/content" 2>/dev/null
sed 's/^Version=.*/Version=1E300\r/' "$E2E_TMP/content" >"$server/app/release.p7"
not_believed unsigned

# ---------------------------------------------------------------------------------------
demo_log "case: a catalogue one byte short of the signed release"
release "$in_a_year"
cp "$server/app/tolvik.po" "$E2E_TMP/tolvik.po.full"
head -c -1 "$E2E_TMP/tolvik.po.full" >"$server/app/tolvik.po"
work=$E2E_TMP/short
make_case "$work"
if update_road short "$work"; then
  e2e_check "short: old tolvik.exe kept" cmp -s "$work.tolvik.exe.before" "$work/tolvik.exe"
  e2e_check "short: old English catalogue kept" cmp -s "$work.tolvik.en.po.before" "$work/languages/tolvik.en.po"
  e2e_check "short: the short catalogue was not installed" cmp -s "$work.tolvik.po.before" "$work/languages/tolvik.po"
  e2e_check "short: tolvik.ini unchanged (offered again)" cmp -s "$work.tolvik.ini.before" "$work/tolvik.ini"
  e2e_equal "short: no leftover files" "" "$(leftovers "$work")"
fi
cp "$E2E_TMP/tolvik.po.full" "$server/app/tolvik.po"

# ---------------------------------------------------------------------------------------
demo_log "case: a release rolled out to 30 %"
for bad in 0 101 abc; do
  if "$MAKE_RELEASE" --cert "$pki/publisher.pem" --key "$pki/publisher.key" --version 1.6 --expires "$in_a_year" \
    --rollout "$bad" "$server/app" >/dev/null 2>&1; then
    e2e_fail "make-release.sh accepted --rollout $bad"
  else
    e2e_pass "make-release.sh refuses --rollout $bad"
  fi
done
release "$in_a_year" publisher --rollout 30
e2e_equal "rollout: the signed content carries it" "Rollout=30" \
  "$(openssl cms -verify -noverify -inform DER -in "$server/app/release.p7" 2>/dev/null | grep -a '^Rollout=' | tr -d '\r')"
work=$E2E_TMP/bucket-29
make_case "$work"
printf '[State]\r\nBucket=29\r\n' >"$work/tolvik-updater.state"
cp "$work/tolvik-updater.state" "$work.state.before"
if update_road bucket-29 "$work"; then
  e2e_check "bucket 29: the release was installed" cmp -s "$server/app/tolvik.exe" "$work/tolvik.exe"
  e2e_check "bucket 29: state file kept" cmp -s "$work.state.before" "$work/tolvik-updater.state"
fi
check_out=$(cd "$work" && "$E2E_BUILD/tolvik-updater-check" --signed-release "$url" 2>&1) || true
e2e_check "bucket 29: the check tool says it is in" grep -q "rollout 30%, this machine's bucket 29: in, offered" <<<"$check_out"
not_offered() {  # NAME: the launcher starts at once, the run log says why
  local work=$E2E_TMP/$1
  e2e_start_updater "$work"
  e2e_wait_updater 30 "$1"
  e2e_expect_launch "$1: the old launcher started at once" "$work/recorder.log" 10 "<--lang><de>"
  e2e_check "$1: tolvik.ini unchanged" cmp -s "$work.tolvik.ini.before" "$work/tolvik.ini"
  e2e_check "$1: tolvik.exe unchanged" cmp -s "$work.tolvik.exe.before" "$work/tolvik.exe"
}
work=$E2E_TMP/bucket-30
make_case "$work"
printf '[State]\r\nBucket=30\r\n' >"$work/tolvik-updater.state"
not_offered bucket-30
e2e_check "bucket 30: the run log says why" grep -q "rollout 30%: bucket 30 is not in, update not offered" "$work/tolvik-updater.log"
check_out=$(cd "$work" && "$E2E_BUILD/tolvik-updater-check" --signed-release "$url" 2>&1) || true
e2e_check "bucket 30: the check tool says it is out" grep -q "rollout 30%, this machine's bucket 30: not in, not offered" <<<"$check_out"
work=$E2E_TMP/no-bucket
make_case "$work"
check_out=$(cd "$work" && "$E2E_BUILD/tolvik-updater-check" --signed-release "$url" 2>&1) || true
e2e_check "no bucket: the check tool says none yet" grep -q "rollout 30%, this machine's bucket: none yet" <<<"$check_out"
e2e_start_updater "$work"
wid=$(demo_find_window "TOLVIK UPDATER" 10) || true
[[ -z $wid ]] || xdotool mousemove --window "$wid" 163 186 click 1  # Skip
e2e_wait_updater 30 no-bucket
bucket=$(grep -a '^Bucket=' "$work/tolvik-updater.state" 2>/dev/null | tr -d '\r' | cut -d= -f2)
if [[ $bucket =~ ^[0-9]{1,2}$ ]]; then
  e2e_pass "no bucket: one was drawn and stored ($bucket)"
  offered=no
  [[ -n ${wid:-} ]] && offered=yes
  e2e_equal "no bucket: offered exactly when the bucket is below 30" "$( ((bucket < 30)) && echo yes || echo no)" "$offered"
else
  e2e_fail "no bucket: tolvik-updater.state holds no bucket: $(cat "$work/tolvik-updater.state" 2>&1)"
fi

# ---------------------------------------------------------------------------------------
demo_log "case: two servers, the first one stopped"
release "$in_a_year"
e2e_stopped_server
work=$E2E_TMP/fallback
make_case "$work"
demo_write_updater_ini "$work/tolvik-updater.ini" "$E2E_STOPPED_URL $url" "$PUBLISHER" "$pki/trusted/ca.pem"
printf 'SignedRelease=required\r\n' >>"$work/tolvik-updater.ini"
if update_road fallback "$work"; then
  e2e_check "fallback: tolvik.exe is the served launcher" cmp -s "$server/app/tolvik.exe" "$work/tolvik.exe"
  e2e_equal "fallback: the version recorded" "Version=1.6" "$(grep -a '^Version=' "$work/tolvik.ini" | tr -d '\r')"
  e2e_equal "fallback: everything came from the second server" \
    "/app/release.p7 /app/tolvik.exe /app/tolvik.en.po /app/tolvik.po" "$(e2e_requests)"
  e2e_check "fallback: the run log names the refused first server" grep -q "${E2E_STOPPED_URL#http://}" "$work/tolvik-updater.log"
fi

e2e_end
