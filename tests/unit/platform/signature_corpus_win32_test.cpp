// The Windows verifier against the differential corpus the Linux tests make
// (signature_corpus_posix_test.cpp). TOLVIK_SIGNATURE_CORPUS names the corpus folder;
// tests/unit/platform/signature_corpus_wine.sh makes it and runs this under Wine.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "support/signature_corpus.h"

namespace tolvik {
namespace {

TEST(SignatureCorpus, WindowsVerdicts) {
  const char* dir = std::getenv("TOLVIK_SIGNATURE_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "TOLVIK_SIGNATURE_CORPUS is not set (signature_corpus_wine.sh sets it)";
  std::vector<test::CorpusRow> rows;
  ASSERT_NO_THROW(rows = test::ReadCorpusManifest(dir));
  ASSERT_FALSE(rows.empty());
  for (const test::CorpusRow& r : rows) {
    if (r.windows_verdict == '-') continue;
    SCOPED_TRACE(r.file + " with " + r.anchors + ": " + r.note);
    const std::string folder(dir);
    const os::SignatureCheck ours = test::JudgeRow(folder, r);
    EXPECT_EQ(ours.accepted ? 'A' : 'R', r.windows_verdict) << "reason: " << ours.reason;
    if (!ours.accepted && r.windows_verdict == 'R') {
      EXPECT_NE(ours.reason.find(r.reason), std::string::npos) << "reason: " << ours.reason;
    }
    std::printf("%s | %s | %s\n", r.file.c_str(), r.anchors.c_str(), ours.accepted ? "A" : ("R: " + ours.reason).c_str());
    // Without the pin the system's roots decide, and they do not hold the test's roots:
    // whatever Wine's WinVerifyTrust says, the chain check must refuse.
    if (r.windows_verdict == 'A') {
      const os::SignatureCheck unpinned = test::JudgeRow(folder, r, false);
      EXPECT_FALSE(unpinned.accepted) << "accepted without the pin";
      EXPECT_NE(unpinned.reason.find("untrusted certificate"), std::string::npos) << "reason: " << unpinned.reason;
    }
  }
}

}  // namespace
}  // namespace tolvik
