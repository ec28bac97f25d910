// The OpenSSL Authenticode verifier against executables signed at test time with
// osslsigncode under a throw-away PKI, and against files damaged on purpose.

#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/pki.h"
#include "support/pki_craft_posix.h"
#include "trust/signature.h"

namespace tolvik {
namespace {

using test::Credential;
using test::KeyType;
using test::SignOptions;
using Bytes = std::vector<std::uint8_t>;

// Every accepted case passes this name as the expected publisher. The cases with different case, a
// trailing blank and the O value show that the match is exact.
constexpr char kPublisher[] = "Tolvik Games";
// This is the CN of a second leaf under the same trusted root, so files signed with it can fail
// only on the publisher's name, never on trust.
constexpr char kOther[] = "Other Games";

// Keys, certificates and signed files shared by all cases; making them takes seconds.
struct Fixtures {
  // pki owns the folder that Path and Bundle write into. Every string field below is a path inside
  // it, so these paths are only usable while this object lives.
  test::TestPki pki;
  std::string anchors;        // the trusted root only
  std::string unsigned_pe;
  std::string valid;          // kPublisher, directly under the root
  std::string valid_pe32;
  std::string via_intermediate;
  std::string ecdsa;
  std::string sha384;
  std::string sha512;
  std::string org_only;       // subject O=kPublisher, no CN
  std::string other;          // kOther under the same root
  std::string untrusted_root;
  std::string expired;
  std::string expired_timestamped;  // empty when osslsigncode cannot time-stamp offline
  std::string no_code_signing;
  std::string server_auth;
  std::string sha1;
  std::string rsa1024;
  std::string leaf_as_ca;     // issued by a code-signing leaf, not by a CA
  std::string tls_intermediate;  // through an intermediate restricted to TLS servers
  std::string unmarked_root;     // under a root without basicConstraints
  std::string unmarked_anchors;  // the trusted root and that root
  std::string nested_wrong;   // outer kOther, nested kPublisher
  std::string nested_right;   // outer kPublisher, nested kOther
  std::string decoy_in_bag;   // signed by kOther, kPublisher's certificate added to the bag
  std::string decoy_timestamp;  // signed by kOther, time-stamped by a kPublisher certificate
  std::string expired_late_timestamp;  // expired signer, time stamp made now (after it expired)
  std::string foreign_timestamp;  // expired signer, time stamp by an authority under an untrusted root
  std::string intermediate_anchor;  // anchors file holding only the intermediate

