// Authenticode verification with OpenSSL, for the Linux build.
//
// The file is read once into memory and every check runs on that one copy, so the bytes
// that pass are the bytes the caller then moves into place. Everything read from the file
// is hostile until proven otherwise: offsets are bounds-checked in 64-bit arithmetic before
// use, and a file is accepted only when every check below passes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/os.h"

namespace tolvik::os {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Larger files are rejected unread; a launcher is a few megabytes.
constexpr std::uint64_t kMaxFileSize = 256ull << 20;

constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kSpcPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";

// Thrown inside this file only; VerifySignedExecutable turns it into a rejection.
struct Rejected {
  std::string reason;
};

[[noreturn]] void Reject(std::string reason) { throw Rejected{std::move(reason)}; }

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, Deleter<X509_ALGOR_free>>;
struct OpenSslFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslFree>;

// --- File and little-endian fields -------------------------------------------------------

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) Reject("cannot open file");
  struct stat st {};
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) Reject("not a regular file");
  if (std::uint64_t(st.st_size) > kMaxFileSize) Reject("file too large");
  std::vector<std::uint8_t> data;
  data.reserve(std::size_t(st.st_size));
  // The size is checked again while reading: the file may grow after fstat.
  std::uint8_t chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(f.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Reject("cannot read file");
    if (n == 0) return data;
    if (data.size() + std::size_t(n) > kMaxFileSize) Reject("file too large");
    data.insert(data.end(), chunk, chunk + n);
  }
}

// Callers have checked that [off, off + 2/4) lies inside `b`.
std::uint32_t U16(Bytes b, std::uint64_t off) { return b[off] | (std::uint32_t(b[off + 1]) << 8); }
std::uint32_t U32(Bytes b, std::uint64_t off) { return U16(b, off) | (U16(b, off + 2) << 16); }

Bytes AsBytes(const ASN1_STRING* s) {
  return Bytes(ASN1_STRING_get0_data(s), std::size_t(ASN1_STRING_length(s)));
}

bool Inside(Bytes b, std::uint64_t off, std::uint64_t len) {
  return off <= b.size() && len <= b.size() - off;
}

// --- PE layout ---------------------------------------------------------------------------

struct PeLayout {
  std::uint64_t checksum_offset = 0;   // the optional header's CheckSum field (4 bytes)
  std::uint64_t cert_entry_offset = 0;  // data directory 4, the certificate table (8 bytes)
  std::uint64_t cert_table_offset = 0;  // a file offset, not an RVA
  std::uint64_t cert_table_size = 0;
  Bytes first_certificate;              // bCertificate of the first WIN_CERTIFICATE
};

