#!/usr/bin/env bash
# Runs a Windows test executable under Wine with the HTTPS test scenarios served from the
# Linux side: starts tls_scenario_server, hands its description to the tests through
# TOLVIK_TLS_SCENARIOS, stops it afterwards.
# Usage: bash with_tls_scenarios.sh <tls_scenario_server> <test.exe> [test arguments...]
set -euo pipefail
server=$1
exe=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tls-scenarios.XXXXXX")
pid=""
cleanup() {
  exec 8>&- 2>/dev/null || true
  [[ -n $pid ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/stdin"
"$server" "$work/scenarios.txt" Z: <"$work/stdin" >"$work/server.log" 2>&1 &
pid=$!
exec 8>"$work/stdin"  # the server runs while this end is open
for _ in $(seq 600); do
  [[ -s $work/scenarios.txt ]] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
if [[ ! -s $work/scenarios.txt ]]; then
  echo "tls_scenario_server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
TOLVIK_TLS_SCENARIOS="Z:$work/scenarios.txt" wine "$exe" "$@"