  // The order of steps matters: the root comes before every leaf and intermediate, the sign lambda
  // falls back to unsigned_pe so that file must exist first, the nested files re-sign the finished
  // other and valid files, and every time stamp is added to an already signed file. A throw from
  // any helper leaves the constructor, and SetUpTestSuite catches it.
  Fixtures() {
    const Credential root = pki.MakeRootCa("Tolvik Test Root");
    anchors = pki.Bundle("anchors.pem", {root});
    const Credential intermediate = pki.MakeIntermediateCa(root, "Tolvik Test Intermediate");
    intermediate_anchor = pki.Bundle("intermediate-anchor.pem", {intermediate});
    // The stranger root is never put into an anchors bundle, so every chain ending at it must be
    // refused as untrusted.
    const Credential stranger = pki.MakeRootCa("Stranger Root", KeyType::kRsa2048);

    // This leaf also carries O=Tolvik Ltd. That is why the chain report shows "O=Tolvik Ltd,
    // CN=Tolvik Games", and why asking for "Tolvik Ltd" as the publisher is refused.
    const Credential publisher = pki.MakeLeaf(root, {.common_name = kPublisher, .organization = "Tolvik Ltd"});
    const Credential other_cred = pki.MakeLeaf(root, {.common_name = kOther});

    unsigned_pe = test::MakeMinimalPe(pki.Path("unsigned.exe"), {.payload = "launcher build 2"});
    // pe32_plus = false builds a 32-bit image; validly signing it is expected to end in "not for
    // AMD64".
    const std::string pe32 = test::MakeMinimalPe(pki.Path("unsigned32.exe"), {.pe32_plus = false});
    // An empty `in` means unsigned_pe is signed. The lambda returns whatever SignPe returns, which
    // the fields store as the file's path.
    auto sign = [&](const std::string& out, const Credential& by, const SignOptions& options = {},
                    const std::string& in = "") {
      return test::SignPe(in.empty() ? unsigned_pe : in, pki.Path(out), by, options);
    };

    valid = sign("valid.exe", publisher);
    valid_pe32 = sign("valid32.exe", publisher, {}, pe32);
    // The anchors hold only the root, so the intermediate has to travel inside the file through
    // .chain for the chain to close.
    via_intermediate = sign("intermediate.exe", pki.MakeLeaf(intermediate, {.common_name = kPublisher}),
                            {.chain = {intermediate}});
    ecdsa = sign("ecdsa.exe", pki.MakeLeaf(root, {.common_name = kPublisher, .key = KeyType::kEcP256}));
    sha384 = sign("sha384.exe", publisher, {.digest = "sha384"});
    sha512 = sign("sha512.exe", publisher, {.digest = "sha512"});
    // This leaf has no CN. Its accepted case expects the signer name to be taken from O instead.
    org_only = sign("org.exe", pki.MakeLeaf(root, {.organization = kPublisher}));
    other = sign("other.exe", other_cred);
    untrusted_root = sign("stranger.exe", pki.MakeLeaf(stranger, {.common_name = kPublisher}));
    const Credential expired_cred = pki.MakeLeaf(root, {.common_name = kPublisher, .expired = true});
    expired = sign("expired.exe", expired_cred);
    no_code_signing =
        sign("no-eku.exe", pki.MakeLeaf(root, {.common_name = kPublisher, .usage = test::CertUsage::kNone}));
    server_auth =
        sign("server.exe", pki.MakeLeaf(root, {.common_name = kPublisher, .usage = test::CertUsage::kServerAuth}));
    sha1 = sign("sha1.exe", publisher, {.digest = "sha1"});
    rsa1024 = sign("rsa1024.exe", pki.MakeLeaf(root, {.common_name = kPublisher, .key = KeyType::kRsa1024}));
    // This intermediate is limited to server authentication, and its case expects "issuer is not
    // for code".
    const Credential tls_ca = pki.MakeIntermediateCa(root, "TLS Only CA", test::CertUsage::kServerAuth);
    tls_intermediate = sign("tls-ca.exe", pki.MakeLeaf(tls_ca, {.common_name = kPublisher}), {.chain = {tls_ca}});
    // The root without basicConstraints is bundled next to the normal root, and its case expects
    // acceptance because it is pinned.
    const Credential unmarked = pki.MakeRootCa("Unmarked Root", KeyType::kRsa2048, test::RootKind::kNoBasicConstraints);
    unmarked_anchors = pki.Bundle("unmarked-anchors.pem", {root, unmarked});
    unmarked_root = sign("unmarked.exe", pki.MakeLeaf(unmarked, {.common_name = kPublisher}));
    // The issuer here is other_cred, a leaf. It is shipped in .chain so the refusal comes from its
    // not being a CA, not from a missing issuer.
    leaf_as_ca = sign("leaf-ca.exe", pki.MakeLeaf(other_cred, {.common_name = kPublisher}), {.chain = {other_cred}});
    // With nest, the new signature is added as a nested one to the input file's signature. The
    // outer signer therefore stays the one that signed the input: kOther here, kPublisher on the
    // next line.
    nested_wrong = sign("nested-wrong.exe", publisher, {.nest = true}, other);
    nested_right = sign("nested-right.exe", other_cred, {.nest = true}, valid);
    // The publisher's certificate is only added to the certificate bag and signs nothing, so the
    // expected signer is still kOther.
    decoy_in_bag = sign("decoy-bag.exe", other_cred, {.extra_certs = {publisher}});
    {
      // The time-stamp authority's CN is kPublisher. The decoy case expects the signer name and
      // publisher check to come from the main signature (kOther), not from the stamp. since_2020
      // is set on both authorities, which both stamp the 2020 time.
      const Credential tsa = pki.MakeLeaf(
          root, {.common_name = kPublisher, .usage = test::CertUsage::kTimeStamping, .since_2020 = true});
      const Credential foreign_tsa = pki.MakeLeaf(
          stranger, {.common_name = "Stranger TSA", .usage = test::CertUsage::kTimeStamping, .since_2020 = true});
      // 2020-07-01, while the expired signer was valid.
      auto stamp = [&](const std::string& out, const std::string& in, const Credential& by, long long when) {
        test::AddRfc3161TimeStamp(in, by, when, pki.Path(out));
        return pki.Path(out);
      };
      // The stamp time falls inside the expired signer's validity, so this file is expected to be
      // accepted.
      expired_timestamped = stamp("expired-ts.exe", expired, tsa, 1593561600);
      // The current time lies after the signer expired, so the stamp does not rescue it and
      // "expired" is expected.
      expired_late_timestamp = stamp("expired-late-ts.exe", expired, tsa, std::time(nullptr));
      decoy_timestamp = stamp("decoy-ts.exe", other, tsa, std::time(nullptr));
      // This uses the same in-validity time as expired-ts.exe, but the authority chains to the
      // stranger root, so "untrusted certificate" is expected.
      foreign_timestamp = stamp("foreign-ts.exe", expired, foreign_tsa, 1593561600);
    }
  }

