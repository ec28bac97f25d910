#include "trust/authenticode.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>

// Everything read from the file is hostile until proven otherwise: every offset is checked
// in 64-bit arithmetic before use, every DER length against what encloses it, and a file
// is accepted only when every rule below passes.

namespace tolvik::authenticode {

void Reject(std::string reason) { throw Rejected{std::move(reason)}; }

namespace {

constexpr char kSignedDataOid[] = "1.2.840.113549.1.7.2";
constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kSpcPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
constexpr char kRfc3161TimeStampOid[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kCounterSignatureOid[] = "1.2.840.113549.1.9.6";
constexpr char kTstInfoOid[] = "1.2.840.113549.1.9.16.1.4";
constexpr char kContentTypeOid[] = "1.2.840.113549.1.9.3";
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
constexpr char kSigningTimeOid[] = "1.2.840.113549.1.9.5";
constexpr char kDataOid[] = "1.2.840.113549.1.7.1";
constexpr char kCodeSigningEku[] = "1.3.6.1.5.5.7.3.3";
constexpr char kTimeStampingEku[] = "1.3.6.1.5.5.7.3.8";
constexpr char kAnyEku[] = "2.5.29.37.0";

constexpr std::uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kOid = 0x06,
                       kSequence = 0x30, kSet = 0x31, kUtcTime = 0x17, kGeneralizedTime = 0x18;

// --- DER helpers -------------------------------------------------------------------------

Der Take(Bytes& in, std::uint8_t tag, const char* what) {
  Der d;
  if (!TakeDer(in, &d) || d.tag != tag) Reject(std::string("bad signature: malformed ") + what);
  return d;
}

bool Peek(Bytes in, std::uint8_t tag) { return !in.empty() && in[0] == tag; }

void End(Bytes in, const char* what) {
  if (!in.empty()) Reject(std::string("bad signature: malformed ") + what);
}

std::string OidText(Bytes oid) {
  if (oid.empty()) return {};
  std::string text;
  std::uint64_t value = 0;
  bool first = true;
  for (std::size_t i = 0; i < oid.size(); ++i) {
    if (value > (std::uint64_t(1) << 56)) return {};
    value = (value << 7) | (oid[i] & 0x7f);
    if (oid[i] & 0x80) continue;
    if (first) {
      const std::uint64_t top = value < 80 ? value / 40 : 2;
      text = std::to_string(top);
      value -= top * 40;
      first = false;
    }
    text += '.';
    text += std::to_string(value);
    value = 0;
  }
  return (oid.back() & 0x80) ? std::string() : text;
}

std::string TakeOid(Bytes& in, const char* what) { return OidText(Take(in, kOid, what).value); }

// AlgorithmIdentifier: the OID, with parameters absent or NULL (or, for EC keys, a curve).
struct Algorithm {
  std::string oid;
  Bytes parameters;  // whole encoding, empty when absent
};
Algorithm TakeAlgorithm(Bytes& in, const char* what) {
  Bytes fields = Take(in, kSequence, what).value;
  Algorithm a;
  a.oid = TakeOid(fields, what);
  if (!fields.empty()) {
    Der p;
    if (!TakeDer(fields, &p)) Reject(std::string("bad signature: malformed ") + what);
    a.parameters = p.whole;
  }
  End(fields, what);
  return a;
}

// The critical extensions our rules read or that restrict nothing we rely on: basic
// constraints, key usage, extended key usage (read here); certificate policies, policy
// mappings and constraints, inhibitAnyPolicy, name constraints and subject alternative
// names (left to the OS's path validation, as it reports them); Netscape Cert Type, read
// as no restriction beyond key usage and extended key usage.
bool UnderstoodCritical(const std::string& oid) {
  static const char* const kUnderstood[] = {
      "2.5.29.15", "2.5.29.17", "2.5.29.19", "2.5.29.30", "2.5.29.32",
      "2.5.29.33", "2.5.29.36", "2.5.29.37", "2.5.29.54", "2.16.840.1.113730.1.1",
  };
  return std::find(std::begin(kUnderstood), std::end(kUnderstood), oid) != std::end(kUnderstood);
}

bool Equal(Bytes a, Bytes b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

// Seconds since 1970 of a UTCTime or GeneralizedTime in the form "YYMMDDhhmmss[.f]Z".
std::optional<std::int64_t> ParseTime(const Der& d) {
  std::string t(d.value.begin(), d.value.end());
  std::size_t year_digits = d.tag == kUtcTime ? 2 : d.tag == kGeneralizedTime ? 4 : 0;
  if (year_digits == 0 || t.size() < year_digits + 11 || t.back() != 'Z') return std::nullopt;
  t.pop_back();
  const std::size_t dot = t.find('.');
  if (dot != std::string::npos) {
    if (d.tag != kGeneralizedTime || dot != year_digits + 10) return std::nullopt;
    t.resize(dot);
  }
  if (t.size() != year_digits + 10 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(t.substr(at, n)); };
  int year = num(0, year_digits);
  if (year_digits == 2) year += year < 50 ? 2000 : 1900;
  const int month = num(year_digits, 2), day = num(year_digits + 2, 2);
  const int hour = num(year_digits + 4, 2), minute = num(year_digits + 6, 2), second = num(year_digits + 8, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // Days from civil (proleptic Gregorian), after H. Hinnant's public-domain algorithm.
  const int y = year - (month <= 2);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = unsigned((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1);
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t days = std::int64_t(era) * 146097 + std::int64_t(doe) - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

// --- Strings in names --------------------------------------------------------------------

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xc0 | (c >> 6));
    out += char(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += char(0xe0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  } else {
    out += char(0xf0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3f));
    out += char(0x80 | ((c >> 6) & 0x3f));
    out += char(0x80 | (c & 0x3f));
  }
}

bool ValidCodePoint(std::uint32_t c) { return c <= 0x10ffff && (c < 0xd800 || c > 0xdfff); }

bool ValidUtf8(Bytes s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::uint8_t b = s[i];
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t c = n == 1 ? b : b & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
      c = (c << 6) | (s[i + k] & 0x3f);
    }
    static const std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[n] || !ValidCodePoint(c)) return false;
    i += n;
  }
  return true;
}

std::string DecodeString(const Der& d) {
  std::string out;
  switch (d.tag) {
    case 0x0c:  // UTF8String
      if (!ValidUtf8(d.value)) Reject("signer name unreadable");
      return std::string(d.value.begin(), d.value.end());
    case 0x13:  // PrintableString
    case 0x16:  // IA5String
      for (std::uint8_t b : d.value) {
        if (b >= 0x80) Reject("signer name unreadable");
        out += char(b);
      }
      return out;
    case 0x14:  // T61String, read as Latin-1 as most readers do
      for (std::uint8_t b : d.value) AppendUtf8(out, b);
      return out;
    case 0x1e: {  // BMPString: UTF-16BE
      if (d.value.size() % 2) Reject("signer name unreadable");
      for (std::size_t i = 0; i < d.value.size(); i += 2) {
        std::uint32_t c = (std::uint32_t(d.value[i]) << 8) | d.value[i + 1];
        if (c >= 0xd800 && c <= 0xdbff && i + 3 < d.value.size()) {
          const std::uint32_t low = (std::uint32_t(d.value[i + 2]) << 8) | d.value[i + 3];
          if (low >= 0xdc00 && low <= 0xdfff) {
            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
            i += 2;
          }
        }
        if (!ValidCodePoint(c)) Reject("signer name unreadable");
        AppendUtf8(out, c);
      }
      return out;
    }
    case 0x1c:  // UniversalString: UTF-32BE
      if (d.value.size() % 4) Reject("signer name unreadable");
      for (std::size_t i = 0; i < d.value.size(); i += 4) {
        const std::uint32_t c = (std::uint32_t(d.value[i]) << 24) | (std::uint32_t(d.value[i + 1]) << 16) |
                                (std::uint32_t(d.value[i + 2]) << 8) | d.value[i + 3];
        if (!ValidCodePoint(c)) Reject("signer name unreadable");
        AppendUtf8(out, c);
      }
      return out;
    default:
      Reject("signer name unreadable");
  }
}

// --- Keys and algorithms -----------------------------------------------------------------

enum class KeyKind { kRsa, kEc };

const char* DigestOid(DigestKind k) {
  switch (k) {
    case DigestKind::kSha256: return "2.16.840.1.101.3.4.2.1";
    case DigestKind::kSha384: return "2.16.840.1.101.3.4.2.2";
    case DigestKind::kSha512: return "2.16.840.1.101.3.4.2.3";
  }
  return "";
}

DigestKind AcceptedDigest(const std::string& oid) {
  for (DigestKind k : {DigestKind::kSha256, DigestKind::kSha384, DigestKind::kSha512}) {
    if (oid == DigestOid(k)) return k;
  }
  if (oid == "1.3.14.3.2.26" || oid == "1.2.840.113549.2.5") Reject("weak digest algorithm");
  Reject("unsupported digest algorithm " + oid);
}

// RSA of 2048 bits or more, or ECDSA on P-256, P-384 or P-521.
KeyKind CheckKey(const Certificate& cert) {
  Bytes spki = cert.spki;
  Bytes fields = Take(spki, kSequence, "public key").value;
  const Algorithm alg = TakeAlgorithm(fields, "public key");
  Der bits = Take(fields, kBitString, "public key");
  if (bits.value.empty() || bits.value[0] != 0) Reject("signer key unreadable");
  if (alg.oid == "1.2.840.113549.1.1.1") {
    Bytes key = bits.value.subspan(1);
    Bytes numbers = Take(key, kSequence, "RSA key").value;
    Bytes modulus = Take(numbers, kInteger, "RSA key").value;
    while (!modulus.empty() && modulus[0] == 0) modulus = modulus.subspan(1);
    std::uint64_t size = modulus.size() * 8;
    for (std::uint8_t top = modulus.empty() ? 0 : modulus[0]; top && !(top & 0x80); top <<= 1) --size;
    if (size < 2048) Reject("weak key: RSA below 2048 bits");
    return KeyKind::kRsa;
  }
  if (alg.oid == "1.2.840.10045.2.1") {
    Bytes params = alg.parameters;
    if (!Peek(params, kOid)) Reject("unsupported key: curve not named");
    const std::string curve = TakeOid(params, "EC key");
    if (curve != "1.2.840.10045.3.1.7" && curve != "1.3.132.0.34" && curve != "1.3.132.0.35") {
      Reject("unsupported key: curve " + curve);
    }
    return KeyKind::kEc;
  }
  Reject("unsupported key type " + alg.oid);
}

// The signature algorithm named in a SignerInfo must fit the key and the digest.
void CheckSignatureAlgorithm(const std::string& oid, KeyKind key, DigestKind digest) {
  struct Known {
    const char* oid;
    KeyKind key;
    std::optional<DigestKind> digest;  // none: any accepted digest
  };
  static const Known kKnown[] = {
      {"1.2.840.113549.1.1.1", KeyKind::kRsa, std::nullopt},
      {"1.2.840.113549.1.1.11", KeyKind::kRsa, DigestKind::kSha256},
      {"1.2.840.113549.1.1.12", KeyKind::kRsa, DigestKind::kSha384},
      {"1.2.840.113549.1.1.13", KeyKind::kRsa, DigestKind::kSha512},
      {"1.2.840.10045.2.1", KeyKind::kEc, std::nullopt},
      {"1.2.840.10045.4.3.2", KeyKind::kEc, DigestKind::kSha256},
      {"1.2.840.10045.4.3.3", KeyKind::kEc, DigestKind::kSha384},
      {"1.2.840.10045.4.3.4", KeyKind::kEc, DigestKind::kSha512},
  };
  for (const Known& k : kKnown) {
    if (oid != k.oid) continue;
    if (k.key == key && (!k.digest || *k.digest == digest)) return;
    Reject("bad signature: signature algorithm does not match the key");
  }
  Reject("unsupported signature algorithm " + oid);
}

// --- PKCS#7 ------------------------------------------------------------------------------

struct Attribute {
  std::string oid;
  std::vector<Der> values;
};

std::vector<Attribute> ParseAttributes(Bytes in) {
  std::vector<Attribute> out;
  while (!in.empty()) {
    Bytes fields = Take(in, kSequence, "attribute").value;
    Attribute a;
    a.oid = TakeOid(fields, "attribute");
    Bytes values = Take(fields, kSet, "attribute").value;
    End(fields, "attribute");
    while (!values.empty()) {
      Der v;
      if (!TakeDer(values, &v)) Reject("bad signature: malformed attribute");
      a.values.push_back(v);
    }
    out.push_back(std::move(a));
  }
  return out;
}

struct SignerInfo {
  Bytes issuer;
  Bytes serial;
  std::string digest_oid;
  bool has_signed_attributes = false;
  Buffer signed_attributes_der;  // re-tagged as a SET: what the signature covers
  std::vector<Attribute> signed_attributes;
  std::string signature_oid;
  Bytes signature;
  std::vector<Attribute> unsigned_attributes;
};

SignerInfo ParseSignerInfo(Bytes whole) {
  Bytes fields = Take(whole, kSequence, "signer info").value;
  End(whole, "signer info");
  SignerInfo si;
  Take(fields, kInteger, "signer info");
  if (!Peek(fields, kSequence)) Reject("bad signature: unsupported signer identifier");
  Bytes sid = Take(fields, kSequence, "signer identifier").value;
  si.issuer = Take(sid, kSequence, "signer identifier").whole;
  si.serial = Take(sid, kInteger, "signer identifier").value;
  End(sid, "signer identifier");
  si.digest_oid = TakeAlgorithm(fields, "signer info").oid;
  if (Peek(fields, 0xa0)) {
    const Der attrs = Take(fields, 0xa0, "signed attributes");
    si.has_signed_attributes = true;
    si.signed_attributes_der.assign(attrs.whole.begin(), attrs.whole.end());
    si.signed_attributes_der[0] = kSet;
    si.signed_attributes = ParseAttributes(attrs.value);
  }
  si.signature_oid = TakeAlgorithm(fields, "signer info").oid;
  si.signature = Take(fields, kOctetString, "signer info").value;
  if (Peek(fields, 0xa1)) si.unsigned_attributes = ParseAttributes(Take(fields, 0xa1, "unsigned attributes").value);
  End(fields, "signer info");
  return si;
}

struct SignedData {
  std::string content_type;
  Bytes content;  // contents octets of the encapsulated content: what messageDigest covers
  std::vector<Certificate> certificates;
  std::vector<SignerInfo> signers;
};

SignedData ParseSignedData(Bytes whole) {
  Bytes info = Take(whole, kSequence, "PKCS#7 structure").value;
  End(whole, "PKCS#7 structure");
  if (TakeOid(info, "PKCS#7 structure") != kSignedDataOid) Reject("bad signature: not SignedData");
  Bytes explicit_content = Take(info, 0xa0, "PKCS#7 structure").value;
  End(info, "PKCS#7 structure");
  Bytes fields = Take(explicit_content, kSequence, "SignedData").value;
  End(explicit_content, "SignedData");

  SignedData sd;
  Take(fields, kInteger, "SignedData");
  Take(fields, kSet, "SignedData");
  Bytes content_info = Take(fields, kSequence, "SignedData").value;
  sd.content_type = TakeOid(content_info, "content");
  Bytes content = Take(content_info, 0xa0, "content").value;
  Der inner;
  if (!TakeDer(content, &inner) || !content.empty() || !content_info.empty()) Reject("bad signature: malformed content");
  sd.content = inner.value;
  if (Peek(fields, 0xa0)) {
    Bytes certs = Take(fields, 0xa0, "certificates").value;
    while (!certs.empty()) {
      Der choice;
      if (!TakeDer(certs, &choice)) Reject("bad signature: malformed certificate");
      // CertificateChoices: besides certificates, the [0]..[3] alternatives (extended and
      // attribute certificates, other formats). Nothing here uses them, so they are skipped,
      // as other verifiers do; time-stamp services put attribute certificates in their bags.
      if (choice.tag == kSequence) {
        sd.certificates.push_back(ParseCertificate(choice.whole));
      } else if (choice.tag < 0xa0 || choice.tag > 0xa3) {
        Reject("bad signature: malformed certificate");
      }
    }
  }
  if (Peek(fields, 0xa1)) Take(fields, 0xa1, "revocation lists");
  Bytes signers = Take(fields, kSet, "SignedData").value;
  End(fields, "SignedData");
  while (!signers.empty()) sd.signers.push_back(ParseSignerInfo(Take(signers, kSequence, "signer info").whole));
  return sd;
}

// The one attribute of `oid` with one value; a repeated one could be read differently by
// another verifier.
const Der& SingleAttribute(const std::vector<Attribute>& attrs, const char* oid, const char* name) {
  const Attribute* found = nullptr;
  for (const Attribute& a : attrs) {
    if (a.oid != oid) continue;
    if (found || a.values.size() != 1) Reject(std::string("bad signature: repeated ") + name + " attribute");
    found = &a;
  }
  if (!found) Reject(std::string("bad signature: no ") + name + " attribute");
  return found->values[0];
}

// The certificate of the bag that `si` names by issuer and serial number; exactly one.
const Certificate& FindSigner(const std::vector<Certificate>& bag, const SignerInfo& si) {
  const Certificate* found = nullptr;
  for (const Certificate& c : bag) {
    if (!Equal(c.issuer, si.issuer) || !Equal(c.serial, si.serial)) continue;
    // The same certificate twice is no ambiguity; two different ones are.
    if (found && !Equal(found->der, c.der)) Reject("bad signature: ambiguous signer certificate");
    found = &c;
  }
  if (!found) Reject("bad signature: signer certificate missing");
  return *found;
}

bool HasUsage(const Certificate& c, const char* eku) {
  return std::find(c.eku.begin(), c.eku.end(), eku) != c.eku.end();
}

Buffer Digest(TrustServices& s, DigestKind kind, Bytes data) {
  auto h = s.NewHash(kind);
  h->Update(data);
  return h->Final();
}

// The checks every signer (the file's, a time stamp's) passes: digest, key, algorithm,
// content type and message digest attributes, the signature. Returns the digest used.
DigestKind CheckSignerInfo(TrustServices& s, const SignerInfo& si, const Certificate& cert,
                           const char* content_type, Bytes content) {
  const DigestKind digest = AcceptedDigest(si.digest_oid);
  CheckSignatureAlgorithm(si.signature_oid, CheckKey(cert), digest);
  if (!si.has_signed_attributes) Reject("bad signature: no signed attributes");
  if (content_type) {
    const Der& type = SingleAttribute(si.signed_attributes, kContentTypeOid, "content type");
    if (type.tag != kOid || OidText(type.value) != content_type) Reject("bad signature: content type attribute mismatch");
  }
  const Der& md = SingleAttribute(si.signed_attributes, kMessageDigestOid, "message digest");
  if (md.tag != kOctetString || !Equal(md.value, Digest(s, digest, content))) {
    Reject("bad signature: message digest mismatch");
  }
  s.VerifySignature(cert, digest, si.signed_attributes_der, si.signature);
  return digest;
}

// The chain's issuers must be CAs allowed to sign certificates and, when they restrict
// their extended usages, allowed the purpose. A trusted root without basicConstraints is
// a CA by the owner's choice, as RFC 5280 and Windows have it.
// Every certificate below the anchor must understand all its critical extensions; the
// anchor is trusted as a name and a key, whatever else it carries.
void CheckChainRules(const std::vector<Buffer>& chain, Purpose purpose) {
  const char* usage = purpose == Purpose::kCodeSigning ? kCodeSigningEku : kTimeStampingEku;
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    const Certificate c = ParseCertificate(chain[i]);
    if (!c.unknown_critical.empty()) {
      Reject("untrusted certificate: unknown critical extension " + c.unknown_critical[0] + " in \"" +
             NameText(c.subject) + "\"");
    }
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    const Certificate c = ParseCertificate(chain[i]);
    const bool anchor = i + 1 == chain.size();
    if ((c.has_basic_constraints || !anchor) && !c.is_ca) Reject("untrusted certificate: issuer is not a CA");
    if (c.has_key_usage && !(c.key_usage & (1u << 5))) Reject("untrusted certificate: issuer may not sign certificates");
    if (c.has_eku && !HasUsage(c, usage) && !HasUsage(c, kAnyEku)) {
      Reject(purpose == Purpose::kCodeSigning ? "untrusted certificate: issuer is not for code signing"
                                              : "untrusted certificate: issuer is not for time stamping");
    }
  }
}

void CheckLeafUsage(const Certificate& c, Purpose purpose) {
  if (c.has_key_usage && !(c.key_usage & 1u)) Reject("certificate is not for digital signatures");
  if (purpose == Purpose::kCodeSigning && !(c.has_eku && HasUsage(c, kCodeSigningEku))) {
    Reject("signer certificate is not for code signing");
  }
  if (purpose == Purpose::kTimeStamping && !(c.has_eku && HasUsage(c, kTimeStampingEku))) {
    Reject("bad time stamp: authority certificate is not for time stamping");
  }
}

std::vector<Bytes> Views(const std::vector<Certificate>& certs) {
  std::vector<Bytes> out;
  for (const Certificate& c : certs) out.push_back(c.der);
  return out;
}

// The path from `leaf` upwards as the bag's certificates link by name, for messages only:
// nothing here is verified.
std::vector<Buffer> LinkByName(const Certificate& leaf, const std::vector<Certificate>& bag) {
  std::vector<Buffer> path{Buffer(leaf.der.begin(), leaf.der.end())};
  const Certificate* at = &leaf;
  while (path.size() <= bag.size() && !Equal(at->issuer, at->subject)) {
    const Certificate* next = nullptr;
    for (const Certificate& c : bag) {
      if (Equal(c.subject, at->issuer) && !Equal(c.der, at->der)) next = &c;
    }
    if (!next) break;
    path.emplace_back(next->der.begin(), next->der.end());
    at = next;
  }
  return path;
}

// Builds the chain of `cert` for `purpose`, records it (or, when it cannot be built, the
// certificates as they link by name) in `seen`, and applies the chain rules.
void CheckChain(TrustServices& s, const Certificate& cert, const std::vector<Certificate>& bag, std::int64_t when,
                Purpose purpose, std::vector<Buffer>& seen, bool& built) {
  seen = LinkByName(cert, bag);
  built = false;
  std::vector<Buffer> chain = s.BuildChain(cert, Views(bag), when, purpose);
  seen = chain;
  built = true;
  CheckChainRules(chain, purpose);
}

// An RFC 3161 token (signtool /tr): its own SignedData over a TSTInfo whose message
// imprint is the hash of the file signer's signature. Returns the time it states.
std::int64_t CheckRfc3161(TrustServices& s, const Der& token, Bytes signer_signature, std::vector<Buffer>& seen,
                          bool& built) {
  const SignedData sd = ParseSignedData(token.whole);
  if (sd.content_type != kTstInfoOid) Reject("bad time stamp: not a time-stamp token");
  if (sd.signers.size() != 1) Reject("bad time stamp: not exactly one signer");
  const SignerInfo& si = sd.signers[0];
  const Certificate& tsa = FindSigner(sd.certificates, si);
  CheckSignerInfo(s, si, tsa, kTstInfoOid, sd.content);

  Bytes tst = sd.content;
  Bytes fields = Take(tst, kSequence, "time-stamp info").value;
  Take(fields, kInteger, "time-stamp info");
  Take(fields, kOid, "time-stamp info");
  Bytes imprint = Take(fields, kSequence, "message imprint").value;
  const DigestKind imprint_digest = AcceptedDigest(TakeAlgorithm(imprint, "message imprint").oid);
  const Bytes imprint_value = Take(imprint, kOctetString, "message imprint").value;
  End(imprint, "message imprint");
  Take(fields, kInteger, "time-stamp info");
  Der gen_time;
  if (!TakeDer(fields, &gen_time)) Reject("bad time stamp: malformed time");
  const auto when = ParseTime(gen_time);
  if (!when || gen_time.tag != kGeneralizedTime) Reject("bad time stamp: malformed time");
  if (!Equal(imprint_value, Digest(s, imprint_digest, signer_signature))) {
    Reject("bad time stamp: it does not cover this signature");
  }
  CheckLeafUsage(tsa, Purpose::kTimeStamping);
  CheckChain(s, tsa, sd.certificates, *when, Purpose::kTimeStamping, seen, built);
  return *when;
}

// The older PKCS#9 countersignature (signtool /t): a SignerInfo over the file signer's
// signature, its authority's certificate in the file's bag, the time in signingTime.
std::int64_t CheckCounterSignature(TrustServices& s, const Der& value, const std::vector<Certificate>& bag,
                                   Bytes signer_signature, std::vector<Buffer>& seen, bool& built) {
  const SignerInfo si = ParseSignerInfo(value.whole);
  const Certificate& tsa = FindSigner(bag, si);
  CheckSignerInfo(s, si, tsa, nullptr, signer_signature);
  const Der& time = SingleAttribute(si.signed_attributes, kSigningTimeOid, "signing time");
  const auto when = ParseTime(time);
  if (!when) Reject("bad time stamp: malformed time");
  CheckLeafUsage(tsa, Purpose::kTimeStamping);
  CheckChain(s, tsa, bag, *when, Purpose::kTimeStamping, seen, built);
  return *when;
}

// The SpcIndirectDataContent: the kind of data signed and the image digest.
struct IndirectData {
  std::string digest_oid;
  Bytes image_digest;
};
IndirectData ParseIndirectData(Bytes contents) {
  Bytes fields = contents;
  Bytes data = Take(fields, kSequence, "indirect data").value;
  if (TakeOid(data, "indirect data") != kSpcPeImageDataOid) Reject("bad signature: not a PE image signature");
  Bytes digest_info = Take(fields, kSequence, "digest info").value;
  End(fields, "indirect data");
  IndirectData d;
  d.digest_oid = TakeAlgorithm(digest_info, "digest info").oid;
  d.image_digest = Take(digest_info, kOctetString, "digest info").value;
  End(digest_info, "digest info");
  return d;
}

std::uint32_t U16(Bytes b, std::uint64_t off) { return b[off] | (std::uint32_t(b[off + 1]) << 8); }
std::uint32_t U32(Bytes b, std::uint64_t off) { return U16(b, off) | (U16(b, off + 2) << 16); }

}  // namespace

