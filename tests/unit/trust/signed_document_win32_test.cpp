// The Windows verifier of signed release documents against the documents the Linux test
// makes (signed_document_posix_test.cpp). TOLVIK_SIGNED_DOCUMENTS names their folder;
// signature_corpus_wine.sh makes it and runs this under Wine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/os.h"
#include "support/temp_dir.h"
#include "trust/signature.h"

namespace tolvik {
namespace {

TEST(SignedDocumentTest, WindowsVerdicts) {
  const char* dir = std::getenv("TOLVIK_SIGNED_DOCUMENTS");
  if (!dir || !*dir) GTEST_SKIP() << "TOLVIK_SIGNED_DOCUMENTS is not set (signature_corpus_wine.sh sets it)";
  const std::string folder(dir);
  std::istringstream manifest(test::ReadAll(folder + "/manifest.tsv"));
  int rows = 0;
  for (std::string line; std::getline(manifest, line); ++rows) {
    std::istringstream fields(line);
    std::string file, reason, what;
    std::getline(fields, file, '\t');
    std::getline(fields, reason, '\t');
    std::getline(fields, what);
    SCOPED_TRACE(file + ": " + what);
    const trust::SignedDocumentCheck check =
        trust::VerifySignedDocument(test::ReadAll(folder + "/" + file), "Tolvik Games", folder + "/anchors.pem");
    std::printf("%s | %s | %s\n", file.c_str(), what.c_str(), check.accepted ? "A" : ("R: " + check.reason).c_str());
    EXPECT_EQ(check.accepted, reason.empty()) << check.reason;
    // The kind of rejection must agree; the chain's own wording is the platform's.
    const std::string kind = reason.substr(0, reason.find(':'));
    if (!reason.empty()) EXPECT_EQ(check.reason.substr(0, kind.size()), kind);
  }
  EXPECT_GT(rows, 0);
}

}  // namespace
}  // namespace tolvik