  // A copy of `source` changed by `edit`, written beside the fixtures.
  std::string Variant(const std::string& name, const std::string& source, const std::function<void(Bytes&)>& edit) {
    Bytes bytes = test::ReadBytes(source);
    edit(bytes);
    const std::string path = pki.Path(name);
    test::WriteBytes(path, bytes);
    return path;
  }
};

// Builds the Fixtures once for the whole suite, since they are costly to make, and shares them
// across all tests.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      // A failure is recorded instead of thrown, so each test reports it through SetUp rather than
      // the whole suite aborting.
      fixtures_ = std::make_unique<Fixtures>();
    } catch (const std::exception& e) {
      setup_error_ = e.what();
    }
  }
  static void TearDownTestSuite() { fixtures_.reset(); }
  // A fatal failure here stops the test body from running. F() is therefore never reached with a
  // null pointer.
  void SetUp() override {
    ASSERT_TRUE(fixtures_) << "making the test PKI failed (needs the openssl and osslsigncode tools):\n"
                           << setup_error_;
  }
  // F() is only valid after SetUp's assertion has passed.
  Fixtures& F() { return *fixtures_; }

  static inline std::unique_ptr<Fixtures> fixtures_;
  static inline std::string setup_error_;
};

// Check verifies one row of this type; the cases in several tests reuse it.
struct Case {
  const char* name;
  std::string file;
  std::string publisher;
  std::string anchors;  // trust anchors file handed to the verifier
  bool accepted;
  // An empty reason is never searched for, because accepted cases take the other branch.
  const char* reason;  // part of the rejection reason; "" when accepted
  // An empty string (not nullptr) asserts that the signer name came back empty.
  const char* signer;  // expected display name, nullptr when not checked
};

// Calls VerifySignedExecutable with an empty fourth argument. An accepted result must carry an
// empty reason; a refused one only needs to contain c.reason as a substring.
void Check(const Case& c) {
  SCOPED_TRACE(c.name);
  const trust::SignatureCheck r = trust::VerifySignedExecutable(c.file, c.publisher, c.anchors, "");
  EXPECT_EQ(r.accepted, c.accepted) << "reason: " << r.reason;
  if (c.accepted) {
    EXPECT_EQ(r.reason, "");
  } else {
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << "reason: " << r.reason;
  }
  if (c.signer) {
    EXPECT_EQ(r.signer, c.signer);
  }
}

