// Authenticode verification for the Windows build: the shared rules of
// trust/authenticode.h, with CNG for digests and signatures and the CryptoAPI chain engine
// for the certificate path, then WinVerifyTrust (the system's own policy may veto a file).
//
// WinVerifyTrust's success is never taken as proof: Wine's returns success for
// self-signed, expired and unknown-root signers. The chain is built again here and every
// element's trust status is read.

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/handles.h"
#include "platform/system_crypto.h"
#include "platform/win32/wide.h"
#include "trust/authenticode.h"
#include "trust/pem.h"
#include "trust/signature.h"

namespace tolvik::os {
namespace {

using authenticode::Buffer;
using authenticode::Bytes;
using authenticode::Certificate;
using authenticode::DigestKind;
using authenticode::Reject;
using authenticode::Rejected;

// A file handle that denies writers, so the bytes cannot change while they are checked.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  explicit ReadOnlyFile(const std::wstring& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  bool valid() const { return handle_.valid(); }
  HANDLE get() const { return handle_.get(); }

 private:
  UniqueHandle handle_;
};

// One WinVerifyTrust run whose state data is always closed again.
class TrustVerification {
 public:
  TrustVerification(const std::wstring& path, HANDLE file) {
    file_info_.cbStruct = sizeof file_info_;
    file_info_.pcwszFilePath = path.c_str();
    file_info_.hFile = file;
    data_.cbStruct = sizeof data_;
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_info_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    status_ = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~TrustVerification() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  TrustVerification(const TrustVerification&) = delete;
  TrustVerification& operator=(const TrustVerification&) = delete;

  LONG status() const { return status_; }

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_info_{};
  WINTRUST_DATA data_{};
  LONG status_ = 0;
};

std::string StatusText(LONG status) {
  switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE: return "not signed";
    case TRUST_E_BAD_DIGEST: return "image hash mismatch: the file was modified";
    case CERT_E_UNTRUSTEDROOT: return "untrusted certificate: unknown root";
    case CERT_E_CHAINING: return "untrusted certificate: incomplete chain";
    case CERT_E_EXPIRED: return "untrusted certificate: certificate has expired";
    case CERT_E_WRONG_USAGE: return "signer certificate is not for code signing";
    case TRUST_E_EXPLICIT_DISTRUST: return "signer is explicitly distrusted";
    case TRUST_E_SUBJECT_NOT_TRUSTED: return "signature not trusted";
    case CRYPT_E_SECURITY_SETTINGS: return "signature blocked by the security settings";
    default: break;
  }
  char text[64];
  std::snprintf(text, sizeof text, "signature rejected (0x%08lx)", static_cast<unsigned long>(status));
  return text;
}

// --- CNG ---------------------------------------------------------------------------------

const wchar_t* CngAlgorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::kSha256: return BCRYPT_SHA256_ALGORITHM;
    case DigestKind::kSha384: return BCRYPT_SHA384_ALGORITHM;
    case DigestKind::kSha512: return BCRYPT_SHA512_ALGORITHM;
  }
  return L"";
}

class CngHash : public authenticode::TrustServices::Hash {
 public:
  explicit CngHash(DigestKind kind) {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm_, CngAlgorithm(kind), nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0))) {
      Reject("digest unavailable");
    }
  }
  ~CngHash() override {
    if (hash_) ::BCryptDestroyHash(hash_);
    if (algorithm_) ::BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  CngHash(const CngHash&) = delete;
  CngHash& operator=(const CngHash&) = delete;

  void Update(Bytes b) override {
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, const_cast<PUCHAR>(b.data()), ULONG(b.size()), 0))) {
      Reject("digest failed");
    }
  }
  Buffer Final() override {
    DWORD size = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(algorithm_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&size),
                                            sizeof size, &got, 0))) {
      Reject("digest failed");
    }
    Buffer out(size);
    if (!BCRYPT_SUCCESS(::BCryptFinishHash(hash_, out.data(), ULONG(out.size()), 0))) Reject("digest failed");
    return out;
  }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};


CertPtr ToContext(Bytes der) {
  CertPtr c(::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size())));
  if (!c) Reject("bad certificate: Windows cannot read it");
  return c;
}

