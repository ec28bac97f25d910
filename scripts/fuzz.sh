#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 30). Any crash, leak or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVIK_FUZZ=ON -DTOLVIK_TESTS=OFF -DTOLVIK_GUI=OFF >/dev/null
cmake --build build/fuzz -j2
for target in build/fuzz/fuzz/fuzz_*; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  corpus=build/fuzz/corpus/$name
  log=build/fuzz/$name.log
  mkdir -p "$corpus"
  echo "== $name for ${seconds}s"
  # Work in a scratch folder: some targets write files.
  scratch=$(mktemp -d)
  if ! (cd "$scratch" && "$OLDPWD/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
          "$OLDPWD/$corpus") >"$log" 2>&1; then
    cat "$log"
    echo "FAILED: $name; the input that failed is in $scratch"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || tail -1 "$log"
  rm -rf "$scratch"
done