PeLayout ParsePe(Bytes file) {
  constexpr std::uint64_t kDosHeaderSize = 64, kCoffHeaderSize = 20, kSectionHeaderSize = 40;
  if (file.size() < kDosHeaderSize || file[0] != 'M' || file[1] != 'Z') Reject("not a PE file: no MZ header");
  const std::uint64_t pe = U32(file, 0x3c);
  if (!Inside(file, pe, 4 + kCoffHeaderSize)) Reject("not a PE file: PE header outside the file");
  if (std::memcmp(file.data() + pe, "PE\0\0", 4) != 0) Reject("not a PE file: no PE signature");

  const std::uint64_t coff = pe + 4;
  const std::uint64_t section_count = U16(file, coff + 2);
  const std::uint64_t optional_size = U16(file, coff + 16);
  const std::uint64_t opt = coff + kCoffHeaderSize;
  if (!Inside(file, opt, optional_size) || optional_size < 2) Reject("not a PE file: optional header outside the file");

  std::uint64_t directories = 0;  // offset of the data directories within the optional header
  switch (U16(file, opt)) {
    case 0x10b: directories = 96; break;   // PE32
    case 0x20b: directories = 112; break;  // PE32+
    default: Reject("not a PE file: unknown optional header magic");
  }
  if (optional_size < directories) Reject("not a PE file: optional header too short");
  const std::uint64_t directory_count = U32(file, opt + directories - 4);
  if (directory_count < 5) Reject("not a PE file: no certificate table entry");
  if (directory_count * 8 > optional_size - directories) {
    Reject("not a PE file: data directories outside the optional header");
  }

  PeLayout layout;
  layout.checksum_offset = opt + 64;
  layout.cert_entry_offset = opt + directories + 4 * 8;
  layout.cert_table_offset = U32(file, layout.cert_entry_offset);
  layout.cert_table_size = U32(file, layout.cert_entry_offset + 4);

  const std::uint64_t sections = opt + optional_size;
  if (!Inside(file, sections, section_count * kSectionHeaderSize)) {
    Reject("not a PE file: section table outside the file");
  }
  const std::uint64_t headers_end = sections + section_count * kSectionHeaderSize;

  if (layout.cert_table_offset == 0 || layout.cert_table_size == 0) Reject("not signed: no certificate table");
  const std::uint64_t table_end = layout.cert_table_offset + layout.cert_table_size;
  if (layout.cert_table_offset % 8 != 0) Reject("bad certificate table: offset not 8-byte aligned");
  if (layout.cert_table_offset < headers_end) Reject("bad certificate table: overlaps the headers");
  if (table_end != file.size()) Reject("bad certificate table: does not end at the end of the file");

  for (std::uint64_t i = 0; i < section_count; ++i) {
    const std::uint64_t header = sections + i * kSectionHeaderSize;
    const std::uint64_t raw_size = U32(file, header + 16);
    const std::uint64_t raw_offset = U32(file, header + 20);
    if (raw_size == 0) continue;
    if (raw_offset + raw_size > file.size()) Reject("not a PE file: section data past the end of the file");
    // Section bytes inside the table would be loaded but never hashed.
    if (raw_offset + raw_size > layout.cert_table_offset) Reject("bad certificate table: overlaps section data");
  }

  // WIN_CERTIFICATE records, each padded to 8 bytes, must fill the table exactly, so no
  // unhashed bytes can hide in it.
  std::uint64_t pos = layout.cert_table_offset;
  while (pos < table_end) {
    if (table_end - pos < 8) Reject("bad certificate table: truncated record header");
    const std::uint64_t length = U32(file, pos);
    const std::uint32_t revision = U16(file, pos + 4), type = U16(file, pos + 6);
    if (revision != 0x0200 || type != 0x0002) Reject("bad certificate table: not a PKCS#7 record of revision 2.0");
    if (length <= 8 || length > table_end - pos) Reject("bad certificate table: record length out of range");
    const std::uint64_t padded = (length + 7) & ~std::uint64_t(7);
    if (padded > table_end - pos) Reject("bad certificate table: record lengths do not add up");
    for (std::uint64_t p = pos + length; p < pos + padded; ++p) {
      if (file[p] != 0) Reject("bad certificate table: non-zero padding");
    }
    if (layout.first_certificate.empty()) layout.first_certificate = file.subspan(pos + 8, length - 8);
    pos += padded;
  }
  return layout;
}

// --- DER reading for SpcIndirectDataContent ----------------------------------------------

struct DerElement {
  std::uint8_t tag = 0;
  Bytes value;  // the contents octets
  Bytes whole;  // tag, length and contents
};