TEST_F(SignatureTest, SignedFilesByPublisherAndChain) {
  const std::string a = F().anchors;
  // This path is never created, so the verifier meets an anchors file that does not exist.
  const std::string missing = F().pki.Path("no-such-anchors.pem");
  // For refusals, the signer column checks that the name was still read even though the file
  // failed. Examples are the publisher mismatches expecting kOther, and the nested cases.
  const Case cases[] = {
      {"valid, PE32+", F().valid, kPublisher, a, true, "", kPublisher},
      {"validly signed 32-bit x86 program", F().valid_pe32, kPublisher, a, false, "not for AMD64", nullptr},
      {"valid via an intermediate", F().via_intermediate, kPublisher, a, true, "", kPublisher},
      {"ECDSA P-256 signer", F().ecdsa, kPublisher, a, true, "", kPublisher},
      {"SHA-384", F().sha384, kPublisher, a, true, "", kPublisher},
      {"SHA-512", F().sha512, kPublisher, a, true, "", kPublisher},
      {"name from O without CN", F().org_only, kPublisher, a, true, "", kPublisher},
      {"nested second signature of another publisher", F().nested_right, kPublisher, a, false,
       "nested second signature", kPublisher},
      {"unsigned", F().unsigned_pe, kPublisher, a, false, "not signed", nullptr},
      {"wrong publisher", F().other, kPublisher, a, false, "publisher mismatch", kOther},
      {"publisher differs in case", F().valid, "tolvik games", a, false, "publisher mismatch", kPublisher},
      {"publisher with a trailing blank", F().valid, "Tolvik Games ", a, false, "publisher mismatch", kPublisher},
      {"publisher is the O, not the CN", F().valid, "Tolvik Ltd", a, false, "publisher mismatch", kPublisher},
      // The signer's name is still read, for the publisher's check tool.
      {"empty publisher", F().valid, "", a, false, "no expected publisher", kPublisher},
      {"empty publisher, unsigned", F().unsigned_pe, "", a, false, "not signed", ""},
      {"untrusted root, no anchors file", F().valid, kPublisher, "", false, "untrusted certificate", nullptr},
      {"anchors file missing", F().valid, kPublisher, missing, false, "untrusted certificate", nullptr},
      {"root not in anchors", F().untrusted_root, kPublisher, a, false, "untrusted certificate", nullptr},
      {"expired signer", F().expired, kPublisher, a, false, "expired", nullptr},
      {"leaf without code-signing usage", F().no_code_signing, kPublisher, a, false, "code signing", nullptr},
      {"leaf for server authentication", F().server_auth, kPublisher, a, false, "code signing", nullptr},
      {"SHA-1 digest", F().sha1, kPublisher, a, false, "weak digest", nullptr},
      {"RSA 1024 signer", F().rsa1024, kPublisher, a, false, "weak key", nullptr},
      {"issued by a certificate that is no CA", F().leaf_as_ca, kPublisher, a, false, "untrusted certificate",
       nullptr},
      {"trusted root without basicConstraints", F().unmarked_root, kPublisher, F().unmarked_anchors, true, "",
       nullptr},
      {"intermediate restricted to TLS servers", F().tls_intermediate, kPublisher, a, false, "issuer is not for code",
       nullptr},
      {"nested signature of the publisher under another's", F().nested_wrong, kPublisher, a, false,
       "nested second signature", kOther},
      {"publisher's certificate as a decoy in the bag", F().decoy_in_bag, kPublisher, a, false,
       "publisher mismatch", kOther},
  };
  for (const Case& c : cases) Check(c);
}

// A time stamp neither extends an expired signer's validity nor lends its signer's name.
TEST_F(SignatureTest, TimeStampsExtendAnExpiredSigner) {
  // Every stamped file here is built from expired.exe or other.exe, so acceptance can only come
  // from the stamp's time being valid.
  const Case cases[] = {
      {"expired signer with a time stamp made while it was valid", F().expired_timestamped, kPublisher, F().anchors,
       true, "", kPublisher},
      {"expired signer with a time stamp made after it expired", F().expired_late_timestamp, kPublisher, F().anchors,
       false, "expired", kPublisher},
      {"time-stamp authority under an untrusted root", F().foreign_timestamp, kPublisher, F().anchors, false,
       "untrusted certificate", kPublisher},
      {"publisher's certificate as the time-stamp signer", F().decoy_timestamp, kPublisher, F().anchors, false,
       "publisher mismatch", kOther},
  };
  for (const Case& c : cases) Check(c);
}

