// In the executable, the services that need OpenSSL are these forwarders: the first call
// loads the OpenSSL module (tolvik-crypto.so) and every call goes on into it. They are
// linked into the executable in place of the core's own implementations, which then live
// only in the module. Every function of platform/posix signature.cpp, digest.cpp and
// tls.cpp needs one here: a missing one would pull the core's file, and OpenSSL, back
// into the executable (a duplicate definition then fails the link).
#include <memory>
#include <new>
#include <string>

#include "platform/posix/modules/crypto_module.h"
#include "platform/posix/modules/module.h"

namespace tolvik {

namespace {

// Loaded once, on first use, from whichever thread asks first.
const CryptoModuleApi* Api(std::string* error) {
  struct Loaded {
    SharedModule module{kCryptoModuleFile};
    const CryptoModuleApi* api = nullptr;
    std::string error;
    Loaded() {
      if (auto entry = module.Function<CryptoModuleEntry>(kCryptoModuleEntry)) api = entry();
      if (!api) error = module.Error();
    }
  };
  static const Loaded loaded;
  if (!loaded.api) *error = loaded.error;
  return loaded.api;
}

}  // namespace

os::SignatureCheck os::VerifySignedExecutable(const std::string& path, const std::string& publisher,
                                              const std::string& trust_anchors_pem,
                                              const std::string& time_stamp_anchors_pem) {
  std::string error;
  const CryptoModuleApi* api = Api(&error);
  // Without the verifier nothing can be proven: the file is rejected.
  if (!api) {
    SignatureCheck refused;
    refused.reason = "the signature verifier could not be loaded: " + error;
    return refused;
  }
  return api->verify_signed_executable(path, publisher, trust_anchors_pem, time_stamp_anchors_pem);
}

os::SignedDocumentCheck os::VerifySignedDocument(const std::string& der, const std::string& publisher,
                                                 const std::string& trust_anchors_pem) {
  std::string error;
  const CryptoModuleApi* api = Api(&error);
  if (!api) return SignedDocumentCheck{false, "", "", "the signature verifier could not be loaded: " + error};
  return api->verify_signed_document(der, publisher, trust_anchors_pem);
}

std::string os::Sha256OfFile(const std::string& path) {
  std::string error;
  const CryptoModuleApi* api = Api(&error);
  // Empty is the "cannot be read" answer, which callers already treat as a mismatch.
  return api ? api->sha256_of_file(path) : std::string();
}

// The executable's view of a session: the module's own TlsClient behind an opaque
// pointer. This type is private to the executable; inside the module TlsClient::Impl is
// the core's (no symbol of the module's core is visible outside it).
struct TlsClient::Impl {
  const CryptoModuleApi* api = nullptr;
  void* session = nullptr;
  std::string error;  // why there is no session
  ~Impl() {
    if (session) api->tls_delete(session);
  }
};

TlsClient::TlsClient(TcpSocket& socket) : impl_(std::make_unique<Impl>()) {
  impl_->api = Api(&impl_->error);
  if (!impl_->api) {
    impl_->error = "the TLS module could not be loaded: " + impl_->error;
    return;
  }
  impl_->session = impl_->api->tls_new(socket);
  if (!impl_->session) throw std::bad_alloc();
}

TlsClient::~TlsClient() = default;

const std::string& TlsClient::Error() const {
  return impl_->session ? impl_->api->tls_error(impl_->session) : impl_->error;
}

bool TlsClient::Handshake(const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                          Clock::time_point deadline) {
  return impl_->session && impl_->api->tls_handshake(impl_->session, host, trust_anchors_pem, timeout_ms, deadline);
}

bool TlsClient::SendAll(const void* data, size_t size, int timeout_ms) {
  return impl_->session && impl_->api->tls_send_all(impl_->session, data, size, timeout_ms);
}

TlsClient::Status TlsClient::Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received) {
  *received = 0;
  if (!impl_->session) return Status::kError;
  return impl_->api->tls_receive(impl_->session, buffer, capacity, timeout_ms, received);
}

}  // namespace tolvik
