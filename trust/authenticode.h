// The Authenticode rule set, written once for every build: the PE layout and its
// certificate table, the PKCS#7 structures read with a small DER reader, the signer and
// its display name, the digest, key and usage rules, the time stamps. The operating
// system supplies only what needs its cryptography or its trust store, through
// `TrustServices` (platform/posix/signature.cpp, platform/win32/signature.cpp).
// Everything here may be called from any thread; nothing keeps state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "trust/crypto.h"

namespace tolvik::authenticode {

using Bytes = std::span<const std::uint8_t>;
using Buffer = std::vector<std::uint8_t>;

// Thrown by everything here and by the services; VerifyFile's caller turns it into a
// rejection with this reason.
struct Rejected {
  std::string reason;
};
[[noreturn]] void Reject(std::string reason);

// Larger files are rejected unread; a launcher is a few megabytes.
constexpr std::uint64_t kMaxFileSize = 256ull << 20;
// The certificate table is the only part of the file held in memory whole. A signature
// with its chain and a time stamp takes some kilobytes.
constexpr std::uint64_t kMaxCertificateTable = 4ull << 20;

enum class DigestKind { kSha256, kSha384, kSha512 };
// What a certificate chain is built for: the signer's or the time-stamp authority's.
enum class Purpose { kCodeSigning, kTimeStamping };

// One DER element: its tag, its contents octets, and the whole encoding.
struct Der {
  std::uint8_t tag = 0;
  Bytes value;
  Bytes whole;
};
// Takes one definite-length element from the front of `in`; false on malformed input.
// Never throws.
bool TakeDer(Bytes& in, Der* out);

// The facts of an X.509 certificate the rules need. Views into the caller's buffer.
struct Certificate {
  Bytes der;
  Bytes issuer;   // Name, whole encoding
  Bytes serial;   // INTEGER contents
  Bytes subject;  // Name, whole encoding
  Bytes spki;     // SubjectPublicKeyInfo, whole encoding
  bool has_eku = false;
  std::vector<std::string> eku;  // dotted OIDs
  bool has_key_usage = false;
  std::uint32_t key_usage = 0;  // bit 0 = digitalSignature ... bit 5 = keyCertSign
  bool has_basic_constraints = false;
  bool is_ca = false;
  // Critical extensions outside the ones our rules understand (dotted OIDs). A pinned or
  // system anchor is a name and a key, so only the certificates below it are refused for
  // these (CheckChainRules), on every build alike.
  std::vector<std::string> unknown_critical;
};
// Throws Rejected ("bad certificate") on malformed input.
Certificate ParseCertificate(Bytes der);

// CN, else O: exactly one such attribute, no NUL, as UTF-8 (UTF8String, PrintableString,
// IA5String, T61String as Latin-1, BMPString, UniversalString). Never a subject
// alternative name. Throws Rejected.
std::string DisplayName(const Certificate& cert);

// The OS's part. Each member throws Rejected with a reason on failure. Called on the
// verifying thread only.
class TrustServices {
 public:
  virtual ~TrustServices() = default;
  virtual std::uint64_t FileSize() = 0;
  // Exactly `size` bytes of the file at `offset`.
  virtual Buffer ReadAt(std::uint64_t offset, std::size_t size) = 0;

  class Hash {
   public:
    virtual ~Hash() = default;
    virtual void Update(Bytes data) = 0;
    virtual Buffer Final() = 0;
  };
  virtual std::unique_ptr<Hash> NewHash(DigestKind kind) = 0;

  // Checks `signature` over `data` with the public key of `signer` (RSA PKCS#1 v1.5 or
  // ECDSA with a DER signature), `kind` being the digest.
  virtual void VerifySignature(const Certificate& signer, DigestKind kind, Bytes data, Bytes signature) = 0;

  // Builds and validates the path from `leaf` through `bag` to a trusted certificate, at
  // `when` (seconds since 1970). Trusted for code signing: the pinned certificates when
  // any are configured, else the system's roots; for time stamping: the time-stamp pins,
  // else the code-signing pins, else the system's roots. Critical extensions are left to
  // CheckChainRules. Returns the chain, leaf first, ending at the trusted certificate.
  virtual std::vector<Buffer> BuildChain(const Certificate& leaf, const std::vector<Bytes>& bag,
                                         std::int64_t when, Purpose purpose) = 0;

  // The file must be as it was when opened. Throws Rejected when it changed (Linux: size
  // or modification time; on Windows the open file denies writers).
  virtual void CheckUnchanged() {}
  // The system's own last word on a file the rules accepted (Windows: its trust policy
  // may veto it); `pinned`: trust anchors are configured, so an unknown root is expected.
  // Throws Rejected.
  virtual void SystemVerdict(bool /*pinned*/) {}
};

// Where the image hash and the signature are in a PE file.
struct PeLayout {
  std::uint64_t checksum_offset = 0;    // CheckSum field of the optional header (4 bytes)
  std::uint64_t cert_entry_offset = 0;  // data directory 4, the certificate table (8 bytes)
  std::uint64_t cert_table_offset = 0;  // a file offset, not an RVA
  Buffer signature;                     // the one record's PKCS#7 DER (its contents, padding cut)
};
// Checks the headers, sections and certificate table of the file behind `io`. Throws
// Rejected.
PeLayout ReadPeLayout(TrustServices& io);

// The launcher must be a program for the machine the Windows build runs on: an executable
// image (not a DLL) for AMD64, of the Windows GUI or console subsystem. Throws Rejected
// ("not a program for this machine: ...").
void CheckProgramImage(TrustServices& io);

// A time stamp dated later than now by more than this is not believed (clock skew).
constexpr std::int64_t kClockSkew = 5 * 60;

struct Verdict {
  std::string signer;           // display name, when it could be read
  bool time_stamped = false;    // a valid time stamp fixed the time of the chain checks
  std::int64_t signing_time = 0;
  std::string stamp_ignored;    // why a time stamp that was present was not used
  // For the publisher's eyes: the signer's chain, leaf first, as built when it could be
  // (`*_built`), else as the file's certificates link by name; the same for the time-stamp
  // authority.
  std::vector<Buffer> chain;
  std::vector<Buffer> stamp_chain;
  bool chain_built = false;
  bool stamp_chain_built = false;
};

// "CN=..., O=..." of a Name (whole encoding), for messages; never throws.
std::string NameText(Bytes name);
// PEM text of one certificate.
std::string ToPem(Bytes der);

// The whole signature check of the file behind `services` against `publisher`; fills
// `verdict` as far as it got and throws Rejected on the first failed rule. `now` is the
// time the chain is checked at when there is no valid time stamp. A time stamp that is
// invalid, dated in the future or not anchored is ignored, never a reason to refuse.
void VerifyFile(TrustServices& services, const std::string& publisher, std::int64_t now, Verdict& verdict);

// Copies into `check` what `verdict` holds for the caller: signer, time stamp, chains.
void FillCheck(const Verdict& verdict, trust::SignatureCheck& check);

// The whole check of a signed document `der` (SignedData with its content inside, of type
// data) against `publisher`, by the same signer, key, usage and chain rules as a file's
// signature, the chain checked at `now`. Returns the content; throws Rejected. The
// services' file is not used.
Buffer VerifyDocument(TrustServices& services, Bytes der, const std::string& publisher, std::int64_t now,
                      Verdict& verdict);
// VerifyDocument with its rejection as a result. Never throws (allocation failure aside).
trust::SignedDocumentCheck CheckDocument(TrustServices& services, const std::string& der, const std::string& publisher,
                                      std::int64_t now);

}  // namespace tolvik::authenticode