// An ECDSA signature as CNG wants it: r and s, each padded to the curve's size.
Buffer EcdsaRaw(Bytes der, std::size_t half) {
  authenticode::Der seq, r, s;
  Bytes in = der;
  if (!authenticode::TakeDer(in, &seq) || seq.tag != 0x30 || !in.empty()) Reject("bad signature: signature does not verify");
  Bytes fields = seq.value;
  if (!authenticode::TakeDer(fields, &r) || !authenticode::TakeDer(fields, &s) || !fields.empty() || r.tag != 2 ||
      s.tag != 2) {
    Reject("bad signature: signature does not verify");
  }
  Buffer out(2 * half, 0);
  for (int i = 0; i < 2; ++i) {
    Bytes v = i == 0 ? r.value : s.value;
    while (!v.empty() && v[0] == 0) v = v.subspan(1);
    if (v.size() > half) Reject("bad signature: signature does not verify");
    std::copy(v.begin(), v.end(), out.begin() + std::ptrdiff_t(i * half + half - v.size()));
  }
  return out;
}

// An ECDSA public key for CNG, built from the certificate's curve and point: Wine's
// CryptImportPublicKeyInfoEx2 reads RSA keys only.
BCRYPT_KEY_HANDLE ImportEcKey(const CERT_PUBLIC_KEY_INFO& info, std::size_t* coordinate_size) {
  struct Curve {
    Buffer oid;  // the parameters: the curve's OID, DER-encoded
    const wchar_t* algorithm;
    ULONG magic;
    std::size_t size;
  };
  static const Curve kCurves[] = {
      {{0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07}, BCRYPT_ECDSA_P256_ALGORITHM,
       BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32},
      {{0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22}, BCRYPT_ECDSA_P384_ALGORITHM, BCRYPT_ECDSA_PUBLIC_P384_MAGIC, 48},
      {{0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x23}, BCRYPT_ECDSA_P521_ALGORITHM, BCRYPT_ECDSA_PUBLIC_P521_MAGIC, 66},
  };
  const Bytes params(info.Algorithm.Parameters.pbData, info.Algorithm.Parameters.cbData);
  const Curve* curve = nullptr;
  for (const Curve& c : kCurves) {
    if (params.size() == c.oid.size() && std::equal(c.oid.begin(), c.oid.end(), params.begin())) curve = &c;
  }
  const Bytes point(info.PublicKey.pbData, info.PublicKey.cbData);
  if (!curve || point.size() != 1 + 2 * curve->size || point[0] != 0x04) {
    Reject("bad signature: Windows cannot read the signer's key");
  }
  Buffer blob(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * curve->size);
  BCRYPT_ECCKEY_BLOB header{curve->magic, ULONG(curve->size)};
  std::memcpy(blob.data(), &header, sizeof header);
  std::copy(point.begin() + 1, point.end(), blob.begin() + sizeof header);
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  const bool ok = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, curve->algorithm, nullptr, 0)) &&
                  BCRYPT_SUCCESS(::BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                                       ULONG(blob.size()), 0));
  if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) Reject("bad signature: Windows cannot read the signer's key");
  *coordinate_size = curve->size;
  return key;
}

// The pinned certificates of a PEM file.
std::vector<Buffer> ReadPem(const std::string& path) {
  std::vector<trust::Der> certificates;
  std::string error;
  if (!trust::ReadPemCertificates(path, &certificates, &error))
    Reject("untrusted certificate: the trust anchors file cannot be read");
  return certificates;
}

std::string ChainErrorText(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return "untrusted certificate: certificate has expired or is not yet valid";
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return "untrusted certificate: certificate signature failure";
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return "untrusted certificate: unknown root";
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return "untrusted certificate: incomplete chain";
  if (status & CERT_TRUST_INVALID_BASIC_CONSTRAINTS) return "untrusted certificate: issuer is not a CA";
  if (status & CERT_TRUST_IS_REVOKED) return "untrusted certificate: revoked";
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return "untrusted certificate: a certificate may not be used so";
  char text[80];
  std::snprintf(text, sizeof text, "untrusted certificate: chain status 0x%08lx", static_cast<unsigned long>(status));
  return text;
}