// Takes one definite-length DER element from the front of `in`. Only the small subset of
// DER that Authenticode uses is understood; anything else is malformed.
bool TakeDer(Bytes& in, DerElement* out) {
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

std::string OidText(const ASN1_OBJECT* obj) {
  char text[128];
  const int n = OBJ_obj2txt(text, sizeof text, obj, 1);
  return n > 0 && n < int(sizeof text) ? std::string(text, std::size_t(n)) : std::string();
}

std::string OidText(Bytes der) {
  const unsigned char* p = der.data();
  ObjectPtr obj(d2i_ASN1_OBJECT(nullptr, &p, long(der.size())));
  if (!obj || p != der.data() + der.size()) return {};
  return OidText(obj.get());
}

int AlgorithmNid(Bytes der) {
  const unsigned char* p = der.data();
  AlgorPtr alg(d2i_X509_ALGOR(nullptr, &p, long(der.size())));
  if (!alg || p != der.data() + der.size()) return NID_undef;
  return OBJ_obj2nid(alg->algorithm);
}

struct IndirectData {
  Bytes signed_bytes;  // the content without its outer SEQUENCE header: what messageDigest covers
  int digest_nid = NID_undef;
  Bytes image_digest;
};

//   SpcIndirectDataContent ::= SEQUENCE {
//     data SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//     messageDigest DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING } }
IndirectData ParseIndirectData(Bytes content) {
  DerElement outer, data, digest_info, algorithm, digest, type;
  Bytes rest = content;
  if (!TakeDer(rest, &outer) || outer.tag != 0x30 || !rest.empty()) Reject("bad signature: malformed indirect data");
  Bytes fields = outer.value;
  if (!TakeDer(fields, &data) || data.tag != 0x30 || !TakeDer(fields, &digest_info) ||
      digest_info.tag != 0x30 || !fields.empty()) {
    Reject("bad signature: malformed indirect data");
  }
  Bytes data_fields = data.value;
  if (!TakeDer(data_fields, &type) || type.tag != 0x06 || OidText(type.whole) != kSpcPeImageDataOid) {
    Reject("bad signature: not a PE image signature");
  }
  Bytes info = digest_info.value;
  if (!TakeDer(info, &algorithm) || algorithm.tag != 0x30 || !TakeDer(info, &digest) || digest.tag != 0x04 ||
      !info.empty()) {
    Reject("bad signature: malformed digest info");
  }
  return IndirectData{outer.value, AlgorithmNid(algorithm.whole), digest.value};
}

// --- Digests -----------------------------------------------------------------------------

const EVP_MD* AcceptedDigest(int nid) {
  switch (nid) {
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    case NID_md5:
    case NID_sha1: Reject("weak digest algorithm");
    default: Reject("unsupported digest algorithm");
  }
}

class Digest {
 public:
  explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) Reject("digest unavailable");
  }
  void Update(Bytes b) {
    if (EVP_DigestUpdate(ctx_.get(), b.data(), b.size()) != 1) Reject("digest failed");
  }
  std::vector<std::uint8_t> Final() {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), out.data(), &n) != 1) Reject("digest failed");
    out.resize(n);
    return out;
  }

 private:
  MdCtxPtr ctx_;
};

bool Equal(Bytes a, Bytes b) { return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0; }

// The image hash skips the CheckSum field, the certificate table's directory entry and the
// table itself; everything else up to the table is covered.
std::vector<std::uint8_t> ImageHash(Bytes file, const PeLayout& pe, const EVP_MD* md) {
  Digest d(md);
  d.Update(file.subspan(0, pe.checksum_offset));
  d.Update(file.subspan(pe.checksum_offset + 4, pe.cert_entry_offset - pe.checksum_offset - 4));
  d.Update(file.subspan(pe.cert_entry_offset + 8, pe.cert_table_offset - pe.cert_entry_offset - 8));
  return d.Final();
}

// --- Signer ------------------------------------------------------------------------------

// The one attribute of `type` among the signed attributes; duplicates or multiple values
// are rejected so that no second value can be the one another verifier reads.
ASN1_TYPE* SingleSignedAttribute(PKCS7_SIGNER_INFO* si, int nid, const char* name) {
  ASN1_TYPE* value = nullptr;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->auth_attr); ++i) {
    X509_ATTRIBUTE* attr = sk_X509_ATTRIBUTE_value(si->auth_attr, i);
    if (OBJ_obj2nid(X509_ATTRIBUTE_get0_object(attr)) != nid) continue;
    if (value || X509_ATTRIBUTE_count(attr) != 1) Reject(std::string("bad signature: repeated ") + name + " attribute");
    value = X509_ATTRIBUTE_get0_type(attr, 0);
  }
  if (!value) Reject(std::string("bad signature: no ") + name + " attribute");
  return value;
}

X509* FindSigner(PKCS7* p7, PKCS7_SIGNER_INFO* si) {
  STACK_OF(X509)* certs = p7->d.sign->cert;
  const PKCS7_ISSUER_AND_SERIAL* ias = si->issuer_and_serial;
  if (!ias || !ias->issuer || !ias->serial) Reject("bad signature: no signer identifier");
  X509* found = nullptr;
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* c = sk_X509_value(certs, i);
    if (X509_NAME_cmp(X509_get_issuer_name(c), ias->issuer) != 0 ||
        ASN1_INTEGER_cmp(X509_get0_serialNumber(c), ias->serial) != 0) {
      continue;
    }
    if (found) Reject("bad signature: ambiguous signer certificate");
    found = c;
  }
  if (!found) Reject("bad signature: signer certificate missing");
  return found;
}

