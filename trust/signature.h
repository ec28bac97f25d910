// Signature checks and digests as the rest of the program asks for them, and the part of
// every Crypto implementation that does not depend on the system. Any thread; nothing
// here throws (but std::bad_alloc).
#pragma once

#include <memory>
#include <string>

#include "trust/authenticode.h"
#include "trust/crypto.h"

namespace tolvik::trust {

// The launcher's check: a program for this machine, signed by `publisher` (Crypto).
inline SignatureCheck VerifySignedExecutable(const std::string& path, const std::string& publisher,
                                             const std::string& trust_anchors_pem,
                                             const std::string& time_stamp_anchors_pem) {
  return SystemCrypto().VerifySignedFile(path, publisher, trust_anchors_pem, time_stamp_anchors_pem,
                                         FileKind::kProgram);
}
// The same check for any signed PE image, without the rule on the kind of program.
inline SignatureCheck VerifySignedFile(const std::string& path, const std::string& publisher,
                                       const std::string& trust_anchors_pem,
                                       const std::string& time_stamp_anchors_pem) {
  return SystemCrypto().VerifySignedFile(path, publisher, trust_anchors_pem, time_stamp_anchors_pem,
                                         FileKind::kAnyPe);
}
inline SignedDocumentCheck VerifySignedDocument(const std::string& der, const std::string& publisher,
                                                const std::string& trust_anchors_pem) {
  return SystemCrypto().VerifySignedDocument(der, publisher, trust_anchors_pem);
}
inline std::string Sha256OfFile(const std::string& path) { return SystemCrypto().Sha256OfFile(path); }

// The part of every Crypto implementation that does not depend on the system: the order
// of the rules, a rejection turned into a result, the digest of a file. The system
// supplies the services of one check (a file opened, pins read) and the TLS sessions.
class RuleCrypto : public Crypto {
 public:
  SignatureCheck VerifySignedFile(const std::string& path, const std::string& publisher,
                                  const std::string& trust_anchors_pem, const std::string& time_stamp_anchors_pem,
                                  FileKind kind) final;
  SignedDocumentCheck VerifySignedDocument(const std::string& der, const std::string& publisher,
                                           const std::string& trust_anchors_pem) final;
  std::string Sha256OfFile(const std::string& path) final;

 protected:
  // The services for one check of the file at `path`, which is opened now and must not
  // change while it is checked. Throws authenticode::Rejected ("cannot open file"...).
  virtual std::unique_ptr<authenticode::TrustServices> OpenFile(const std::string& path,
                                                                const std::string& trust_anchors_pem,
                                                                const std::string& time_stamp_anchors_pem) = 0;
  // Services without a file, for a signed document held in memory. Throws as OpenFile.
  virtual std::unique_ptr<authenticode::TrustServices> OpenDocument(const std::string& trust_anchors_pem) = 0;
};

}  // namespace tolvik::trust
