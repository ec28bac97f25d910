// This system's trust::Crypto (OpenSSL: libcrypto for digests, signatures and chains, libssl for TLS). Its members live in
// signature.cpp and tls.cpp beside this file; signature.cpp also defines SystemCrypto().
#pragma once

#include <memory>
#include <string>

#include "trust/crypto.h"

namespace tolvik::os {

class OpenSslCrypto final : public trust::Crypto {
 public:
  trust::SignatureCheck VerifySignedFile(const std::string& path, const std::string& publisher,
                                         const std::string& trust_anchors_pem,
                                         const std::string& time_stamp_anchors_pem, trust::FileKind kind) override;
  trust::SignedDocumentCheck VerifySignedDocument(const std::string& der, const std::string& publisher,
                                                  const std::string& trust_anchors_pem) override;
  std::string Sha256OfFile(const std::string& path) override;
  std::unique_ptr<trust::TlsSession> NewTlsSession(TcpSocket& socket) override;
};

}  // namespace tolvik::os