// CN, else O. Several values of the chosen attribute, or an embedded NUL, make the name
// unreadable rather than letting one of them be picked.
std::string DisplayName(X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid : {NID_commonName, NID_organizationName}) {
    const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index < 0) continue;
    if (X509_NAME_get_index_by_NID(subject, nid, index) >= 0) Reject("signer name is ambiguous");
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    OpenSslBytes owner(utf8);
    if (n < 0) Reject("signer name unreadable");
    std::string name(reinterpret_cast<const char*>(utf8), std::size_t(n));
    if (name.find('\0') != std::string::npos) Reject("signer name contains a NUL character");
    if (!name.empty()) return name;
  }
  Reject("signer has no name");
}

void CheckKey(EVP_PKEY* key) {
  if (!key) Reject("signer key unreadable");
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      if (EVP_PKEY_get_bits(key) < 2048) Reject("weak key: RSA below 2048 bits");
      return;
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t len = 0;
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &len) != 1) Reject("unsupported key: unknown curve");
      const std::string g(group, len);
      if (g != "prime256v1" && g != "secp384r1" && g != "secp521r1") Reject("unsupported key: curve " + g);
      return;
    }
    default:
      Reject("unsupported key type");
  }
}

// The signature algorithm named in the SignerInfo must fit the key and the digest.
void CheckSignatureAlgorithm(PKCS7_SIGNER_INFO* si, EVP_PKEY* key, int digest_nid) {
  const int alg = si->digest_enc_alg ? OBJ_obj2nid(si->digest_enc_alg->algorithm) : NID_undef;
  const int key_type = EVP_PKEY_get_base_id(key);
  int md = NID_undef, pk = NID_undef;
  if (OBJ_find_sigid_algs(alg, &md, &pk) && md == digest_nid && pk == key_type) return;
  if (alg == NID_rsaEncryption && key_type == EVP_PKEY_RSA) return;
  if (alg == NID_X9_62_id_ecPublicKey && key_type == EVP_PKEY_EC) return;
  Reject("bad signature: signature algorithm does not match the key");
}

// The signature covers the signed attributes, re-encoded as a SET in their original order.
void CheckAttributeSignature(PKCS7_SIGNER_INFO* si, EVP_PKEY* key, const EVP_MD* md) {
  unsigned char* der = nullptr;
  const int len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &der, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
  OpenSslBytes owner(der);
  if (len <= 0 || !si->enc_digest) Reject("bad signature: unreadable signed attributes");
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const Bytes signature = AsBytes(si->enc_digest);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), der, std::size_t(len)) != 1) {
    Reject("bad signature: signature does not verify");
  }
}

bool HasCodeSigningUsage(X509* cert) {
  return (X509_get_extension_flags(cert) & EXFLAG_XKUSAGE) != 0 &&
         (X509_get_extended_key_usage(cert) & XKU_CODE_SIGN) != 0;
}

void CheckChain(X509* signer, STACK_OF(X509)* bag, const std::string& trust_anchors_pem) {
  StorePtr store(X509_STORE_new());
  if (!store || X509_STORE_set_default_paths(store.get()) != 1) Reject("trust store unavailable");
  // A missing or unreadable anchors file adds nothing; the system's roots still apply.
  if (!trust_anchors_pem.empty() && X509_STORE_load_file(store.get(), trust_anchors_pem.c_str()) != 1) {
    ERR_clear_error();
  }

  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, bag) != 1) Reject("trust store unavailable");
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT);
  // 112 bits: no RSA below 2048 bits and no SHA-1 certificate signatures anywhere in the chain.
  X509_VERIFY_PARAM_set_auth_level(param, 2);
  if (X509_verify_cert(ctx.get()) != 1) {
    Reject(std::string("untrusted certificate: ") + X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get())));
  }

  // X509_STRICT already demands basicConstraints CA:TRUE of every issuer. OpenSSL has no
  // code-signing purpose to ask for, so the usages are checked here: the leaf must name
  // code signing, and an issuer that restricts its usages must allow code signing.
  if (!HasCodeSigningUsage(signer)) Reject("signer certificate is not for code signing");
  if ((X509_get_extension_flags(signer) & EXFLAG_KUSAGE) && !(X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE)) {
    Reject("signer certificate is not for digital signatures");
  }
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 1; i < sk_X509_num(chain); ++i) {
    X509* issuer = sk_X509_value(chain, i);
    if ((X509_get_extension_flags(issuer) & EXFLAG_XKUSAGE) &&
        !(X509_get_extended_key_usage(issuer) & (XKU_CODE_SIGN | XKU_ANYEKU))) {
      Reject("untrusted certificate: issuer is not for code signing");
    }
  }
}

