// libFuzzer target for the portable Authenticode rules (trust/authenticode.cpp) without
// any cryptography: the input is the file behind services that read from memory and whose
// digests never match, so the PE layout, the certificate table, the PKCS#7 structures and
// the indirect data are parsed; the input is also read as one certificate and its display
// name. Any input must be rejected with a reason, without a crash or an out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "trust/authenticode.h"

namespace {

using namespace tolvik::authenticode;

class MemoryServices : public TrustServices {
 public:
  explicit MemoryServices(Bytes file) : file_(file) {}
  std::uint64_t FileSize() override { return file_.size(); }
  Buffer ReadAt(std::uint64_t offset, std::size_t size) override {
    if (offset > file_.size() || size > file_.size() - offset) Reject("read outside the file");
    return Buffer(file_.begin() + std::ptrdiff_t(offset), file_.begin() + std::ptrdiff_t(offset + size));
  }
  class NoHash : public Hash {
   public:
    void Update(Bytes) override {}
    Buffer Final() override { return {}; }
  };
  std::unique_ptr<Hash> NewHash(DigestKind) override { return std::make_unique<NoHash>(); }
  void VerifySignature(const Certificate&, DigestKind, Bytes, Bytes) override { Reject("no signatures here"); }
  std::vector<Buffer> BuildChain(const Certificate&, const std::vector<Bytes>&, std::int64_t, Purpose) override {
    Reject("no chains here");
  }

 private:
  Bytes file_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, size);
  MemoryServices services(input);
  Verdict verdict;
  try {
    VerifyFile(services, "Fuzz Publisher", 0, verdict);
    std::abort();  // nothing can pass without a matching digest
  } catch (const Rejected& r) {
    if (r.reason.empty()) std::abort();
  }
  try {
    const Certificate cert = ParseCertificate(input);
    (void)DisplayName(cert);
  } catch (const Rejected& r) {
    if (r.reason.empty()) std::abort();
  }
  return 0;
}
