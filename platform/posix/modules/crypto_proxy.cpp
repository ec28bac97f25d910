// The Linux updater's trust::SystemCrypto(): the crypto of the OpenSSL module
// (tolvik-crypto.so, beside the executable), loaded on first use, as the GTK back-end is.
// The executable links no OpenSSL; a run that checks nothing never maps it.
#include <memory>
#include <string>

#include "platform/posix/modules/crypto_module.h"
#include "platform/posix/modules/module.h"

namespace tolvik {

namespace {

// Without the module nothing can be proven: every file and document is refused, no
// digest is known, no TLS session can be made.
class Unavailable final : public trust::Crypto {
 public:
  explicit Unavailable(std::string error) : error_(std::move(error)) {}

  trust::SignatureCheck VerifySignedFile(const std::string&, const std::string&, const std::string&,
                                         const std::string&, trust::FileKind) override {
    trust::SignatureCheck refused;
    refused.reason = "the signature verifier could not be loaded: " + error_;
    return refused;
  }
  trust::SignedDocumentCheck VerifySignedDocument(const std::string&, const std::string&,
                                                  const std::string&) override {
    return {false, "", "", "the signature verifier could not be loaded: " + error_};
  }
  // Empty is the "cannot be read" answer, which callers already treat as a mismatch.
  std::string Sha256OfFile(const std::string&) override { return {}; }
  std::unique_ptr<trust::TlsSession> NewTlsSession(TcpSocket&) override {
    return std::make_unique<NoSession>("the TLS module could not be loaded: " + error_);
  }

 private:
  class NoSession final : public trust::TlsSession {
   public:
    explicit NoSession(std::string error) : error_(std::move(error)) {}
    bool Handshake(const std::string&, const std::string&, int, Clock::time_point) override { return false; }
    bool SendAll(const void*, size_t, int) override { return false; }
    Status Receive(void*, size_t, int, size_t* received) override {
      *received = 0;
      return Status::kError;
    }
    const std::string& Error() const override { return error_; }

   private:
    std::string error_;
  };

  std::string error_;
};

}  // namespace

// Loaded once, on first use, from whichever thread asks first.
trust::Crypto& trust::SystemCrypto() {
  struct Loaded {
    SharedModule module{kCryptoModuleFile};
    Crypto* crypto = nullptr;
    std::unique_ptr<Unavailable> unavailable;
    Loaded() {
      if (auto entry = module.Function<CryptoModuleEntry>(kCryptoModuleEntry)) crypto = entry();
      if (!crypto) {
        unavailable = std::make_unique<Unavailable>(module.Error());
        crypto = unavailable.get();
      }
    }
  };
  static Loaded loaded;
  return *loaded.crypto;
}

}  // namespace tolvik