// Revocation is not asked for: the updater may run offline, and no status is better than
// a stale one. Should the engine still report it unknown, that is no failure. Critical
// extensions are judged by the shared rules (CheckChainRules), as on every build: the
// engines differ in which ones they know (Wine's flags Netscape Cert Type, OpenSSL's not).
constexpr DWORD kTolerated = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION |
                             CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT | CERT_TRUST_INVALID_EXTENSION;

class WinServices : public authenticode::TrustServices {
 public:
  // Opens the file so that nobody may write it while it is checked.
  WinServices(const std::string& path, const std::string& anchors, const std::string& stamp_anchors)
      : path_(Widen(path)), file_(path_) {
    if (!file_.valid()) Reject("cannot open file");
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.get(), &size)) Reject("cannot read file");
    size_ = std::uint64_t(size.QuadPart);
    LoadPins(anchors, stamp_anchors);
  }

  // Services without a file, for a signed document held in memory.
  explicit WinServices(const std::string& anchors) { LoadPins(anchors, ""); }

  std::uint64_t FileSize() override { return size_; }

  Buffer ReadAt(std::uint64_t offset, std::size_t size) override {
    if (!file_.valid()) Reject("cannot read file");
    Buffer out(size);
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at{};
      at.Offset = DWORD(offset + done);
      at.OffsetHigh = DWORD((offset + done) >> 32);
      DWORD got = 0;
      const DWORD want = DWORD(std::min<std::size_t>(size - done, 1u << 20));
      if (!::ReadFile(file_.get(), out.data() + done, want, &got, &at) || got == 0) Reject("cannot read file");
      done += got;
    }
    return out;
  }

  std::unique_ptr<Hash> NewHash(DigestKind kind) override { return std::make_unique<CngHash>(kind); }

  void VerifySignature(const Certificate& signer, DigestKind kind, Bytes data, Bytes signature) override {
    const CertPtr cert = ToContext(signer.der);
    const bool rsa = std::string(cert->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId) == szOID_RSA_RSA;
    BCRYPT_KEY_HANDLE raw_key = nullptr;
    std::size_t coordinate_size = 0;
    if (rsa) {
      if (!::CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &cert->pCertInfo->SubjectPublicKeyInfo, 0, nullptr,
                                         &raw_key)) {
        Reject("bad signature: Windows cannot read the signer's key");
      }
    } else {
      raw_key = ImportEcKey(cert->pCertInfo->SubjectPublicKeyInfo, &coordinate_size);
    }
    const KeyPtr key(raw_key);
    CngHash hash(kind);
    hash.Update(data);
    Buffer digest = hash.Final();
    NTSTATUS status;
    if (rsa) {
      BCRYPT_PKCS1_PADDING_INFO padding{CngAlgorithm(kind)};
      status = ::BCryptVerifySignature(raw_key, &padding, digest.data(), ULONG(digest.size()),
                                       const_cast<PUCHAR>(signature.data()), ULONG(signature.size()), BCRYPT_PAD_PKCS1);
    } else {
      Buffer raw = EcdsaRaw(signature, coordinate_size);
      status = ::BCryptVerifySignature(raw_key, nullptr, digest.data(), ULONG(digest.size()), raw.data(),
                                       ULONG(raw.size()), 0);
    }
    if (!BCRYPT_SUCCESS(status)) Reject("bad signature: signature does not verify");
  }

  std::vector<Buffer> BuildChain(const Certificate& leaf_facts, const std::vector<Bytes>& bag,
                                 std::int64_t when, authenticode::Purpose purpose) override {
    const std::vector<Buffer>& pins = purpose == authenticode::Purpose::kTimeStamping ? stamp_pins_ : pins_;
    StorePtr store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) Reject("trust store unavailable");
    auto add = [&](Bytes der) {
      ::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), DWORD(der.size()),
                                         CERT_STORE_ADD_USE_EXISTING, nullptr);
    };
    for (Bytes der : bag) add(der);
    for (const Buffer& pin : pins) add(pin);
    const CertPtr leaf = ToContext(leaf_facts.der);

    // Seconds since 1970 to 100-nanosecond intervals since 1601.
    const std::uint64_t ticks = std::uint64_t(when + 11644473600LL) * 10000000ULL;
    FILETIME at{DWORD(ticks), DWORD(ticks >> 32)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, leaf.get(), &at, store.get(), &para, 0, nullptr, &raw_chain)) {
      Reject("untrusted certificate: no chain could be built");
    }
    const ChainPtr chain(raw_chain);
    if (chain->cChain < 1 || chain->rgpChain[0]->cElement < 1) Reject("untrusted certificate: no chain could be built");
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];

    // The path ends at the first pinned certificate; what lies above it does not matter.
    // Without pins it must end at a root the system trusts, with no error anywhere.
    DWORD end = simple->cElement - 1;
    if (!pins.empty()) {
      bool found = false;
      for (DWORD i = 0; i < simple->cElement && !found; ++i) {
        const CERT_CONTEXT* c = simple->rgpElement[i]->pCertContext;
        for (const Buffer& pin : pins) {
          if (pin.size() == c->cbCertEncoded && std::equal(pin.begin(), pin.end(), c->pbCertEncoded)) {
            found = true;
            end = i;
            break;
          }
        }
      }
      if (!found) Reject("untrusted certificate: the chain does not end at a pinned certificate");
    } else if (simple->TrustStatus.dwErrorStatus & ~kTolerated) {
      Reject(ChainErrorText(simple->TrustStatus.dwErrorStatus & ~kTolerated));
    }
    std::vector<Buffer> out;
    for (DWORD i = 0; i <= end; ++i) {
      const CERT_CHAIN_ELEMENT* e = simple->rgpElement[i];
      DWORD errors = e->TrustStatus.dwErrorStatus & ~kTolerated;
      // The pinned certificate is trusted by configuration, not by the system's store.
      if (i == end && !pins.empty()) errors &= ~(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN);
      if (errors) Reject(ChainErrorText(errors));
      out.emplace_back(e->pCertContext->pbCertEncoded, e->pCertContext->pbCertEncoded + e->pCertContext->cbCertEncoded);
    }
    return out;
  }

  // The system's own verdict last, as a veto (a distrusted certificate, a policy). A
  // pinned root is, by design, not in the machine's store: those two verdicts were
  // settled by the pinned chain.
  void SystemVerdict(bool pinned) override {
    const TrustVerification verification(path_, file_.get());
    const LONG status = verification.status();
    const bool pinned_chain = pinned && (static_cast<HRESULT>(status) == CERT_E_UNTRUSTEDROOT ||
                                         static_cast<HRESULT>(status) == CERT_E_CHAINING);
    if (status != ERROR_SUCCESS && !pinned_chain) Reject(StatusText(status));
  }

 private:
  // Time-stamp authorities have their own pins when configured, else the signer's.
  void LoadPins(const std::string& anchors, const std::string& stamp_anchors) {
    if (!anchors.empty()) pins_ = ReadPem(anchors);
    stamp_pins_ = stamp_anchors.empty() ? pins_ : ReadPem(stamp_anchors);
  }

  std::wstring path_;
  ReadOnlyFile file_;
  std::uint64_t size_ = 0;
  std::vector<Buffer> pins_;
  std::vector<Buffer> stamp_pins_;
};

}  // namespace

std::unique_ptr<authenticode::TrustServices> OsCrypto::OpenFile(const std::string& path,
                                                              const std::string& trust_anchors_pem,
                                                              const std::string& time_stamp_anchors_pem) {
  return std::make_unique<WinServices>(path, trust_anchors_pem, time_stamp_anchors_pem);
}

std::unique_ptr<authenticode::TrustServices> OsCrypto::OpenDocument(const std::string& trust_anchors_pem) {
  return std::make_unique<WinServices>(trust_anchors_pem);
}

}  // namespace tolvik::os

tolvik::trust::Crypto& tolvik::trust::SystemCrypto() {
  static os::OsCrypto crypto;
  return crypto;
}
