// Signed release documents, made at test time with `openssl cms` under a throw-away PKI,
// against the verifier that shares its rules with the launcher's signature check. With
// TOLVIK_SIGNED_DOCUMENTS_OUT set, the documents and their expected verdicts are also
// written there for the Windows verifier (signed_document_win32_test.cpp).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/pki.h"
#include "trust/signature.h"

namespace tolvik {
namespace {

using test::Credential;
using test::LeafOptions;

// The name the signing leaf carries and every verify call expects; the "another publisher" case
// differs from it only by this name.
constexpr char kPublisher[] = "Tolvik Games";
// The signed payload; the tampered case finds its "1.6" token inside the embedded DER and edits
// it, so the token must appear in the content.
const std::string kContent = "[Release]\r\nVersion=1.6\r\nExpires=2027-03-01T00:00:00Z\r\n";

// Members initialise in declaration order: `pki` first, then a root, a code-signing leaf under it,
// a PEM anchor file holding only that root, and the content file, all inside the throw-away PKI's
// folder.
struct Pki {
  test::TestPki pki;
  Credential root = pki.MakeRootCa("Release Test Root");
  Credential signer = pki.MakeLeaf(root, LeafOptions{kPublisher});
  std::string anchors = pki.Bundle("anchors.pem", {root});
  // Runs once at construction, so every document this object signs covers the same bytes.
  std::string content = [this] {
    test::WriteAll(pki.Path("content.txt"), kContent);
    return pki.Path("content.txt");
  }();

  // `openssl cms -sign` as the publisher runs it; `extra` adds or replaces options.
  std::string Sign(const std::vector<Credential>& signers, const std::vector<std::string>& extra = {}) {
    // A fresh file per call (doc0.p7, doc1.p7, …), so earlier documents are not overwritten before
    // they are read back.
    const std::string out = pki.Path("doc" + std::to_string(count++) + ".p7");
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", content, "-out", out};
    // "-detached" is never passed on (see the filter below); leaving out -nodetach is what makes
    // openssl produce a detached signature.
    bool detached = false;
    for (const std::string& e : extra) detached = detached || e == "-detached";
    if (!detached) argv.push_back("-nodetach");
    // SHA-256 is added only when the caller gives no -md of its own, so {"-md", "sha1"} replaces
    // it rather than adding a second -md.
    bool md = false;
    for (const std::string& e : extra) md = md || e == "-md";
    if (!md) argv.insert(argv.end(), {"-md", "sha256"});
    for (const std::string& e : extra)
      if (e != "-detached") argv.push_back(e);
    // Each credential adds its own -signer/-inkey pair; two entries give one document with two
    // signers.
    for (const Credential& c : signers) argv.insert(argv.end(), {"-signer", c.cert, "-inkey", c.key});
    test::RunTool(argv);
    // The DER bytes, compared as a string by the verifier.
    return test::ReadAll(out);
  }
  int count = 0;
};

TEST(SignedDocumentTest, Verdicts) {
  Pki p;
  LeafOptions other_options{"Other Games"};
  const Credential other = p.pki.MakeLeaf(p.root, other_options);
  LeafOptions self_options{kPublisher};
  const Credential self_signed = p.pki.MakeSelfSigned(self_options);
  LeafOptions tls_options{kPublisher};
  tls_options.usage = test::CertUsage::kServerAuth;
  const Credential tls = p.pki.MakeLeaf(p.root, tls_options);
  LeafOptions expired_options{kPublisher};
  expired_options.expired = true;
  const Credential expired = p.pki.MakeLeaf(p.root, expired_options);
  const std::string valid = p.Sign({p.signer});
  std::string tampered = valid;
  // In the embedded content, the '6' of "1.6" becomes '7' while the signed digest stays, giving a
  // digest mismatch.
  tampered[tampered.find("1.6") + 2] = '7';

  struct Case {
    const char* what;
    std::string der;
    // A prefix of the expected reason; the verifier may append detail after it.
    const char* reason;  // empty: accepted
  } cases[] = {
      {"valid", valid, ""},
      {"another publisher", p.Sign({other}), "publisher mismatch: signed by \"Other Games\""},
      {"self-signed with the publisher's name", p.Sign({self_signed}), "untrusted certificate"},
      {"not for code signing", p.Sign({tls}), "signer certificate is not for code signing"},
      {"expired signer", p.Sign({expired}), "untrusted certificate: certificate has expired"},
      {"content changed", tampered, "bad signature: message digest mismatch"},
      {"SHA-1", p.Sign({p.signer}, {"-md", "sha1"}), "weak digest algorithm"},
      {"two signers", p.Sign({p.signer, other}), "bad signature: not exactly one signer"},
      {"content not inside", p.Sign({p.signer}, {"-detached"}), "bad signature"},
      {"not DER", kContent, "bad signature"},
      {"empty", "", "bad signature"},
      {"truncated", valid.substr(0, valid.size() - 10), "bad signature"},
  };
  // The same documents, for the Windows verifier under Wine (signature_corpus_wine.sh).
  if (const char* out = std::getenv("TOLVIK_SIGNED_DOCUMENTS_OUT"); out && *out) {
    // Writes anchors.pem, each document as documentN.p7 in case order, and one manifest line per
    // case as "name<TAB>reason<TAB>what"; an accepted case leaves the reason field empty.
    std::filesystem::create_directories(out);
    std::filesystem::copy_file(p.anchors, std::string(out) + "/anchors.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::string manifest;
    int n = 0;
    for (const Case& c : cases) {
      const std::string name = "document" + std::to_string(n++) + ".p7";
      test::WriteAll(std::string(out) + "/" + name, c.der);
      manifest += name + "\t" + c.reason + "\t" + c.what + "\n";
    }
    test::WriteAll(std::string(out) + "/manifest.tsv", manifest);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const trust::SignedDocumentCheck check = trust::VerifySignedDocument(c.der, kPublisher, p.anchors);
    // An empty reason marks the one case that must be accepted.
    if (c.reason[0] == '\0') {
      EXPECT_TRUE(check.accepted) << check.reason;
      EXPECT_EQ(check.content, kContent);
      EXPECT_EQ(check.signer, kPublisher);
    } else {
      EXPECT_FALSE(check.accepted);
      // Only the prefix is compared, so "bad signature" matches any "bad signature: …" detail.
      EXPECT_EQ(check.reason.substr(0, std::string(c.reason).size()), c.reason) << check.reason;
      // A rejected document must hand back no content at all.
      EXPECT_EQ(check.content, "");
    }
  }
  // No publisher configured, or a root nobody pinned: nothing is believed.
  EXPECT_FALSE(trust::VerifySignedDocument(valid, "", p.anchors).accepted);
  // A second, unrelated PKI: its root is the only anchor, and the valid document's chain does not
  // lead to it.
  test::TestPki elsewhere;
  const Credential foreign_root = elsewhere.MakeRootCa("Foreign Root");
  EXPECT_FALSE(trust::VerifySignedDocument(valid, kPublisher, elsewhere.Bundle("a.pem", {foreign_root})).accepted);
}

}  // namespace
}  // namespace tolvik