void Verify(const std::string& path, const std::string& publisher, const std::string& trust_anchors_pem,
            SignatureCheck& result) {
  if (publisher.empty()) Reject("no expected publisher configured");
  const std::vector<std::uint8_t> data = ReadWholeFile(path);
  const Bytes file(data);
  const PeLayout pe = ParsePe(file);

  // The first record holds the signature; its DER may be followed by zero padding only.
  const Bytes record = pe.first_certificate;
  const unsigned char* p = record.data();
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, long(record.size())));
  if (!p7) Reject("bad signature: not PKCS#7");
  const Bytes trailing = record.subspan(std::size_t(p - record.data()));
  if (trailing.size() >= 8 || std::any_of(trailing.begin(), trailing.end(), [](std::uint8_t b) { return b != 0; })) {
    Reject("bad signature: data after the PKCS#7 structure");
  }
  if (!PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) Reject("bad signature: not SignedData");
  PKCS7* content = p7->d.sign->contents;
  if (!content->type || OidText(content->type) != kSpcIndirectDataOid) {
    Reject("bad signature: not Authenticode content");
  }
  const ASN1_TYPE* other = content->d.other;
  if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) Reject("bad signature: no signed content");
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(signers) != 1) Reject("bad signature: not exactly one signer");
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, 0);

  const IndirectData indirect = ParseIndirectData(AsBytes(other->value.sequence));
  const EVP_MD* md = AcceptedDigest(indirect.digest_nid);
  if (!si->digest_alg || OBJ_obj2nid(si->digest_alg->algorithm) != indirect.digest_nid) {
    Reject("bad signature: signer digest differs from the image digest");
  }
  if (!Equal(ImageHash(file, pe, md), indirect.image_digest)) Reject("image hash mismatch: the file was modified");

  // Signed attributes bind the signature to the indirect data. Unsigned attributes (nested
  // signatures, countersignatures) are never looked at.
  if (sk_X509_ATTRIBUTE_num(si->auth_attr) <= 0) Reject("bad signature: no signed attributes");
  const ASN1_TYPE* content_type = SingleSignedAttribute(si, NID_pkcs9_contentType, "content type");
  if (content_type->type != V_ASN1_OBJECT || OidText(content_type->value.object) != kSpcIndirectDataOid) {
    Reject("bad signature: content type attribute mismatch");
  }
  const ASN1_TYPE* message_digest = SingleSignedAttribute(si, NID_pkcs9_messageDigest, "message digest");
  Digest content_digest(md);
  content_digest.Update(indirect.signed_bytes);
  if (message_digest->type != V_ASN1_OCTET_STRING ||
      !Equal(content_digest.Final(), AsBytes(message_digest->value.octet_string))) {
    Reject("bad signature: message digest mismatch");
  }

  X509* signer = FindSigner(p7.get(), si);
  result.signer = DisplayName(signer);
  EVP_PKEY* key = X509_get0_pubkey(signer);
  CheckKey(key);
  CheckSignatureAlgorithm(si, key, indirect.digest_nid);
  CheckAttributeSignature(si, key, md);
  CheckChain(signer, p7->d.sign->cert, trust_anchors_pem);

  if (result.signer != publisher) Reject("publisher mismatch: signed by \"" + result.signer + "\"");
  result.accepted = true;
}

}  // namespace

SignatureCheck VerifySignedExecutable(const std::string& path, const std::string& publisher,
                                      const std::string& trust_anchors_pem) {
  SignatureCheck result;
  try {
    Verify(path, publisher, trust_anchors_pem, result);
  } catch (const Rejected& r) {
    result.accepted = false;
    result.reason = r.reason;
  } catch (...) {
    result.accepted = false;
    result.reason = "verification failed: internal error";
  }
  // OpenSSL keeps errors per thread; leave nothing behind for the caller's next OpenSSL use.
  ERR_clear_error();
  return result;
}

}  // namespace tolvik::os