// What the check saw, for the publisher's check tool: each chain's subjects, signer
// first, and the PEM of its top certificate when that is trusted or a root; without a pin
// the chain stops where the file's certificates do, and the missing issuer is named.
TEST_F(SignatureTest, ReportsTheChainsItSaw) {
  // The anchors file holds only the root, so its whole text is the PEM the report is expected to
  // give for a pinned top certificate.
  const std::string root_pem = test::ReadAll(F().anchors);
  struct Expected {
    const char* name;
    std::string file;
    std::string anchors;
    std::vector<std::string> chain;
    std::string top_pem;
    std::vector<std::string> stamp_chain;
  } const cases[] = {
      {"pinned root", F().valid, F().anchors, {"O=Tolvik Ltd, CN=Tolvik Games", "CN=Tolvik Test Root"}, root_pem, {}},
      {"no pin, the root not in the file", F().valid, "",
       {"O=Tolvik Ltd, CN=Tolvik Games", "(not in the file) CN=Tolvik Test Root"}, "", {}},
      {"time-stamped", F().expired_timestamped, F().anchors, {"CN=Tolvik Games", "CN=Tolvik Test Root"}, root_pem,
       {"CN=Tolvik Games", "CN=Tolvik Test Root"}},
  };
  // The time-stamped case shows no O, because the expired leaf was made with a CN only.
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.name);
    const trust::SignatureCheck r = trust::VerifySignedExecutable(c.file, kPublisher, c.anchors, "");
    EXPECT_EQ(r.chain, c.chain) << "reason: " << r.reason;
    EXPECT_EQ(r.chain_top_pem, c.top_pem);
    EXPECT_EQ(r.stamp_chain, c.stamp_chain);
  }
}

// A pin may be the issuing CA: the chain then ends there, and files signed under the
// same root but not under that CA are refused.
TEST_F(SignatureTest, AnIntermediateMayBePinned) {
  // The anchors hold only the intermediate. A file signed directly under the root cannot reach it,
  // so that file is refused even though its root is the intermediate's own issuer.
  const Case cases[] = {
      {"signed under the pinned intermediate", F().via_intermediate, kPublisher, F().intermediate_anchor, true, "",
       kPublisher},
      {"signed directly under its root", F().valid, kPublisher, F().intermediate_anchor, false,
       "untrusted certificate", kPublisher},
  };
  for (const Case& c : cases) Check(c);
}