// --- Public parts ------------------------------------------------------------------------

bool TakeDer(Bytes& in, Der* out) {
  if (in.size() < 2 || (in[0] & 0x1f) == 0x1f) return false;
  std::uint64_t length = in[1], header = 2;
  if (length & 0x80) {
    const std::uint64_t count = length & 0x7f;
    if (count == 0 || count > 4 || in.size() < 2 + count) return false;
    length = 0;
    for (std::uint64_t i = 0; i < count; ++i) length = (length << 8) | in[2 + i];
    header += count;
  }
  if (length > in.size() - header) return false;
  out->tag = in[0];
  out->value = in.subspan(header, length);
  out->whole = in.first(header + length);
  in = in.subspan(header + length);
  return true;
}

Certificate ParseCertificate(Bytes der) {
  Certificate c;
  Der whole;
  Bytes in = der;
  if (!TakeDer(in, &whole) || whole.tag != kSequence || !in.empty()) Reject("bad certificate: malformed");
  c.der = whole.whole;
  Bytes outer = whole.value;
  Bytes tbs = Take(outer, kSequence, "certificate").value;
  if (Peek(tbs, 0xa0)) Take(tbs, 0xa0, "certificate");
  c.serial = Take(tbs, kInteger, "certificate").value;
  Take(tbs, kSequence, "certificate");
  c.issuer = Take(tbs, kSequence, "certificate").whole;
  Take(tbs, kSequence, "certificate");
  c.subject = Take(tbs, kSequence, "certificate").whole;
  c.spki = Take(tbs, kSequence, "certificate").whole;
  if (Peek(tbs, 0x81)) Take(tbs, 0x81, "certificate");
  if (Peek(tbs, 0x82)) Take(tbs, 0x82, "certificate");
  if (Peek(tbs, 0xa3)) {
    Bytes explicit_ext = Take(tbs, 0xa3, "certificate").value;
    Bytes exts = Take(explicit_ext, kSequence, "extensions").value;
    while (!exts.empty()) {
      Bytes ext = Take(exts, kSequence, "extension").value;
      const std::string oid = TakeOid(ext, "extension");
      bool critical = false;
      if (Peek(ext, 0x01)) {
        const Der flag = Take(ext, 0x01, "extension");
        critical = flag.value.size() == 1 && flag.value[0] != 0;
      }
      Bytes value = Take(ext, kOctetString, "extension").value;
      if (critical && !UnderstoodCritical(oid)) c.unknown_critical.push_back(oid);
      if (oid == "2.5.29.37") {
        if (c.has_eku) Reject("bad certificate: repeated extension");
        c.has_eku = true;
        Bytes list = Take(value, kSequence, "extended key usage").value;
        while (!list.empty()) c.eku.push_back(TakeOid(list, "extended key usage"));
      } else if (oid == "2.5.29.15") {
        if (c.has_key_usage) Reject("bad certificate: repeated extension");
        c.has_key_usage = true;
        Bytes bits = Take(value, kBitString, "key usage").value;
        // Bit 0 is the most significant bit of the first byte after the unused-bits count.
        for (std::size_t i = 1; i < bits.size() && i < 3; ++i) {
          for (int b = 0; b < 8; ++b) {
            if (bits[i] & (0x80 >> b)) c.key_usage |= 1u << ((i - 1) * 8 + b);
          }
        }
      } else if (oid == "2.5.29.19") {
        if (c.has_basic_constraints) Reject("bad certificate: repeated extension");
        c.has_basic_constraints = true;
        Bytes fields = Take(value, kSequence, "basic constraints").value;
        if (Peek(fields, 0x01)) {
          const Der flag = Take(fields, 0x01, "basic constraints");
          c.is_ca = flag.value.size() == 1 && flag.value[0] != 0;
        }
      }
    }
  }
  return c;
}

