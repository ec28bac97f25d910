// What the OpenSSL module (tolvik-crypto.so) offers the executable: the services of the
// core that need OpenSSL, reached through one table so that the executable itself links
// no OpenSSL and maps it only when a signature, a digest or an https:// connection is
// needed.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os.h"
#include "platform/tls.h"

namespace tolvik {

// Every entry behaves as the core function or TlsClient member of the same name. A
// TlsClient is reached through an opaque session the module creates and deletes: inside
// the module it is the core's own TlsClient.
struct CryptoModuleApi {
  os::SignatureCheck (*verify_signed_executable)(const std::string& path, const std::string& publisher,
                                                 const std::string& trust_anchors_pem,
                                                 const std::string& time_stamp_anchors_pem);
  os::SignedDocumentCheck (*verify_signed_document)(const std::string& der, const std::string& publisher,
                                                    const std::string& trust_anchors_pem);
  std::string (*sha256_of_file)(const std::string& path);

  void* (*tls_new)(TcpSocket& socket);  // null only on bad_alloc
  void (*tls_delete)(void* session);
  bool (*tls_handshake)(void* session, const std::string& host, const std::string& trust_anchors_pem,
                        int timeout_ms, TlsClient::Clock::time_point deadline);
  bool (*tls_send_all)(void* session, const void* data, size_t size, int timeout_ms);
  TlsClient::Status (*tls_receive)(void* session, void* buffer, size_t capacity, int timeout_ms,
                                   size_t* received);
  const std::string& (*tls_error)(const void* session);
};

inline constexpr char kCryptoModuleFile[] = "tolvik-crypto.so";
// The module's one exported function: the table, valid for the life of the process.
// Any thread; never fails.
inline constexpr char kCryptoModuleEntry[] = "tolvik_crypto_module_api";
using CryptoModuleEntry = const CryptoModuleApi* (*)();

}  // namespace tolvik
