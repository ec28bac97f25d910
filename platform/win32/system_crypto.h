// This system's trust::Crypto (CNG for digests and signatures, the CryptoAPI chain
// engine, WinVerifyTrust as a veto, SChannel for TLS). Its members live in signature.cpp
// and tls.cpp beside this file; signature.cpp also defines SystemCrypto().
#pragma once

#include <memory>
#include <string>

#include "trust/signature.h"

namespace tolvik::os {

class WindowsCrypto final : public trust::RuleCrypto {
 public:
  std::unique_ptr<trust::TlsSession> NewTlsSession(TcpSocket& socket) override;

 protected:
  std::unique_ptr<authenticode::TrustServices> OpenFile(const std::string& path, const std::string& trust_anchors_pem,
                                                        const std::string& time_stamp_anchors_pem) override;
  std::unique_ptr<authenticode::TrustServices> OpenDocument(const std::string& trust_anchors_pem) override;
};

}  // namespace tolvik::os