std::string DisplayName(const Certificate& cert) {
  for (const char* oid : {"2.5.4.3", "2.5.4.10"}) {
    std::optional<std::string> name;
    Bytes subject = cert.subject;
    Bytes rdns = Take(subject, kSequence, "name").value;
    while (!rdns.empty()) {
      Bytes set = Take(rdns, kSet, "name").value;
      while (!set.empty()) {
        Bytes atv = Take(set, kSequence, "name").value;
        if (TakeOid(atv, "name") != oid) continue;
        Der value;
        if (!TakeDer(atv, &value)) Reject("signer name unreadable");
        if (name) Reject("signer name is ambiguous");
        name = DecodeString(value);
      }
    }
    if (!name) continue;
    if (name->find('\0') != std::string::npos) Reject("signer name contains a NUL character");
    if (!name->empty()) return *name;
  }
  Reject("signer has no name");
}

std::string NameText(Bytes name) {
  static const struct {
    const char* oid;
    const char* label;
  } kLabels[] = {{"2.5.4.3", "CN"},  {"2.5.4.11", "OU"}, {"2.5.4.10", "O"}, {"2.5.4.7", "L"},
                 {"2.5.4.8", "ST"}, {"2.5.4.6", "C"},   {"1.2.840.113549.1.9.1", "E"}};
  std::string text;
  try {
    Bytes in = name;
    Bytes rdns = Take(in, kSequence, "name").value;
    while (!rdns.empty()) {
      Bytes set = Take(rdns, kSet, "name").value;
      while (!set.empty()) {
        Bytes atv = Take(set, kSequence, "name").value;
        const std::string oid = TakeOid(atv, "name");
        Der value;
        if (!TakeDer(atv, &value)) return "(unreadable name)";
        std::string label = oid;
        for (const auto& l : kLabels) {
          if (oid == l.oid) label = l.label;
        }
        std::string shown;
        try {
          shown = DecodeString(value);
        } catch (const Rejected&) {
          shown = "?";
        }
        text += (text.empty() ? "" : ", ") + label + "=" + shown;
      }
    }
  } catch (const Rejected&) {
    return "(unreadable name)";
  }
  return text;
}

