#!/usr/bin/env bash
# Makes the differential signature corpus and the signed release documents with the Linux
# unit test binary, then has the Windows unit test binary judge the same files under Wine,
# pinned and, in a prefix of its own whose machine Root store holds the corpus root, not.
# Usage: signature_corpus_wine.sh <Linux tolvik_unit_tests> <Windows tolvik_unit_tests.exe>
# Skipped (77) when the Linux binary or Wine is missing.
set -euo pipefail
linux=$1 windows=$2
[[ -x $linux ]] || { echo "no Linux test binary at $linux: build the Linux tree first"; exit 77; }
command -v wine >/dev/null || { echo "Wine is missing (scripts/setup-debian.sh installs it)"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# The Linux run also compares its own and osslsigncode's verdicts; its failures are the
# Linux test's to report. Here only the corpus is needed.
TOLVIK_SIGNATURE_CORPUS_OUT=$dir "$linux" --gtest_filter=SignatureCorpus.LinuxAndReferenceVerdicts >"$dir.linux.log" 2>&1 ||
  echo "note: the Linux verdicts differ from the table (see the Linux unit test)"
rm -f "$dir.linux.log"
[[ -f $dir/manifest.tsv ]] || { echo "the Linux test binary made no corpus"; exit 1; }
TOLVIK_SIGNATURE_CORPUS=$dir wine "$windows" --gtest_filter=SignatureCorpus.WindowsVerdicts
# Without a pin the system's roots decide: the corpus root goes into the machine's Root
# store of a throw-away prefix, never into the prefix the other tests share.
(
  export WINEPREFIX=$dir/prefix
  TOLVIK_SYSTEM_ROOT_CORPUS=$dir wine "$windows" --gtest_filter=SignatureCorpus.SystemRootsDecideWithoutAPin
  wineserver -k || true
)
# Signed release documents: the same rules, judged by both builds.
TOLVIK_SIGNED_DOCUMENTS_OUT=$dir/documents "$linux" --gtest_filter=SignedDocumentTest.Verdicts >/dev/null 2>&1 ||
  echo "note: the Linux verdicts on signed documents differ from the table (see the Linux unit test)"
[[ -f $dir/documents/manifest.tsv ]] || { echo "the Linux test binary made no signed documents"; exit 1; }
TOLVIK_SIGNED_DOCUMENTS=$dir/documents wine "$windows" --gtest_filter=SignedDocumentTest.WindowsVerdicts