// Changes to the signed bytes, to the layout of the certificate table and to the signature
// itself, each applied to the valid file.
TEST_F(SignatureTest, TamperedFilesAreRejected) {
  Fixtures& f = F();
  const Bytes original = test::ReadBytes(f.valid);
  const test::PeFields pe = test::ReadPeFields(original);
  // The certificate table must be the last thing in the file. The appending and truncating edits
  // below depend on it.
  ASSERT_EQ(pe.cert_table_offset + pe.cert_table_size, original.size());

  // The signature's parts, found with OpenSSL so the bytes can be located in the file.
  const std::uint8_t* der = original.data() + pe.cert_table_offset + 8;
  // The PKCS#7 DER starts 8 bytes into the table, after the record's length, revision and type
  // fields. d2i advances der past the parsed object, and der_end is later taken from that.
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &der, long(pe.cert_table_size - 8)),
                                                    PKCS7_free);
  ASSERT_TRUE(p7);
  // Only the first SignerInfo is used to locate fields.
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
  ASSERT_NE(si, nullptr);
  // Returns the file offset of the first copy of the string's bytes at or after the table. A miss
  // is a non-fatal failure, and the returned offset is then the file's size.
  auto find = [&](const ASN1_STRING* s) -> std::uint64_t {
    const auto at = std::search(original.begin() + std::ptrdiff_t(pe.cert_table_offset), original.end(),
                                ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
    EXPECT_NE(at, original.end());
    return std::uint64_t(at - original.begin());
  };
  const std::uint64_t signature_at = find(si->enc_digest);
  const std::uint64_t message_digest_at =
      find(PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest)->value.octet_string);
  // This is where the parsed DER stops; any bytes between here and the end of the table are
  // padding.
  const std::uint64_t der_end = std::uint64_t(der - original.data());
  // The image digest (SHA-256) is the last field of the signed content.
  const ASN1_STRING* content = p7->d.sign->contents->d.other->value.sequence;
  const std::uint64_t content_at = find(content);
  // The last 32 bytes of the signed content are the SHA-256 image digest. For example, content 200
  // bytes long at offset 5000 puts the digest at 5168.
  const std::uint64_t image_digest_at = content_at + std::uint64_t(ASN1_STRING_length(content)) - 32;

  // The SignerInfo's digestAlgorithm is the last SHA-256 identifier in the signature; it
  // is not covered by the signature, so an attacker can change it freely.
  const std::uint8_t kSha256Oid[] = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
  // find_end returns the last occurrence, which the existing comment places in the SignerInfo.
  const auto oid_at = std::find_end(original.begin() + std::ptrdiff_t(pe.cert_table_offset), original.end(),
                                    std::begin(kSha256Oid), std::end(kSha256Oid));
  ASSERT_NE(oid_at, original.end());
  // This points at the identifier's final byte; the edit below rewrites only that byte.
  const std::uint64_t signer_digest_at = std::uint64_t(oid_at - original.begin()) + sizeof kSha256Oid - 1;
  // Checks that the occurrence found lies after the signed content and before the signature value,
  // that is, inside the SignerInfo.
  ASSERT_GT(signer_digest_at, image_digest_at + 32);  // not the one inside the signed content
  ASSERT_LT(signer_digest_at, signature_at);
  // osslsigncode counts the padding in the record's length. Rebuilt here as a record whose
  // length ends a byte or two after the DER, so that 1 to 7 padding bytes, all zero except
  // possibly the last one (`last`), follow outside it.
  const Bytes signature_der(original.begin() + std::ptrdiff_t(pe.cert_table_offset + 8),
                            original.begin() + std::ptrdiff_t(der_end));
  // Example: a DER of 1500 bytes gives length 8+1500+1 = 1509 and padded 1512, so 3 padding bytes
  // follow the record. A DER of 1495 gives 1504; that is a multiple of 8, so it becomes 1505,
  // padded to 1512, giving 7 padding bytes. The length is never a multiple of 8, so 1 to 7 bytes
  // always sit outside it. The record length and the directory size are both rewritten.
  auto rebuild_with_padding = [&](Bytes& b, std::uint8_t last) {
    std::uint32_t length = std::uint32_t(8 + signature_der.size() + 1);
    if (length % 8 == 0) ++length;
    const std::uint32_t padded = (length + 7) / 8 * 8;
    b.resize(pe.cert_table_offset + 8);
    b.insert(b.end(), signature_der.begin(), signature_der.end());
    b.resize(pe.cert_table_offset + padded, 0);
    b.back() = last;
    test::PutU32(b, pe.cert_table_offset, length);
    test::PutU32(b, pe.cert_entry + 4, padded);
  };

  struct Tamper {
    const char* name;
    std::function<void(Bytes&)> edit;
    bool accepted;
    const char* reason;
  };
  // table is the offset of the record's length field; table + 6 is the low byte of its type.
  const std::uint64_t table = pe.cert_table_offset;
  // Each edit starts from a fresh copy of the valid file. Offsets come from ReadPeFields:
  // pe_header + 8 is in the file header's time stamp, pe_header + 24 is the optional header's
  // magic, and first_section_header + 16 is the section's raw-data size.
  const Tamper tampers[] = {
      {"CheckSum changed (not covered by the hash)", [&](Bytes& b) { b[pe.checksum] ^= 0x5a; }, true, ""},
      {"one byte of the section", [&](Bytes& b) { b[pe.first_section_data + 1] ^= 1; }, false, "image hash mismatch"},
      {"last byte before the table", [&](Bytes& b) { b[table - 1] ^= 1; }, false, "image hash mismatch"},
      {"time stamp in the PE header", [&](Bytes& b) { b[pe.pe_header + 8] ^= 1; }, false, "image hash mismatch"},
      {"DOS header", [&](Bytes& b) { b[0x20] ^= 1; }, false, "image hash mismatch"},
      {"image digest in the signed content", [&](Bytes& b) { b[image_digest_at] ^= 1; }, false, "image hash mismatch"},
      {"message digest attribute", [&](Bytes& b) { b[message_digest_at] ^= 1; }, false, "message digest mismatch"},
      {"signature value", [&](Bytes& b) { b[signature_at + 10] ^= 1; }, false, "signature does not verify"},
      {"signer digest algorithm changed to SHA-384", [&](Bytes& b) { b[signer_digest_at] = 0x02; }, false,
       "signer digest differs"},
      {"zero padding after the record's length", [&](Bytes& b) { rebuild_with_padding(b, 0); }, true, ""},
      {"non-zero padding after the record's length", [&](Bytes& b) { rebuild_with_padding(b, 1); }, false,
       "non-zero padding"},
      {"certificate table entry zeroed", [&](Bytes& b) { test::PutU32(b, pe.cert_entry, 0); }, false, "not signed"},
      {"data appended after the signature",
       [&](Bytes& b) { b.insert(b.end(), {'E', 'V', 'I', 'L', 'E', 'V', 'I', 'L'}); }, false,
       "does not end at the end of the file"},
      {"data appended, table size grown over it",
       [&](Bytes& b) {
         // Only the directory's size grows; the record's own length stays. The table then holds
         // bytes that belong to no record.
         b.insert(b.end(), {'E', 'V', 'I', 'L', 'E', 'V', 'I', 'L'});
         test::PutU32(b, pe.cert_entry + 4, std::uint32_t(pe.cert_table_size + 8));
       },
       false, "bad certificate table"},
      {"data appended inside the record",
       [&](Bytes& b) {
         // Growing the record's length as well puts the appended bytes inside the record, after
         // the DER.
         b.insert(b.end(), {'E', 'V', 'I', 'L', 'E', 'V', 'I', 'L'});
         test::PutU32(b, pe.cert_entry + 4, std::uint32_t(pe.cert_table_size + 8));
         test::PutU32(b, table, test::GetU32(b, table) + 8);
       },
       false, "data after the PKCS#7"},
      {"zeros appended inside the record (more than padding)",
       [&](Bytes& b) {
         // Eight zero bytes exceed the 1 to 7 bytes that padding may take, so zeros alone are
         // refused.
         b.insert(b.end(), 8, 0);
         test::PutU32(b, pe.cert_entry + 4, std::uint32_t(pe.cert_table_size + 8));
         test::PutU32(b, table, test::GetU32(b, table) + 8);
       },
       false, "data after the PKCS#7"},
      {"second record appended",
       [&](Bytes& b) {
         // Copies the whole record from the table's start to the end of the file, then doubles the
         // directory size to cover both copies.
         const Bytes record(b.begin() + std::ptrdiff_t(table), b.end());
         b.insert(b.end(), record.begin(), record.end());
         test::PutU32(b, pe.cert_entry + 4, std::uint32_t(pe.cert_table_size * 2));
       },
       false, "more than one record"},
      {"truncated table", [&](Bytes& b) { b.erase(b.end() - 8, b.end()); }, false,
       "does not end at the end of the file"},
      {"truncated table, size adjusted",
       [&](Bytes& b) {
         // The table again ends at the file's end, but the record's own length now runs past it.
         b.erase(b.end() - 8, b.end());
         test::PutU32(b, pe.cert_entry + 4, std::uint32_t(pe.cert_table_size - 8));
       },
       false, "bad certificate table"},
      {"record length past the table", [&](Bytes& b) { test::PutU32(b, table, 0xfffffff0); }, false,
       "bad certificate table"},
      {"record of another type", [&](Bytes& b) { b[table + 6] = 1; }, false, "bad certificate table"},
      {"table not 8-byte aligned",
       [&](Bytes& b) {
         // One inserted byte shifts the intact record to an odd offset. The directory entry
         // follows it, so only the alignment is wrong.
         b.insert(b.begin() + std::ptrdiff_t(table), 0);
         test::PutU32(b, pe.cert_entry, std::uint32_t(table + 1));
       },
       false, "aligned"},
      {"table pointing into the section",
       [&](Bytes& b) {
         // The table is moved to start in the section data, with a size that reaches the end of
         // the file.
         test::PutU32(b, pe.cert_entry, std::uint32_t(pe.first_section_data));
         test::PutU32(b, pe.cert_entry + 4, std::uint32_t(b.size() - pe.first_section_data));
       },
       false, "bad certificate table"},
      {"section raw data running into the table",
       [&](Bytes& b) { test::PutU32(b, pe.first_section_header + 16, std::uint32_t(pe.first_section_size + 8)); },
       false, "overlaps section data"},
      {"section raw data past the end of the file",
       [&](Bytes& b) { test::PutU32(b, pe.first_section_header + 16, 0x7ffffff0); }, false,
       "past the end of the file"},
      {"fewer than five data directories",
       [&](Bytes& b) { test::PutU32(b, pe.cert_entry - 4 * 8 - 4, 4); }, false, "certificate table entry"},
      {"unknown optional header magic", [&](Bytes& b) { b[pe.pe_header + 24] = 0x0c; }, false, "magic"},
      {"no PE signature", [&](Bytes& b) { b[pe.pe_header] = 'X'; }, false, "PE signature"},
      {"PE header offset past the end", [&](Bytes& b) { test::PutU32(b, 0x3c, 0xfffffff0); }, false,
       "outside the file"},
  };
  // Every variant overwrites tampered.exe. For accepted rows t.reason is "", and find("") matches
  // any reason, so only acceptance is checked for them.
  for (const Tamper& t : tampers) {
    SCOPED_TRACE(t.name);
    const std::string path = f.Variant("tampered.exe", f.valid, t.edit);
    const trust::SignatureCheck r = trust::VerifySignedExecutable(path, kPublisher, f.anchors, "");
    EXPECT_EQ(r.accepted, t.accepted) << "reason: " << r.reason;
    EXPECT_NE(r.reason.find(t.reason), std::string::npos) << "reason: " << r.reason;
  }
}