std::string ToPem(Bytes der) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  for (std::size_t i = 0; i < der.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(der[i]) << 16) | (i + 1 < der.size() ? der[i + 1] << 8 : 0) |
                            (i + 2 < der.size() ? der[i + 2] : 0);
    base64 += kDigits[(n >> 18) & 63];
    base64 += kDigits[(n >> 12) & 63];
    base64 += i + 1 < der.size() ? kDigits[(n >> 6) & 63] : '=';
    base64 += i + 2 < der.size() ? kDigits[n & 63] : '=';
  }
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

void CheckProgramImage(TrustServices& io) {
  constexpr std::uint64_t kHeaders = 4 + 20 + 70;  // PE signature, COFF header, optional header up to Subsystem
  const std::uint64_t size = io.FileSize();
  if (size > kMaxFileSize) Reject("file too large");
  if (size < 64) Reject("not a PE file: no MZ header");
  const Buffer dos = io.ReadAt(0, 64);
  if (dos[0] != 'M' || dos[1] != 'Z') Reject("not a PE file: no MZ header");
  const std::uint64_t pe = U32(dos, 0x3c);
  if (pe > size || kHeaders > size - pe) Reject("not a PE file: PE header outside the file");
  const Buffer head = io.ReadAt(pe, kHeaders);
  if (std::memcmp(head.data(), "PE\0\0", 4) != 0) Reject("not a PE file: no PE signature");
  const std::uint32_t machine = U16(head, 4), characteristics = U16(head, 4 + 18);
  const std::uint32_t magic = U16(head, 24), subsystem = U16(head, 24 + 68);
  if (magic != 0x10b && magic != 0x20b) Reject("not a PE file: unknown optional header magic");
  if (!(characteristics & 0x0002)) Reject("not a program for this machine: not an executable image");
  if (characteristics & 0x2000) Reject("not a program for this machine: a DLL");
  if (machine != 0x8664 || magic != 0x20b) Reject("not a program for this machine: not for AMD64");
  if (subsystem != 2 && subsystem != 3) Reject("not a program for this machine: not a Windows GUI or console program");
}

