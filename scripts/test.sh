#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build (unit, flow and end-to-end
# tests), the same tests under AddressSanitizer and ThreadSanitizer, a short fuzzing run
# of every parser of outside input, and the Windows cross-build whose unit tests run
# under Wine; then one short pass of the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-debian.sh

jobs=2
run_ctest() {  # build dir, ctest arguments...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure "$@")
}

echo "== Linux build"
cmake -S . -B build/linux -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/linux -j"$jobs"
run_ctest build/linux

echo "== Linux, AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/linux-asan -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_SANITIZE=ON -DTOLVIK_GUI=OFF >/dev/null
cmake --build build/linux-asan -j"$jobs"
run_ctest build/linux-asan -L 'unit|flow'

echo "== Linux, ThreadSanitizer"
cmake -S . -B build/linux-tsan -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_TSAN=ON -DTOLVIK_GUI=OFF >/dev/null
cmake --build build/linux-tsan -j"$jobs"
run_ctest build/linux-tsan -L 'unit|flow'

echo "== Fuzzing the parsers of outside input, 10 s each"
scripts/fuzz.sh 10

echo "== Windows cross-build, unit and kill-point tests under Wine"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$PWD/build/wineprefix"
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTOLVIK_TLS_SCENARIO_SERVER="$PWD/build/linux/tests/tls_scenario_server" >/dev/null
cmake --build build/windows -j"$jobs"
run_ctest build/windows -L 'unit|faults'

echo "== Windows package"
rm -f build/windows/tolvik-updater-*-win64.zip
(cd build/windows && cpack -G ZIP >/dev/null)
scripts/check-package.sh build/windows/tolvik-updater-*-win64.zip

echo "== Benchmarks, one short pass to keep them working (figures are not checked)"
bench/run.sh --quick --linux-build build/linux --windows-build build/windows

echo "All tests passed."