// Files that are no PE at all must be turned down without a crash or a read past the end.
TEST_F(SignatureTest, GarbageIsRejected) {
  Fixtures& f = F();
  // A fixed seed makes the 4096 random bytes the same on every run.
  std::mt19937 rng(12345);
  Bytes random(4096);
  for (auto& b : random) b = std::uint8_t(rng());
  Bytes mz_random = random;
  // With the MZ stamp the bytes pass the first check and must fail later, as "not a PE file".
  mz_random[0] = 'M';
  mz_random[1] = 'Z';
  const Bytes valid = test::ReadBytes(f.valid);

  struct Garbage {
    const char* name;
    std::string path;
    const char* reason;
  };
  // The edit replaces the whole content, so the bytes read from f.valid are discarded.
  auto file = [&](const char* name, const Bytes& bytes) {
    return f.Variant(name, f.valid, [&](Bytes& b) { b = bytes; });
  };
  // Rejected before a byte of it is hashed, so memory and time stay small.
  const std::string sparse = file("huge.exe", valid);
  // (256ull << 20) + 1 = 268435457 bytes, one byte over 256 MiB. The growth is zero-filled, which
  // most file systems store sparsely.
  std::filesystem::resize_file(sparse, (256ull << 20) + 1);
  const Garbage cases[] = {
      {"empty", file("empty.exe", {}), "no MZ header"},
      {"random bytes", file("random.exe", random), "no MZ header"},
      {"MZ only", file("mz.exe", {'M', 'Z'}), "no MZ header"},
      {"MZ and random bytes", file("mz-random.exe", mz_random), "not a PE file"},
      {"first 300 bytes of a signed file", file("head.exe", Bytes(valid.begin(), valid.begin() + 300)),
       "not a PE file"},
      {"signed file without its last byte", file("short.exe", Bytes(valid.begin(), valid.end() - 1)),
       "bad certificate table"},
      {"missing file", f.pki.Path("does-not-exist.exe"), "cannot open"},
      {"larger than 256 MiB (sparse)", sparse, "file too large"},
      {"a folder", f.pki.dir(), "not a regular file"},
  };
  // Each case is only required to be refused with a reason containing the expected words; the
  // signer is not checked.
  for (const Garbage& g : cases) {
    SCOPED_TRACE(g.name);
    const trust::SignatureCheck r = trust::VerifySignedExecutable(g.path, kPublisher, f.anchors, "");
    EXPECT_FALSE(r.accepted);
    EXPECT_NE(r.reason.find(g.reason), std::string::npos) << "reason: " << r.reason;
  }
}

}  // namespace
}  // namespace tolvik