namespace {

constexpr std::uint64_t kDosHeaderSize = 64, kCoffHeaderSize = 20, kSectionHeaderSize = 40;

// The headers ReadPeLayout works from, each checked to lie inside the file.
struct PeHeaders {
  std::uint64_t size = 0;           // of the file
  std::uint64_t opt = 0;            // file offset of the optional header
  std::uint64_t optional_size = 0;  // as the COFF header states it
  std::uint64_t section_count = 0;
  Buffer optional;                  // the optional header's bytes
};

// DOS header, PE signature and COFF header: they say where the rest is.
PeHeaders ReadPeHeaders(TrustServices& io) {
  PeHeaders h;
  h.size = io.FileSize();
  const std::uint64_t size = h.size;
  if (size > kMaxFileSize) Reject("file too large");
  if (size < kDosHeaderSize) Reject("not a PE file: no MZ header");
  const Buffer dos = io.ReadAt(0, kDosHeaderSize);
  if (dos[0] != 'M' || dos[1] != 'Z') Reject("not a PE file: no MZ header");
  const std::uint64_t pe = U32(dos, 0x3c);
  if (pe > size || 4 + kCoffHeaderSize > size - pe) Reject("not a PE file: PE header outside the file");
  const Buffer head = io.ReadAt(pe, 4 + kCoffHeaderSize);
  if (std::memcmp(head.data(), "PE\0\0", 4) != 0) Reject("not a PE file: no PE signature");
  h.section_count = U16(head, 4 + 2);
  h.optional_size = U16(head, 4 + 16);
  h.opt = pe + 4 + kCoffHeaderSize;
  if (h.optional_size < 2 || h.optional_size > size - h.opt) Reject("not a PE file: optional header outside the file");
  h.optional = io.ReadAt(h.opt, h.optional_size);
  return h;
}

// Offset of the data directories within the optional header, checked to hold the
// certificate table's entry: where they start depends on PE32 or PE32+.
std::uint64_t DataDirectories(const PeHeaders& h) {
  std::uint64_t directories = 0;
  switch (U16(h.optional, 0)) {
    case 0x10b: directories = 96; break;   // PE32
    case 0x20b: directories = 112; break;  // PE32+
    default: Reject("not a PE file: unknown optional header magic");
  }
  if (h.optional_size < directories) Reject("not a PE file: optional header too short");
  const std::uint64_t directory_count = U32(h.optional, directories - 4);
  if (directory_count < 5) Reject("not a PE file: no certificate table entry");
  if (directory_count * 8 > h.optional_size - directories) {
    Reject("not a PE file: data directories outside the optional header");
  }
  return directories;
}

// Every section's data must lie in the file and before the certificate table.
void CheckSectionData(TrustServices& io, std::uint64_t sections, std::uint64_t section_count, std::uint64_t size,
                      std::uint64_t cert_table_offset) {
  const Buffer section_table = io.ReadAt(sections, section_count * kSectionHeaderSize);
  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t raw_size = U32(section_table, i * kSectionHeaderSize + 16);
    const std::uint64_t raw_offset = U32(section_table, i * kSectionHeaderSize + 20);
    if (raw_size == 0) continue;
    if (raw_offset + raw_size > size) Reject("not a PE file: section data past the end of the file");
    // Section bytes inside the table would be loaded but never hashed.
    if (raw_offset + raw_size > cert_table_offset) Reject("bad certificate table: overlaps section data");
  }
}

