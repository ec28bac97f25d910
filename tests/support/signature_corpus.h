// The differential signature corpus: executables made at test time (see
// tests/unit/trust/signature_corpus_posix_test.cpp) and a manifest that states, per
// file, the verdict of our Linux verifier, of our Windows verifier (run under Wine), and of
// `osslsigncode verify` with the same trust anchor. The Linux test writes the corpus; the
// Windows test binary, run under Wine, judges the same folder.
//
// Used from a test's main thread; a malformed manifest throws std::runtime_error.
#pragma once

#include <string>
#include <vector>

#include "platform/os.h"
#include "trust/crypto.h"

namespace tolvik::test {

// 'A' accepted, 'R' rejected, '-' not judged by that verifier (the note says why).
struct CorpusRow {
  std::string file;       // name in the corpus folder
  std::string publisher;  // expected publisher handed to our verifiers
  std::string anchors;    // PEM file in the corpus folder: the pin, and osslsigncode's -CAfile
  char linux_verdict = 'R';
  char windows_verdict = 'R';
  char reference_verdict = 'R';
  std::string reason;  // part of our verifiers' rejection reason; empty when accepted
  std::string note;    // what the row shows; why a verdict differs
  std::string stamp_anchors;  // PEM file of time-stamp anchors; empty: as `anchors`
  // 'P': judged as the launcher (the kind of program counts); 'F': any signed file (real
  // files from other publishers, such as EFI binaries, whose signatures are the point).
  char kind = 'P';
};

constexpr char kCorpusManifest[] = "manifest.tsv";

// One tab-separated line per row, in the folder `dir`.
// The judgement of one row by our verifier on this build, with the folder's files.
trust::SignatureCheck JudgeRow(const std::string& dir, const CorpusRow& row, bool pinned = true);

void WriteCorpusManifest(const std::string& dir, const std::vector<CorpusRow>& rows);
std::vector<CorpusRow> ReadCorpusManifest(const std::string& dir);

}  // namespace tolvik::test
