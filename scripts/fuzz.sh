#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds
# (default 30). Any crash, leak or sanitizer report fails the run.
#
#   scripts/fuzz.sh [--keep] [SECONDS] [TARGET...]
#
# Every run starts from the corpus kept in the repository, fuzz/corpus/<target>/, and
# writes the new inputs it finds under build/fuzz/corpus/<target>/ only. With --keep the
# kept corpus is then replaced by the minimized union of both (libFuzzer -merge=1), so a
# long run's gains can be committed. Targets are named without their folder
# (fuzz_gif ...); none named means all.
set -euo pipefail
cd "$(dirname "$0")/.."
keep=0
if [[ ${1:-} == --keep ]]; then keep=1; shift; fi
seconds=${1:-30}
shift || true
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVIK_FUZZ=ON -DTOLVIK_TESTS=OFF -DTOLVIK_GUI=OFF >/dev/null
if (($#)); then
  cmake --build build/fuzz -j2 --target "$@"
  targets=("${@/#/build/fuzz/fuzz/}")
else
  cmake --build build/fuzz -j2
  targets=(build/fuzz/fuzz/fuzz_*)
fi
root=$PWD
for target in "${targets[@]}"; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  kept=$root/fuzz/corpus/$name
  found=$root/build/fuzz/corpus/$name
  log=$root/build/fuzz/$name.log
  mkdir -p "$kept" "$found"
  echo "== $name for ${seconds}s"
  # Work in a scratch folder: some targets write files, and a failing input lands there.
  scratch=$(mktemp -d)
  # The first folder receives new inputs; the kept corpus is only read.
  if ! (cd "$scratch" && "$root/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
          -print_final_stats=1 "$found" "$kept") >"$log" 2>&1; then
    cat "$log"
    echo "FAILED: $name; the input that failed is in $scratch"
    exit 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || tail -1 "$log"
  # The last status line carries the coverage reached: cov (edges) and ft (features).
  grep -E '#[0-9]+.*(pulse|DONE|NEW|REDUCE).*cov:' "$log" | tail -1 || true
  if ((keep)); then
    merged=$(mktemp -d)
    (cd "$scratch" && "$root/$target" -merge=1 -rss_limit_mb=2048 "$merged" "$kept" "$found") \
      >"$log.merge" 2>&1 || { cat "$log.merge"; echo "FAILED: merging $name"; exit 1; }
    rm -rf "$kept"
    mkdir -p "$kept"
    cp "$merged"/* "$kept"/ 2>/dev/null || true
    rm -rf "$merged"
    echo "   kept corpus: $(ls "$kept" | wc -l) files, $(du -sk "$kept" | cut -f1) KiB"
  fi
  rm -rf "$scratch"
done
