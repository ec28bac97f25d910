// The OpenSSL module's entry: the core's own implementations, handed out as a table.
#include "platform/posix/modules/crypto_module.h"

namespace tolvik {
namespace {

TlsClient* Session(void* session) { return static_cast<TlsClient*>(session); }

// Exceptions must not cross into the executable: the only one possible is bad_alloc, and
// the forwarders take a null session for it.
void* TlsNew(TcpSocket& socket) {
  try {
    return new TlsClient(socket);
  } catch (...) {
    return nullptr;
  }
}
void TlsDelete(void* session) { delete Session(session); }
bool TlsHandshake(void* session, const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                  TlsClient::Clock::time_point deadline) {
  return Session(session)->Handshake(host, trust_anchors_pem, timeout_ms, deadline);
}
bool TlsSendAll(void* session, const void* data, size_t size, int timeout_ms) {
  return Session(session)->SendAll(data, size, timeout_ms);
}
TlsClient::Status TlsReceive(void* session, void* buffer, size_t capacity, int timeout_ms, size_t* received) {
  return Session(session)->Receive(buffer, capacity, timeout_ms, received);
}
const std::string& TlsError(const void* session) { return static_cast<const TlsClient*>(session)->Error(); }

const CryptoModuleApi kApi{
    &os::VerifySignedExecutable, &os::VerifySignedDocument, &os::Sha256OfFile, &TlsNew, &TlsDelete,
    &TlsHandshake,               &TlsSendAll,               &TlsReceive,       &TlsError,
};

}  // namespace
}  // namespace tolvik

extern "C" __attribute__((visibility("default"))) const tolvik::CryptoModuleApi* tolvik_crypto_module_api() {
  return &tolvik::kApi;
}
