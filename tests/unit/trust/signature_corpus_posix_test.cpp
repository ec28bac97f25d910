// The differential corpus: each file judged by our Linux verifier and by `osslsigncode
// verify` with the same anchor, against the verdicts stated per row. The Windows verifier
// judges the same files under Wine (signature_corpus_win32_test.cpp); set
// TOLVIK_SIGNATURE_CORPUS_OUT to a folder to keep the corpus for it. osslsigncode knows
// no expected publisher: on the rows about the signer's name it accepts what is validly
// signed, whatever the name.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/pki.h"
#include "support/pki_craft_posix.h"
#include "support/signature_corpus.h"
#include "support/temp_dir.h"
#include "trust/signature.h"

namespace tolvik {
namespace {

namespace fs = std::filesystem;
using test::Credential;
using test::CorpusRow;
using test::KeyType;
using test::SignOptions;
using Bytes = std::vector<std::uint8_t>;

// The expected publisher name most rows pass by default; the name-* rows check that only an exact
// match of the signer's name with it is accepted.
constexpr char kPublisher[] = "Tolvik Games";
// 2020-07-01: a time stamp made while the expired signer (valid during 2020) was valid.
constexpr std::int64_t kIn2020 = 1593561600;

std::string Utf16Be(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += char(c >> 8);
    out += char(c & 0xff);
  }
  return out;
}

// The CN of a subject in OpenSSL's one-line form.
std::string CommonName(const std::string& subject) {
  // Takes the text after "CN = " up to the next ", " or the end: in "O = X, CN = Y, L = Z" the
  // match is at 7 and the next separator at 13, so the length is 13 - 7 - 5 = 1 and the result is
  // "Y". A subject with no CN gives an empty string.
  const std::size_t at = subject.find("CN = ");
  if (at == std::string::npos) return {};
  const std::size_t end = subject.find(", ", at);
  return subject.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// Real signed files made by other people's tools (tests/support/fetch_real_signed.sh),
// each pinned to its issuer as a new publisher would pin it, judged as signed files (they
// are EFI binaries, not programs for the launcher's place). Both builds must agree.
void AddRealFiles(const std::string& dir, std::vector<CorpusRow>& rows) {
  const char* env = std::getenv("TOLVIK_REAL_SIGNED_FILES");
  // The environment variable, when set and non-empty, replaces the build's cache folder.
  const std::string cache = env && *env ? env : TOLVIK_REAL_SIGNED_CACHE;
  const char* const kFiles[] = {"grubx64.efi.signed", "fwupdx64.efi.signed", "shimx64.efi.signed"};
  // The fetch script runs at most once, on the first missing file, and the loop then stops; when
  // all three are cached nothing is fetched. A failed fetch is recorded as a test failure and the
  // function returns without real rows, so the made rows are still judged.
  for (const char* name : kFiles) {
    if (fs::exists(cache + "/" + name)) continue;
    try {
      test::RunTool({TOLVIK_SOURCE_DIR "/tests/support/fetch_real_signed.sh", cache});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the real signed files could not be fetched from Debian's archive: " << e.what();
      return;
    }
    break;
  }
  // Copied into the corpus folder so the manifest's relative names resolve there; overwriting lets
  // a kept folder be reused.
  for (const char* name : kFiles) fs::copy_file(cache + "/" + name, dir + "/" + name, fs::copy_options::overwrite_existing);
  // The certificate of `file` whose subject contains `part`.
  auto cert = [&](const std::string& file, const std::string& part) {
    // Returns the first certificate in the file whose one-line subject contains part; no match
    // throws, and the caller of MakeCorpus turns that into a failure of the test.
    for (const Bytes& der : test::CertificatesInFile(dir + "/" + file)) {
      if (test::SubjectOf(der).find(part) != std::string::npos) return der;
    }
    throw std::runtime_error("no certificate \"" + part + "\" in " + file);
  };
  // Debian's signing CA is the certificate shim carries built in.
  test::WritePem(dir + "/debian-ca.pem", {cert("shimx64.efi.signed", "CN = Debian Secure Boot CA")});
  // The expected publisher for these rows is the CN read from the file's own signer certificate,
  // so the rows follow whatever name that signer carries.
  auto debian_signer = [&](const char* file) {
    return CommonName(test::SubjectOf(cert(file, "Debian Secure Boot Signer")));
  };
  // All three verdicts accept this file; the pinned CA is the one written to debian-ca.pem just
  // above.
  rows.push_back({"grubx64.efi.signed", debian_signer("grubx64.efi.signed"), "debian-ca.pem", 'A', 'A', 'A', "",
                  "real: GRUB from Debian's archive pinned to Debian Secure Boot CA, whose critical Netscape Cert "
                  "Type Wine's chain engine flags",
                  "", 'F'});
  // Both our builds refuse this file and the reference accepts it; the reason is the text our
  // refusal must contain.
  rows.push_back({"fwupdx64.efi.signed", debian_signer("fwupdx64.efi.signed"), "debian-ca.pem", 'R', 'R', 'A',
                  "not a PE image signature",
                  "real: fwupd from Debian's archive, signed by sbsign, which names the individual code-signing "
                  "purpose (1.3.6.1.4.1.311.2.1.21) where the kind of signed data belongs; stricter: a PE image "
                  "signature must say so",
                  "", 'F'});
  test::WritePem(dir + "/microsoft-uefi-ca.pem", {cert("shimx64.efi.signed", "CN = Microsoft Corporation UEFI CA 2011")});
  test::WritePem(dir + "/microsoft-tsa-ca.pem", {cert("shimx64.efi.signed", "CN = Microsoft Time-Stamp PCA 2010")});
  // The stamp-anchors field names the time-stamp CA file, so the reference run checks this file's
  // stamp against it rather than the code anchor.
  rows.push_back({"shimx64.efi.signed", "Microsoft Windows UEFI Driver Publisher", "microsoft-uefi-ca.pem", 'R', 'R',
                  'R', "more than one record",
                  "real: shim signed twice by Microsoft (UEFI CA 2011 and 2023), each in its own certificate record, "
                  "the first signer expired in 2026 and time-stamped by Microsoft's service",
                  "microsoft-tsa-ca.pem", 'F'});
}

// Makes every file of the corpus in `dir` and returns the rows that describe them.
std::vector<CorpusRow> MakeCorpus(const std::string& dir) {
  // The test PKI keeps its own scratch files under pki.Path, so dir receives only corpus files and
  // anchor bundles.
  test::TestPki pki;
  auto path = [&](const std::string& name) { return dir + "/" + name; };
  // Copies a bundle of the given certificates into dir and returns its bare name, which is what a
  // row stores as its anchor.
  auto anchors = [&](const std::string& name, const std::vector<Credential>& certs) {
    fs::copy_file(pki.Bundle(name, certs), path(name), fs::copy_options::overwrite_existing);
    return name;
  };
  // The default input of sign; every row that passes no image of its own signs a copy of these
  // bytes.
  const std::string unsigned_pe = test::MakeMinimalPe(pki.Path("unsigned.exe"), {.payload = "launcher build 7"});
  // Signs in, or the shared unsigned image when in is empty, into dir/out and returns out, the
  // relative name rows store.
  auto sign = [&](const std::string& out, const Credential& by, const SignOptions& options = {},
                  const std::string& in = "") {
    test::SignPe(in.empty() ? unsigned_pe : in, path(out), by, options);
    return out;
  };
  // Writes a changed copy under a new name, leaving the source as it was so valid.exe stays valid
  // for the rows that reuse it.
  auto edit = [&](const std::string& out, const std::string& from, const std::function<void(Bytes&)>& change) {
    Bytes b = test::ReadBytes(path(from));
    change(b);
    test::WriteBytes(path(out), b);
    return out;
  };

  const Credential root = pki.MakeRootCa("Tolvik Corpus Root");
  const std::string a = anchors("root.pem", {root});
  const Credential publisher = pki.MakeLeaf(root, {.common_name = kPublisher});
  const Credential other = pki.MakeLeaf(root, {.common_name = "Other Games"});

  std::vector<CorpusRow> rows;
  // Appends a row in CorpusRow's field order; name is the publisher the judge expects, and an
  // empty stamp_anchors makes the reference run check stamps against the main anchor.
  auto row = [&](std::string file, std::string anchor, char ours_linux, char ours_windows, char reference,
                 std::string reason, std::string note, std::string name = kPublisher,
                 std::string stamp_anchors = "") {
    rows.push_back({std::move(file), std::move(name), std::move(anchor), ours_linux, ours_windows, reference,
                    std::move(reason), std::move(note), std::move(stamp_anchors)});
  };

  // Verdict letters run Linux, Windows, reference: A accepts, R refuses, and '-' leaves the row
  // out of the Windows run. reason is the text a refusal by our verifier must contain, empty on
  // accepted rows.
  const std::string valid = sign("valid.exe", publisher);
  row(valid, a, 'A', 'A', 'A', "", "signed by the publisher directly under a root with keyUsage");
  {
    const Credential r = pki.MakeRootCa("Root Without Key Usage", KeyType::kRsa2048, test::RootKind::kNoKeyUsage);
    row(sign("root-no-key-usage.exe", pki.MakeLeaf(r, {.common_name = kPublisher})), anchors("root-no-ku.pem", {r}),
        'A', 'A', 'A', "", "root as `openssl req -x509` makes it: basicConstraints, no keyUsage (RFC 5280 accepts)");
  }
  {
    const Credential r = pki.MakeRootCa("Root Without CA Flag", KeyType::kRsa2048, test::RootKind::kNoBasicConstraints);
    row(sign("root-no-basic-constraints.exe", pki.MakeLeaf(r, {.common_name = kPublisher})),
        anchors("root-no-bc.pem", {r}), 'A', 'A', 'A', "",
        "trusted root without basicConstraints but with keyCertSign: a CA by the owner's choice");
  }
  {
    const Credential r = pki.MakeRootCa("Root Without Cert Sign", KeyType::kRsa2048, test::RootKind::kNoCertSign);
    row(sign("root-no-cert-sign.exe", pki.MakeLeaf(r, {.common_name = kPublisher})),
        anchors("root-no-certsign.pem", {r}), 'R', 'R', 'R', "untrusted certificate",
        "root whose keyUsage is present but lacks keyCertSign");
  }
  const Credential intermediate = pki.MakeIntermediateCa(root, "Tolvik Corpus Issuing CA");
  const std::string via_intermediate =
      sign("intermediate.exe", pki.MakeLeaf(intermediate, {.common_name = kPublisher}), {.chain = {intermediate}});
  row(via_intermediate, a, 'A', 'A', 'A', "", "signer under an intermediate CA carried in the signature");
  // The same file against a second anchor: the intermediate alone, so the chain must be allowed to
  // end below a self-signed root.
  row(via_intermediate, anchors("intermediate.pem", {intermediate}), 'A', 'A', 'R', "",
      "the intermediate pinned: the chain may end there (osslsigncode wants a self-signed root)");
  // valid.exe's chain never passes through the intermediate, so pinning only it must refuse.
  row(valid, "intermediate.pem", 'R', 'R', 'R', "untrusted certificate",
      "pinned intermediate, file signed directly under the root: outside the pin");
  row(sign("renewed.exe", pki.MakeLeaf(root, {.common_name = kPublisher})), a, 'A', 'A', 'A', "",
      "renewed signer certificate: same name, new key");
  row(sign("ecdsa.exe", pki.MakeLeaf(root, {.common_name = kPublisher, .key = KeyType::kEcP256})), a, 'A', '-', 'A',
      "", "ECDSA P-256 signer; not judged under Wine: Wine 8's WinVerifyTrust cannot check ECDSA signatures "
      "(TRUST_E_CERT_SIGNATURE), though our own checks pass there");
  row(sign("sha384.exe", publisher, {.digest = "sha384"}), a, 'A', 'A', 'A', "", "SHA-384 image digest");

  // kIn2020 lies inside this signer's validity, as its note says, so the stamps made at it below
  // can cover the signer while later ones cannot.
  const Credential expired = pki.MakeLeaf(root, {.common_name = kPublisher, .expired = true});
  const Credential tsa =
      pki.MakeLeaf(root, {.common_name = "Tolvik Time Stamps", .usage = test::CertUsage::kTimeStamping, .since_2020 = true});
  const std::string expired_plain = sign("expired.exe", expired);
  // Every stamp is added to expired_plain, so each stamped row asks whether that stamp can rescue
  // the same expired signature.
  auto stamp = [&](const std::string& out, const Credential& authority, long long when, bool attribute_cert = false) {
    test::AddRfc3161TimeStamp(path(expired_plain), authority, when, path(out), attribute_cert);
    return out;
  };
  row(expired_plain, a, 'R', 'R', 'R', "expired", "signer expired (2020), no time stamp");
  row(stamp("expired-ts.exe", tsa, kIn2020), a, 'A', 'A', 'A', "",
      "signer expired, RFC 3161 time stamp made in 2020 while it was valid");
  // std::time(nullptr) dates the stamp at the moment the corpus is made, after the signer expired.
  row(stamp("expired-late-ts.exe", tsa, std::time(nullptr)), a, 'R', 'R', 'R', "expired",
      "signer expired, time stamp made after it expired");
  {
    // Another signature's valid time stamp, copied over: it does not cover this signature.
    const std::string fresh = sign("expired-for-transplant.exe", expired, {.digest = "sha384"});
    // The fresh file uses SHA-384 so its signature differs from the one the copied stamp was made
    // for; it is removed afterwards so only the transplanted result stays in the corpus.
    test::TransplantUnsignedAttributes(path(fresh), path("expired-ts.exe"), path("expired-transplanted-ts.exe"));
    fs::remove(path(fresh));
    row("expired-transplanted-ts.exe", a, 'R', 'R', 'R', "does not cover this signature",
        "signer expired, carrying the valid time stamp of another signature");
  }
  {
    const std::string counter = "expired-countersigned.exe";
    // sign writes the expired file, the countersigned copy goes to counter, and the
    // uncountersigned input is then removed.
    test::AddCounterSignature(path(sign("expired-for-counter.exe", expired)), tsa, kIn2020, path(counter));
    fs::remove(path("expired-for-counter.exe"));
    row(counter, a, 'A', 'A', 'A', "", "signer expired, PKCS#9 countersignature made in 2020");
  }
  {
    // The stranger root never goes into an anchor bundle, so anything under it stays unanchored.
    const Credential stranger = pki.MakeRootCa("Stranger Root", KeyType::kRsa2048);
    const Credential foreign_tsa = pki.MakeLeaf(
        stranger, {.common_name = "Stranger TSA", .usage = test::CertUsage::kTimeStamping, .since_2020 = true});
    row(stamp("expired-foreign-ts.exe", foreign_tsa, kIn2020), a, 'R', 'R', 'R', "untrusted certificate",
        "time-stamp authority under a root that is not trusted");
    row(sign("foreign-root.exe", pki.MakeLeaf(stranger, {.common_name = kPublisher})), a, 'R', 'R', 'R',
        "untrusted certificate", "the publisher's name under a root that is not trusted");
  }
  row(sign("self-signed.exe", pki.MakeSelfSigned({.common_name = kPublisher})), a, 'R', 'R', 'R',
      "untrusted certificate", "self-signed certificate naming itself the publisher");
  row(sign("no-code-signing.exe", pki.MakeLeaf(root, {.common_name = kPublisher, .usage = test::CertUsage::kNone})), a,
      'R', 'R', 'A', "code signing",
      "leaf without the code-signing usage; osslsigncode does not look at the usage, Windows does");
  {
    const std::string second = sign("other.exe", other);
    // Combines the signers of valid.exe and other.exe into one signature; each file alone
    // verifies.
    test::MergeSigners(path(valid), path(second), path("two-signers.exe"));
    row("two-signers.exe", a, 'R', 'R', 'R', "not exactly one signer",
        "two SignerInfos, both valid: which one names the publisher would be ambiguous");
    // other.exe on its own: validly signed, but its signer's name is not the expected one.
    row(second, a, 'R', 'R', 'A', "publisher mismatch", "validly signed by another publisher", kPublisher);
    // Signs other.exe with nest set, so the other publisher's signature stays outer and the
    // publisher's is nested inside.
    row(sign("nested.exe", publisher, {.nest = true}, path(second)), a, 'R', 'R', 'A', "nested second signature",
        "another publisher's signature with the publisher's nested inside; stricter: one signature only");
    row(sign("decoy-in-bag.exe", other, {.extra_certs = {publisher}}), a, 'R', 'R', 'A', "publisher mismatch",
        "signed by another publisher, the publisher's certificate added to the bag as a decoy");
  }
  auto named = [&](const std::string& file, const std::vector<test::RawNameEntry>& subject) {
    return sign(file, test::CraftCodeSigner(pki, file, root, subject));
  };
  // std::string(1, '\0') puts a real NUL into the value; a string literal holding it would end
  // there.
  row(named("name-nul.exe", {{"2.5.4.3", 12, std::string(kPublisher) + std::string(1, '\0') + ".evil"}}), a, 'R', 'R',
      'A', "NUL", "CN holds the publisher's name, a NUL and more");
  row(sign("name-prefix.exe", pki.MakeLeaf(root, {.common_name = std::string(kPublisher) + " Clone"})), a, 'R', 'R',
      'A', "publisher mismatch", "the publisher's name is only a prefix of the CN");
  row(sign("name-case.exe", pki.MakeLeaf(root, {.common_name = "TOLVIK GAMES"})), a, 'R', 'R', 'A',
      "publisher mismatch", "the publisher's name in another case");
  row(sign("name-san-only.exe", pki.MakeLeaf(root, {.subject = "/OU=Games", .san_common_name = kPublisher})), a, 'R',
      'R', 'A', "no name", "the name only in a subjectAltName directoryName; the subject has no CN and no O");
  row(sign("name-two-cn.exe", pki.MakeLeaf(root, {.subject = "/CN=Other Games/CN=Tolvik Games"})), a, 'R', 'R', 'A',
      "ambiguous", "two CNs, one of them the publisher's");
  // Both encodings carry the same letters and expect the same UTF-8 name, so a BMPString must be
  // decoded before it is compared.
  row(named("name-utf8.exe", {{"2.5.4.3", 12, "Tolvik G\xc3\xa4mes"}}), a, 'A', 'A', 'A', "",
      "UTF8String name with a non-ASCII letter", "Tolvik G\xc3\xa4mes");
  row(named("name-bmp.exe", {{"2.5.4.3", 30, Utf16Be(u"Tolvik G\u00e4mes")}}), a, 'A', 'A', 'A', "",
      "the same name as a BMPString", "Tolvik G\xc3\xa4mes");
  row(sign("md5.exe", publisher, {.digest = "md5"}), a, 'R', 'R', 'A', "weak digest",
      "MD5 image digest; stricter: SHA-256 or better only");
  row(sign("sha1.exe", publisher, {.digest = "sha1"}), a, 'R', 'R', 'A', "weak digest",
      "SHA-1 image digest; stricter: SHA-256 or better only");

  // Hand-edited bytes of the valid file.
  const Bytes original = test::ReadBytes(path(valid));
  // Offsets into valid.exe for the edits below; table is where the certificate table starts, and
  // its first 32-bit word is the record's length.
  const test::PeFields pe = test::ReadPeFields(original);
  const std::uint64_t table = pe.cert_table_offset;
  // Critical extensions: one list of understood ones on both builds; the anchor is a name
  // and a key.
  {
    const Credential r = pki.MakeRootCa("Root With Netscape Cert Type", KeyType::kRsa2048,
                                        test::RootKind::kNetscapeCertType);
    row(sign("root-netscape-cert-type.exe", pki.MakeLeaf(r, {.common_name = kPublisher})),
        anchors("root-netscape.pem", {r}), 'A', 'A', 'A', "",
        "pinned root with a critical Netscape Cert Type, as Debian's signing CA (Wine's chain engine flags it)");
    const Credential u = pki.MakeRootCa("Root With Unknown Extension", KeyType::kRsa2048,
                                        test::RootKind::kUnknownCritical);
    row(sign("root-unknown-critical.exe", pki.MakeLeaf(u, {.common_name = kPublisher})),
        anchors("root-unknown-critical.pem", {u}), 'A', 'A', 'R', "",
        "pinned root with an unknown critical extension: an anchor is a name and a key (RFC 5280 6.1); "
        "OpenSSL refuses it");
    // Unlike the pinned roots above, this CA sits inside the chain under the anchor, where an
    // unknown critical extension is refused on every build.
    const Credential ca = pki.MakeIntermediateCa(root, "Issuing CA With Unknown Extension", test::CertUsage::kNone, true);
    row(sign("ca-unknown-critical.exe", pki.MakeLeaf(ca, {.common_name = kPublisher}), {.chain = {ca}}), a, 'R', 'R',
        'R', "unknown critical extension", "issuing CA below the root with an unknown critical extension");
  }

  // Time stamps: an invalid or unanchored one is ignored; authorities have their own anchors.
  {
    row(stamp("expired-ts-attribute-cert.exe", tsa, kIn2020, true), a, 'A', 'A', 'A', "",
        "RFC 3161 token whose bag also holds an attribute certificate ([1] CertificateChoices), as Microsoft's "
        "time-stamp service writes");
    // Only a stamp could cover this signer, and its stamps below are dated in the future, so both
    // are ignored and the file is refused.
    const Credential early = pki.MakeLeaf(root, {.common_name = kPublisher, .from_2030 = true});
    const std::string early_plain = sign("not-yet-valid-for-stamp.exe", early);
    constexpr long long kIn2031 = 1924992000;  // 2031-01-01
    test::AddRfc3161TimeStamp(path(early_plain), tsa, kIn2031, path("not-yet-valid-future-ts.exe"));
    test::AddCounterSignature(path(early_plain), tsa, kIn2031, path("not-yet-valid-future-counter.exe"));
    // Both stamped files are made from early_plain before it is removed.
    fs::remove(path(early_plain));
    row("not-yet-valid-future-ts.exe", a, 'R', 'R', 'A', "dated in the future",
        "signer valid from 2030, RFC 3161 stamp dated 2031: a stamp in the future is ignored; osslsigncode "
        "believes it");
    row("not-yet-valid-future-counter.exe", a, 'R', 'R', 'A', "dated in the future",
        "the same with a PKCS#9 countersignature dated 2031");

    const Credential stranger = pki.MakeRootCa("Stranger Stamp Root", KeyType::kRsa2048);
    const Credential foreign_tsa = pki.MakeLeaf(
        stranger, {.common_name = "Stranger TSA", .usage = test::CertUsage::kTimeStamping, .since_2020 = true});
    // Sixty seconds in the past so the stamp is not dated in the future, and only its authority
    // can be the reason it is ignored.
    test::AddRfc3161TimeStamp(path(valid), foreign_tsa, std::time(nullptr) - 60, path("valid-foreign-ts.exe"));
    row("valid-foreign-ts.exe", a, 'A', 'A', 'A', "",
        "signer valid now, stamp by an authority outside the anchors: the stamp is ignored");

    // A public time-stamp authority under its own root, trusted for time stamps only.
    const Credential stamp_root = pki.MakeRootCa("Public Stamp Root", KeyType::kRsa2048);
    // sa is passed as stamp_anchors on the rows that follow, so the roots trusted for stamps are
    // apart from the one trusted for code.
    const std::string sa = anchors("stamp-root.pem", {stamp_root});
    const Credential public_tsa = pki.MakeLeaf(
        stamp_root, {.common_name = "Public TSA", .usage = test::CertUsage::kTimeStamping, .since_2020 = true});
    row(stamp("expired-public-ts.exe", public_tsa, kIn2020), a, 'A', 'A', 'A', "",
        "expired signer, stamp by an authority under TimeStampAnchors' root", kPublisher, sa);
    // The same file as the earlier accepted row; only the added stamp anchors change, and the
    // verdict becomes a refusal.
    row("expired-ts.exe", a, 'R', 'R', 'R', "expired",
        "expired signer, stamp by an authority under TrustAnchors' root only: with TimeStampAnchors set that "
        "root is not trusted for stamps, the stamp is ignored", kPublisher, sa);
    // The stamp root is in the stamp anchors only, so code signed under it must be refused.
    row(sign("under-stamp-root.exe", pki.MakeLeaf(stamp_root, {.common_name = kPublisher})), a, 'R', 'R', 'R',
        "untrusted certificate",
        "a code-signing certificate with the publisher's name under the time-stamp root: never trusted for code",
        kPublisher, sa);
  }

  // The launcher must be a program for the machine, whoever signed it.
  {
    // Builds a separate unsigned image from the options under pki's folder and signs it as the
    // publisher, so these rows differ only in the image's kind.
    auto program = [&](const std::string& out, const test::PeOptions& options) {
      return sign(out, publisher, {}, test::MakeMinimalPe(pki.Path("unsigned-" + out), options));
    };
    row(program("dll.exe", {.payload = "library", .dll = true}), a, 'R', 'R', 'A', "a DLL",
        "a DLL signed by the publisher");
    // 0xaa64 is the PE machine value for ARM64.
    row(program("arm64.exe", {.payload = "arm", .machine = 0xaa64}), a, 'R', 'R', 'A', "not for AMD64",
        "an ARM64 program signed by the publisher");
    row(program("x86.exe", {.pe32_plus = false, .payload = "x86"}), a, 'R', 'R', 'A', "not for AMD64",
        "a 32-bit x86 program signed by the publisher");
    // Subsystem 1 is the native subsystem, not a Windows GUI one.
    row(program("native.exe", {.payload = "driver", .subsystem = 1}), a, 'R', 'R', 'A', "not a Windows GUI",
        "a native-subsystem program signed by the publisher");
  }

  // Flips the lowest bit of the first byte of the first section's raw data.
  row(edit("tampered-section.exe", valid, [&](Bytes& b) { b[pe.first_section_data] ^= 1; }), a, 'R', 'R', 'R',
      "image hash mismatch", "one byte of the code section changed");
  // pe_header + 8 is past the 4-byte PE signature, the 2-byte machine and the 2-byte section
  // count, at the COFF header's time stamp.
  row(edit("tampered-header.exe", valid, [&](Bytes& b) { b[pe.pe_header + 8] ^= 1; }), a, 'R', 'R', 'R',
      "image hash mismatch", "the PE header's time stamp changed");
  row(edit("padding-nonzero.exe", valid,
           [&](Bytes& b) {
             // A record whose length stops short of the 8-byte boundary, padded with a non-zero byte.
             const std::uint32_t length = test::GetU32(b, table);
             // The record length must be a multiple of 8: one byte less then leaves exactly the
             // file's last byte as padding, which is set non-zero. The lambda returns void, so
             // ASSERT_EQ can end it here.
             ASSERT_EQ(length % 8, 0u);
             test::PutU32(b, table, length - 1);
             b.back() = 0x5a;
           }),
      a, 'R', 'R', 'R', "non-zero padding", "non-zero byte in the record's padding");
  row(edit("second-record.exe", valid,
           [&](Bytes& b) {
             // Copies from the table's start to the file's end, appends the copy, and doubles the
             // size at cert_entry + 4, the data directory's size field, so both records lie inside
             // the table.
             const Bytes record(b.begin() + std::ptrdiff_t(table), b.end());
             b.insert(b.end(), record.begin(), record.end());
             test::PutU32(b, pe.cert_entry + 4, std::uint32_t(pe.cert_table_size * 2));
           }),
      a, 'R', 'R', 'R', "more than one record", "a second certificate record");
  row(edit("table-not-at-end.exe", valid, [&](Bytes& b) { b.insert(b.end(), 8, 'X'); }), a, 'R', 'R', 'R',
      "does not end at the end of the file", "eight bytes appended after the certificate table");
  // Sixteen bytes more than the record holds, so its length runs past the table.
  row(edit("record-length.exe", valid, [&](Bytes& b) { test::PutU32(b, table, test::GetU32(b, table) + 16); }), a, 'R',
      'R', 'R', "bad certificate table", "record length past the table");
  row(edit("truncated-der.exe", valid,
           [&](Bytes& b) {
             // The PKCS#7 cut short by 64 bytes; the record and table lengths say so too.
             const std::uint32_t size = std::uint32_t(pe.cert_table_size - 64);
             // Keeps every byte before the table and drops the table's last 64.
             b.resize(table + size);
             test::PutU32(b, table, size);
             test::PutU32(b, pe.cert_entry + 4, size);
           }),
      a, 'R', 'R', 'R', "not PKCS#7", "the signature's DER truncated, the lengths around it consistent");
  // Offset 20 in a section header is PointerToRawData; the file's size starts that section's data
  // exactly at the end.
  row(edit("section-past-end.exe", valid,
           [&](Bytes& b) { test::PutU32(b, pe.first_section_header + 20, std::uint32_t(b.size())); }),
      a, 'R', 'R', 'R', "past the end of the file", "a section's raw data placed past the end of the file");
  // Real files come last; if they cannot be fetched the made rows are returned without them.
  AddRealFiles(dir, rows);
  return rows;
}

// Runs the reference tool on the row's file and counts a runtime_error from RunTool as a refusal.
// Without a stamp-anchors file the main anchor also serves for stamps, and -ignore-crl keeps
// revocation lists out of the verdict.
bool ReferenceAccepts(const std::string& dir, const CorpusRow& r) {
  const std::string anchors = dir + "/" + r.anchors;
  const std::string stamp_anchors = r.stamp_anchors.empty() ? anchors : dir + "/" + r.stamp_anchors;
  try {
    test::RunTool({"osslsigncode", "verify", "-in", dir + "/" + r.file, "-CAfile", anchors, "-TSA-CAfile",
                   stamp_anchors, "-ignore-crl"});
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST(SignatureCorpus, LinuxAndReferenceVerdicts) {
  const char* keep = std::getenv("TOLVIK_SIGNATURE_CORPUS_OUT");
  const test::TempDir scratch;
  // A set, non-empty TOLVIK_SIGNATURE_CORPUS_OUT replaces the scratch folder, so the corpus stays
  // there for the Windows run.
  const std::string dir = keep && *keep ? std::string(keep) : scratch.Path().string();
  fs::create_directories(dir);
  // ASSERT ends the test here when the reference tool cannot be run.
  ASSERT_NO_THROW(test::RunTool({"osslsigncode", "--version"})) << "osslsigncode is needed (scripts/setup-debian.sh)";
  std::vector<CorpusRow> rows;
  try {
    // FAIL returns from the test, so nothing is judged after an exception while the corpus is
    // made.
    rows = MakeCorpus(dir);
  } catch (const std::exception& e) {
    FAIL() << "making the corpus failed: " << e.what();
  }
  // Written before judging, because EXPECT failures below do not stop the test and a kept folder
  // should hold the manifest whatever they find.
  test::WriteCorpusManifest(dir, rows);
  // A floor, not an exact count.
  EXPECT_GE(rows.size(), 25u);

  std::string table = "\nfile | anchor | Linux | Windows (expected) | osslsigncode | note\n";
  for (const CorpusRow& r : rows) {
    SCOPED_TRACE(r.file + " with " + r.anchors + ": " + r.note);
    // Our verdict must match linux_verdict; on a refusal the reason must contain the row's reason,
    // and an empty row reason matches any text because find("") returns 0.
    const trust::SignatureCheck ours = test::JudgeRow(dir, r);
    EXPECT_EQ(ours.accepted ? 'A' : 'R', r.linux_verdict) << "reason: " << ours.reason;
    if (!ours.accepted) EXPECT_NE(ours.reason.find(r.reason), std::string::npos) << "reason: " << ours.reason;
    // Without the pin the system's roots decide, and they do not hold the test's roots.
    if (r.linux_verdict == 'A') {
      // Every row we accept is judged again without the pin and must then be refused as untrusted.
      const trust::SignatureCheck unpinned = test::JudgeRow(dir, r, false);
      EXPECT_FALSE(unpinned.accepted) << "accepted without the pin";
      EXPECT_NE(unpinned.reason.find("untrusted certificate"), std::string::npos) << "reason: " << unpinned.reason;
    }
    // The reference verdict must match too; in the printed table the Windows column shows only the
    // expected letter, since the Win32 test checks those verdicts.
    const bool reference = ReferenceAccepts(dir, r);
    EXPECT_EQ(reference ? 'A' : 'R', r.reference_verdict) << "osslsigncode verify";
    table += r.file + " | " + r.anchors + (r.stamp_anchors.empty() ? "" : " + stamps " + r.stamp_anchors) + " | " +
             (ours.accepted ? "A" : "R: " + ours.reason) + " | " + r.windows_verdict + " | " + (reference ? "A" : "R") + " | " + r.note + "\n";
  }
  // Printed whether the rows pass or fail, so the whole comparison shows in the log.
  std::printf("%s", table.c_str());
}

}  // namespace
}  // namespace tolvik
