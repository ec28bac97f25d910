// Signature checks and digests as the rest of the program asks for them, and the parts
// of every Crypto implementation that do not depend on the system: the order of the
// rules, the turning of a rejection into a result, the digest of a file. Any thread;
// nothing here throws (but std::bad_alloc).
#pragma once

#include <functional>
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

// For Crypto implementations. `open` makes the system's services for one check (a file
// opened, pins read); it may throw authenticode::Rejected, as the services do.
using OpenServices = std::function<std::unique_ptr<authenticode::TrustServices>()>;

// The whole check of a signed file: the kind of image, the signature rules, then the
// system's last word and the file unchanged (TrustServices). `pinned`: trust anchors are configured.
SignatureCheck CheckSignedFile(const OpenServices& open, const std::string& publisher, FileKind kind,
                               bool pinned);
// The whole check of a signed document; the services' file is not used.
SignedDocumentCheck CheckSignedDocument(const OpenServices& open, const std::string& der,
                                        const std::string& publisher);
// The SHA-256 of the services' file as lower-case hex, read in pieces; empty when it
// cannot be read.
std::string Sha256Hex(const OpenServices& open);

}  // namespace tolvik::trust