// The certificate table's one record, checked whole; returns its PKCS#7 DER.
Buffer ReadCertificateRecord(TrustServices& io, std::uint64_t cert_table_offset, std::uint64_t table_size) {
  // Exactly one WIN_CERTIFICATE record, padded to 8 bytes with zeros, fills the table: no
  // unhashed bytes can hide in it, and no second signature can be read by another verifier.
  if (table_size > kMaxCertificateTable) Reject("bad certificate table: too large");
  const Buffer table = io.ReadAt(cert_table_offset, table_size);
  if (table.size() < 8) Reject("bad certificate table: truncated record header");
  const std::uint64_t length = U32(table, 0);
  if (U16(table, 4) != 0x0200 || U16(table, 6) != 0x0002) {
    Reject("bad certificate table: not a PKCS#7 record of revision 2.0");
  }
  if (length <= 8 || length > table.size()) Reject("bad certificate table: record length out of range");
  const std::uint64_t padded = (length + 7) & ~std::uint64_t(7);
  if (padded > table.size()) Reject("bad certificate table: record lengths do not add up");
  for (std::uint64_t p = length; p < padded; ++p) {
    if (table[p] != 0) Reject("bad certificate table: non-zero padding");
  }
  if (padded != table.size()) Reject("bad certificate table: more than one record");

  // The record's DER may be followed by zero padding only (some signers count the padding
  // in the record's length).
  Bytes record = Bytes(table).subspan(8, length - 8);
  Der p7;
  Bytes rest = record;
  if (!TakeDer(rest, &p7)) Reject("bad signature: not PKCS#7");
  if (rest.size() >= 8 || std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; })) {
    Reject("bad signature: data after the PKCS#7 structure");
  }
  return Buffer(p7.whole.begin(), p7.whole.end());
}

}  // namespace

