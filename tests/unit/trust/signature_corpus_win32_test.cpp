// The Windows verifier against the differential corpus the Linux tests make
// (signature_corpus_posix_test.cpp). TOLVIK_SIGNATURE_CORPUS names the corpus folder;
// tests/unit/trust/signature_corpus_wine.sh makes it and runs this under Wine.

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os.h"
#include "support/signature_corpus.h"
#include "support/temp_dir.h"
#include "trust/signature.h"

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
    const trust::SignatureCheck ours = test::JudgeRow(folder, r);
    EXPECT_EQ(ours.accepted ? 'A' : 'R', r.windows_verdict) << "reason: " << ours.reason;
    if (!ours.accepted && r.windows_verdict == 'R') {
      EXPECT_NE(ours.reason.find(r.reason), std::string::npos) << "reason: " << ours.reason;
    }
    std::printf("%s | %s | %s\n", r.file.c_str(), r.anchors.c_str(), ours.accepted ? "A" : ("R: " + ours.reason).c_str());
    // Without the pin the system's roots decide, and they do not hold the test's roots:
    // whatever Wine's WinVerifyTrust says, the chain check must refuse.
    if (r.windows_verdict == 'A') {
      const trust::SignatureCheck unpinned = test::JudgeRow(folder, r, false);
      EXPECT_FALSE(unpinned.accepted) << "accepted without the pin";
      EXPECT_NE(unpinned.reason.find("untrusted certificate"), std::string::npos) << "reason: " << unpinned.reason;
    }
  }
}

// The default path, without TrustAnchors: the system's trusted roots decide. The corpus
// root is added to the machine's "Root" store first, as an administrator would add it, so
// this runs only in a throw-away Wine prefix: signature_corpus_wine.sh makes one and
// names the corpus in TOLVIK_SYSTEM_ROOT_CORPUS. The stranger's root is not added.
TEST(SignatureCorpus, SystemRootsDecideWithoutAPin) {
  const char* dir = std::getenv("TOLVIK_SYSTEM_ROOT_CORPUS");
  if (!dir || !*dir) GTEST_SKIP() << "TOLVIK_SYSTEM_ROOT_CORPUS is not set (signature_corpus_wine.sh sets it)";
  const std::string folder(dir);
  {
    const std::string pem = test::ReadAll(folder + "/root.pem");
    DWORD size = 0;
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                       nullptr, nullptr));
    std::string der(size, '\0');
    ASSERT_TRUE(::CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER,
                                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr));
    HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    ASSERT_NE(store, nullptr);
    const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                          reinterpret_cast<const BYTE*>(der.data()), size,
                                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    ::CertCloseStore(store, 0);
    ASSERT_TRUE(added) << "the corpus root could not be added to the machine's Root store";
  }
  struct Case {
    const char* file;
    bool accepted;
    const char* reason;
  } const cases[] = {
      {"valid.exe", true, ""},
      {"intermediate.exe", true, ""},
      {"expired-ts.exe", true, ""},
      {"foreign-root.exe", false, "untrusted certificate"},
      {"self-signed.exe", false, "untrusted certificate"},
      {"expired.exe", false, "expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const trust::SignatureCheck r = trust::VerifySignedExecutable(folder + "/" + c.file, "Tolvik Games", "", "");
    std::printf("%s | system roots | %s\n", c.file, r.accepted ? "A" : ("R: " + r.reason).c_str());
    EXPECT_EQ(r.accepted, c.accepted) << "reason: " << r.reason;
    if (!c.accepted) EXPECT_NE(r.reason.find(c.reason), std::string::npos) << "reason: " << r.reason;
  }
}

}  // namespace
}  // namespace tolvik
