// This system's trust::Crypto: the services of one signature check and the TLS sessions,
// for the rules every build shares (trust::RuleCrypto). One implementation per OS folder,
// in signature.cpp and tls.cpp (OpenSSL; CNG, the CryptoAPI chain engine, WinVerifyTrust
// as a veto, SChannel); signature.cpp also defines trust::SystemCrypto().
#pragma once

#include <memory>
#include <string>

#include "trust/signature.h"

namespace tolvik::os {

class OsCrypto final : public trust::RuleCrypto {
 public:
  std::unique_ptr<trust::TlsSession> NewTlsSession(TcpSocket& socket) override;

 protected:
  std::unique_ptr<authenticode::TrustServices> OpenFile(const std::string& path, const std::string& trust_anchors_pem,
                                                        const std::string& time_stamp_anchors_pem) override;
  std::unique_ptr<authenticode::TrustServices> OpenDocument(const std::string& trust_anchors_pem) override;
};

}  // namespace tolvik::os
