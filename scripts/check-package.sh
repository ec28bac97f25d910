#!/usr/bin/env bash
# Checks the publisher's package made by "cpack -G ZIP" in the Windows build folder:
# every file is there, the updater is stripped and at most 1.5 MiB, both executables carry
# the project's version, the sample settings file names every key and sets none.
# Usage: scripts/check-package.sh <tolvik-updater-<version>-win64.zip>
set -euo pipefail
zip=${1:?usage: scripts/check-package.sh <zip>}
[[ -f $zip ]] || { echo "no package $zip" >&2; exit 1; }
top=$(basename "$zip" .zip)
listing=$(unzip -l "$zip")
echo "$listing"

failures=0
fail() { echo "package: FAILED: $*" >&2; failures=$((failures + 1)); }
for f in tolvik-updater.exe tolvik-updater-check.exe tolvik-updater.ini PUBLISHING.md README.md \
  licenses/mingw-w64-runtime-and-winpthreads.txt licenses/gcc-runtime-libraries.txt licenses/GPL-3.txt; do
  grep -qE " $top/$f\$" <<<"$listing" || fail "$f missing"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unzip -q "$zip" -d "$scratch"
exe=$scratch/$top/tolvik-updater.exe
size=$(stat -c %s "$exe")
echo "tolvik-updater.exe: $size bytes"
((size <= 1572864)) || fail "tolvik-updater.exe is $size bytes, above 1.5 MiB"
if x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_'; then fail "tolvik-updater.exe is not stripped"; fi
# Both executables carry the project's version in their version resources (UTF-16 strings).
version=$(sed -n 's/^project(tolvik_updater VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt").0
for f in tolvik-updater.exe tolvik-updater-check.exe; do
  got=$(strings -el "$scratch/$top/$f" | grep -A1 -x FileVersion | sed -n 2p)
  echo "$f: file version $got"
  [[ $got == "$version" ]] || fail "$f has file version \"$got\", not $version"
done
grep -q 'GCC RUNTIME LIBRARY EXCEPTION' "$scratch/$top/licenses/gcc-runtime-libraries.txt" ||
  fail "the GCC runtime licence lacks the runtime library exception"
grep -q 'winpthreads' "$scratch/$top/licenses/mingw-w64-runtime-and-winpthreads.txt" ||
  fail "the MinGW-w64 licence text does not cover winpthreads"
ini=$scratch/$top/tolvik-updater.ini
for key in ServerURL Publisher TrustAnchors TimeStampAnchors TlsTrustAnchors CheckTimeout SignedRelease; do
  grep -q "^;$key=" "$ini" || fail "the sample settings file lacks the commented key $key"
done
grep -qE '^[A-Za-z]+=' "$ini" && fail "the sample settings file sets a key: $(grep -E '^[A-Za-z]+=' "$ini" | head -n1)"
grep -q $'\r$' "$ini" || fail "the sample settings file has no Windows line ends"
((failures == 0)) || exit 1
echo "package: $zip is complete"
