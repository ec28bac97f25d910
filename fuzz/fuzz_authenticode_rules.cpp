// libFuzzer target for the Authenticode rules past the digests: signer info, time stamps,
// chain and name rules, the kind of program, and signed documents. The services stand in
// for the cryptography: every digest the input claims (an OCTET STRING of 32, 48 or 64
// bytes: the image digest, the message digest attributes, a time stamp's imprint) is read
// as the one fixed digest the hash hook returns, every signature verifies, and a chain is
// the bag's certificates as they link by name, so that a signed file from the corpus
// (seeds: fuzz/corpus/fuzz_authenticode_rules/) passes as far as the rules let it. Any
// input must end in a verdict, never in a crash or an out-of-bounds read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "trust/authenticode.h"
#include "trust/signature.h"

namespace {

using namespace tolvik::authenticode;

constexpr std::uint8_t kClaimed = 0x5a;

// Sets the contents of every digest-sized OCTET STRING (32, 48 or 64 bytes) in the DER
// elements of `der` to the fixed digest, descending into constructed elements and into
// OCTET STRINGs that hold DER.
void MatchClaims(std::uint8_t* der, std::size_t size, int depth) {
  Bytes in(der, size);
  while (depth < 64 && !in.empty()) {
    Der d;
    if (!TakeDer(in, &d)) return;
    std::uint8_t* value = der + (d.value.data() - der);
    if (d.tag == 0x04 && (d.value.size() == 32 || d.value.size() == 48 || d.value.size() == 64)) {
      std::fill(value, value + d.value.size(), kClaimed);
    } else if (d.tag & 0x20 || d.tag == 0x04) {
      // Constructed, or an OCTET STRING that may wrap DER (a time stamp's TSTInfo).
      MatchClaims(value, d.value.size(), depth + 1);
    }
  }
}

// The input with what it claims as digests set to the digest the hash hook returns:
// in a PE file, within the signature of its certificate table; otherwise the whole
// input is read as DER (a signed document). Lengths and structure stay as they are.
Buffer WithClaimsMatching(Bytes input) {
  Buffer out(input.begin(), input.end());
  auto u32 = [&](std::size_t at) {
    return at + 4 <= out.size() ? out[at] | out[at + 1] << 8 | out[at + 2] << 16 | std::uint32_t(out[at + 3]) << 24 : 0u;
  };
  std::size_t start = 0;
  if (out.size() > 64 && out[0] == 'M' && out[1] == 'Z') {
    const std::size_t optional = std::size_t(u32(0x3c)) + 24;
    if (optional + 2 > out.size()) return out;
    const std::size_t directories = optional + ((out[optional + 1] << 8 | out[optional]) == 0x20b ? 112 : 96);
    start = std::size_t(u32(directories + 4 * 8)) + 8;
  }
  if (start < out.size()) MatchClaims(out.data() + start, out.size() - start, 0);
  return out;
}

class ClaimingServices : public TrustServices {
 public:
  explicit ClaimingServices(Bytes file) : file_(file) {}
  std::uint64_t FileSize() override { return file_.size(); }
  Buffer ReadAt(std::uint64_t offset, std::size_t size) override {
    if (offset > file_.size() || size > file_.size() - offset) Reject("read outside the file");
    return Buffer(file_.begin() + std::ptrdiff_t(offset), file_.begin() + std::ptrdiff_t(offset + size));
  }
  class ClaimedHash : public Hash {
   public:
    explicit ClaimedHash(std::size_t size) : size_(size) {}
    void Update(Bytes) override {}
    Buffer Final() override { return Buffer(size_, kClaimed); }

   private:
    std::size_t size_;
  };
  std::unique_ptr<Hash> NewHash(DigestKind kind) override {
    return std::make_unique<ClaimedHash>(kind == DigestKind::kSha256 ? 32 : kind == DigestKind::kSha384 ? 48 : 64);
  }
  void VerifySignature(const Certificate&, DigestKind, Bytes, Bytes signature) override {
    if (signature.empty()) Reject("bad signature: empty");
  }
  // The leaf, then the bag's certificates as they link by name; the last one is taken as
  // the anchor, as a pin may be an issuing CA.
  std::vector<Buffer> BuildChain(const Certificate& leaf, const std::vector<Bytes>& bag, std::int64_t,
                                 Purpose) override {
    std::vector<Buffer> chain{Buffer(leaf.der.begin(), leaf.der.end())};
    Certificate at = leaf;
    while (!std::equal(at.issuer.begin(), at.issuer.end(), at.subject.begin(), at.subject.end())) {
      if (chain.size() > bag.size()) Reject("untrusted certificate: the names form a loop");
      bool found = false;
      for (Bytes der : bag) {
        const Certificate c = ParseCertificate(der);
        if (std::equal(c.subject.begin(), c.subject.end(), at.issuer.begin(), at.issuer.end())) {
          chain.emplace_back(der.begin(), der.end());
          at = c;
          found = true;
          break;
        }
      }
      if (!found) break;
    }
    return chain;
  }

 private:
  Bytes file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Buffer input = WithClaimsMatching(Bytes(data, size));
  // 2026-12-16: the corpus's signers are valid then.
  constexpr std::int64_t kNow = 1797379200;
  {
    ClaimingServices services(input);
    Verdict verdict;
    try {
      CheckProgramImage(services);
      VerifyFile(services, "Tolvik Games", kNow, verdict);
      if (verdict.signer != "Tolvik Games") std::abort();  // accepted under another name
    } catch (const Rejected& r) {
      if (r.reason.empty()) std::abort();
    }
    tolvik::trust::SignatureCheck check;
    FillCheck(verdict, check);
  }
  {
    ClaimingServices services(Bytes{});
    const tolvik::trust::SignedDocumentCheck document =
        CheckDocument(services, std::string(input.begin(), input.end()), "Tolvik Games", kNow);
    if (!document.accepted && document.reason.empty()) std::abort();
    if (document.accepted && document.signer != "Tolvik Games") std::abort();
  }
  return 0;
}