PeLayout ReadPeLayout(TrustServices& io) {
  const PeHeaders h = ReadPeHeaders(io);
  const std::uint64_t size = h.size;
  const std::uint64_t directories = DataDirectories(h);

  PeLayout layout;
  layout.checksum_offset = h.opt + 64;
  layout.cert_entry_offset = h.opt + directories + 4 * 8;
  layout.cert_table_offset = U32(h.optional, directories + 4 * 8);
  const std::uint64_t table_size = U32(h.optional, directories + 4 * 8 + 4);

  const std::uint64_t sections = h.opt + h.optional_size;
  if (h.section_count * kSectionHeaderSize > size - sections) Reject("not a PE file: section table outside the file");
  const std::uint64_t headers_end = sections + h.section_count * kSectionHeaderSize;

  if (layout.cert_table_offset == 0 || table_size == 0) Reject("not signed: no certificate table");
  const std::uint64_t table_end = layout.cert_table_offset + table_size;
  if (layout.cert_table_offset % 8 != 0) Reject("bad certificate table: offset not 8-byte aligned");
  if (layout.cert_table_offset < headers_end) Reject("bad certificate table: overlaps the headers");
  if (table_end != size) Reject("bad certificate table: does not end at the end of the file");

  CheckSectionData(io, sections, h.section_count, size, layout.cert_table_offset);
  layout.signature = ReadCertificateRecord(io, layout.cert_table_offset, table_size);
  return layout;
}

namespace {

// The image hash skips the CheckSum field, the certificate table's directory entry and
// the table itself; everything else up to the table is covered. Read in pieces, so
// memory stays small whatever the file's size.
void CheckImageHash(TrustServices& s, const PeLayout& pe, DigestKind digest, Bytes image_digest) {
  auto hash = s.NewHash(digest);
  const std::uint64_t ranges[3][2] = {
      {0, pe.checksum_offset},
      {pe.checksum_offset + 4, pe.cert_entry_offset},
      {pe.cert_entry_offset + 8, pe.cert_table_offset},
  };
  constexpr std::uint64_t kPiece = 256 * 1024;
  for (const auto& r : ranges) {
    for (std::uint64_t at = r[0]; at < r[1]; at += kPiece) {
      hash->Update(s.ReadAt(at, std::size_t(std::min(kPiece, r[1] - at))));
    }
  }
  if (!Equal(hash->Final(), image_digest)) Reject("image hash mismatch: the file was modified");
}

// The time a valid time stamp proves, if any; why one present was not used goes into
// `verdict` (a stamp is never a reason to refuse, a nested second signature is).
std::optional<std::int64_t> StampedTime(TrustServices& s, const SignedData& sd, const SignerInfo& si,
                                        std::int64_t now, Verdict& verdict) {
  // Unsigned attributes are not covered by the signature: only a time stamp, which proves
  // itself, is read from them. A second signature nested there is refused rather than
  // ignored, since other verifiers show or trust it.
  struct Stamp {
    const Der* value;
    bool rfc3161;
  };
  std::vector<Stamp> stamps;
  for (const Attribute& a : si.unsigned_attributes) {
    if (a.oid == kNestedSignatureOid) Reject("bad signature: a nested second signature is not accepted");
    const bool rfc3161 = a.oid == kRfc3161TimeStampOid, counter = a.oid == kCounterSignatureOid;
    if (!rfc3161 && !counter) continue;
    for (const Der& v : a.values) stamps.push_back({&v, rfc3161});
  }
  // A time stamp can only lengthen a signature's life: one that is invalid, unanchored or
  // dated in the future is ignored, and the signer is then judged now.
  std::optional<std::int64_t> stamped;
  if (stamps.size() > 1) {
    verdict.stamp_ignored = "more than one time stamp";
  } else if (stamps.size() == 1) {
    try {
      const Stamp& st = stamps[0];
      const std::int64_t when =
          st.rfc3161 ? CheckRfc3161(s, *st.value, si.signature, verdict.stamp_chain, verdict.stamp_chain_built)
                     : CheckCounterSignature(s, *st.value, sd.certificates, si.signature, verdict.stamp_chain,
                                             verdict.stamp_chain_built);
      if (when > now + kClockSkew) Reject("bad time stamp: dated in the future");
      stamped = when;
    } catch (const Rejected& r) {
      verdict.stamp_ignored = r.reason;
    }
  }
  return stamped;
}

// A valid time stamp proves the signature existed then: the chain is judged at that time,
// and at the current time should that fail (a stamp must never shorten the signature's life).
void CheckSignerChain(TrustServices& s, const Certificate& signer, const std::vector<Certificate>& bag,
                      std::optional<std::int64_t> stamped, std::int64_t now, Verdict& verdict) {
  try {
    CheckChain(s, signer, bag, stamped.value_or(now), Purpose::kCodeSigning, verdict.chain, verdict.chain_built);
  } catch (const Rejected& r) {
    if (stamped) {
      verdict.time_stamped = false;
      verdict.signing_time = 0;
      try {
        CheckChain(s, signer, bag, now, Purpose::kCodeSigning, verdict.chain, verdict.chain_built);
      } catch (const Rejected&) {
        Reject(r.reason + " (at the time stamp's time and now)");
      }
    } else if (!verdict.stamp_ignored.empty()) {
      Reject(r.reason + " (the time stamp was not used: " + verdict.stamp_ignored + ")");
    } else {
      throw;
    }
  }
}

}  // namespace

void VerifyFile(TrustServices& s, const std::string& publisher, std::int64_t now, Verdict& verdict) {
  const PeLayout pe = ReadPeLayout(s);
  const SignedData sd = ParseSignedData(pe.signature);
  if (sd.content_type != kSpcIndirectDataOid) Reject("bad signature: not Authenticode content");
  if (sd.signers.size() != 1) Reject("bad signature: not exactly one signer");
  const SignerInfo& si = sd.signers[0];
  const IndirectData indirect = ParseIndirectData(sd.content);
  const DigestKind digest = AcceptedDigest(indirect.digest_oid);
  if (si.digest_oid != indirect.digest_oid) Reject("bad signature: signer digest differs from the image digest");
  CheckImageHash(s, pe, digest, indirect.image_digest);

  const Certificate& signer = FindSigner(sd.certificates, si);
  verdict.signer = DisplayName(signer);
  CheckSignerInfo(s, si, signer, kSpcIndirectDataOid, sd.content);

  const std::optional<std::int64_t> stamped = StampedTime(s, sd, si, now, verdict);
  if (stamped) {
    verdict.time_stamped = true;
    verdict.signing_time = *stamped;
  }

  CheckLeafUsage(signer, Purpose::kCodeSigning);
  CheckSignerChain(s, signer, sd.certificates, stamped, now, verdict);
  // Checked last, so that the publisher's check tool can show who signed and how.
  if (publisher.empty()) Reject("no expected publisher configured");
  if (verdict.signer != publisher) Reject("publisher mismatch: signed by \"" + verdict.signer + "\"");
}

Buffer VerifyDocument(TrustServices& s, Bytes der, const std::string& publisher, std::int64_t now,
                      Verdict& verdict) {
  if (publisher.empty()) Reject("no expected publisher configured");
  const SignedData sd = ParseSignedData(der);
  if (sd.content_type != kDataOid) Reject("bad signature: not a signed document");
  if (sd.signers.size() != 1) Reject("bad signature: not exactly one signer");
  const SignerInfo& si = sd.signers[0];
  const Certificate& signer = FindSigner(sd.certificates, si);
  verdict.signer = DisplayName(signer);
  CheckSignerInfo(s, si, signer, kDataOid, sd.content);
  // No time stamp extends a document's life: it carries its own expiry, and the signer's
  // certificate must be valid now.
  CheckLeafUsage(signer, Purpose::kCodeSigning);
  CheckChain(s, signer, sd.certificates, now, Purpose::kCodeSigning, verdict.chain, verdict.chain_built);
  if (verdict.signer != publisher) Reject("publisher mismatch: signed by \"" + verdict.signer + "\"");
  return Buffer(sd.content.begin(), sd.content.end());
}

void FillCheck(const Verdict& verdict, trust::SignatureCheck& check) {
  check.signer = verdict.signer;
  check.time_stamped = verdict.time_stamped;
  check.stamp_ignored = verdict.stamp_ignored;
  // The top of a built chain is the certificate trusted; of a chain linked by name only, a
  // self-issued top is the root the file carries. Otherwise the issuer is not in the file.
  auto describe = [](const std::vector<Buffer>& chain, bool built, std::vector<std::string>& names,
                     std::string& top) {
    names.clear();
    top.clear();
    try {
      for (const Buffer& der : chain) names.push_back(NameText(ParseCertificate(der).subject));
      if (chain.empty()) return;
      const Certificate last = ParseCertificate(chain.back());
      if (built || Equal(last.issuer, last.subject)) {
        top = ToPem(chain.back());
      } else {
        names.push_back("(not in the file) " + NameText(last.issuer));
      }
    } catch (const Rejected&) {
      names.push_back("(unreadable certificate)");
    }
  };
  describe(verdict.chain, verdict.chain_built, check.chain, check.chain_top_pem);
  describe(verdict.stamp_chain, verdict.stamp_chain_built, check.stamp_chain, check.stamp_chain_top_pem);
}

trust::SignedDocumentCheck CheckDocument(TrustServices& services, const std::string& der, const std::string& publisher,
                                      std::int64_t now) {
  trust::SignedDocumentCheck result;
  Verdict verdict;
  try {
    const Buffer content = VerifyDocument(
        services, Bytes(reinterpret_cast<const std::uint8_t*>(der.data()), der.size()), publisher, now, verdict);
    result.content.assign(content.begin(), content.end());
    result.accepted = true;
  } catch (const Rejected& r) {
    result.reason = r.reason;
  }
  result.signer = verdict.signer;
  return result;
}

}  // namespace tolvik::authenticode
