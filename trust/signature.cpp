/*
 * Runs the part of each check that does not depend on the platform. A subclass's OpenFile or
 * OpenDocument supplies the authenticode services; the rules are then applied in a fixed order,
 * and an authenticode::Rejected becomes a reason string instead of an exception. VerifySignedFile
 * and Sha256OfFile end with CheckUnchanged, so a file altered during the check is neither accepted
 * nor hashed.
 */
#include "trust/signature.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace tolvik::trust {

using authenticode::Rejected;

SignatureCheck RuleCrypto::VerifySignedFile(const std::string& path, const std::string& publisher,
                                            const std::string& trust_anchors_pem,
                                            const std::string& time_stamp_anchors_pem, FileKind kind) {
  // Starts out not accepted; only reaching the end of the try block sets accepted.
  SignatureCheck result;
  authenticode::Verdict verdict;
  try {
    const std::unique_ptr<authenticode::TrustServices> services =
        OpenFile(path, trust_anchors_pem, time_stamp_anchors_pem);
    if (kind == FileKind::kProgram) authenticode::CheckProgramImage(*services);
    authenticode::VerifyFile(*services, publisher, std::int64_t(std::time(nullptr)), verdict);
    // A pinned root is, by design, not one the system knows.
    services->SystemVerdict(!trust_anchors_pem.empty());
    // This comes last so that every rule checked above applies to the same file contents.
    services->CheckUnchanged();
    result.accepted = true;
  } catch (const Rejected& r) {
    result.reason = r.reason;
  } catch (...) {
    result.reason = "verification failed: internal error";
  }
  // This runs on both success and rejection, so a rejected result still carries whatever the
  // verdict collected before the throw.
  authenticode::FillCheck(verdict, result);
  return result;
}

SignedDocumentCheck RuleCrypto::VerifySignedDocument(const std::string& der, const std::string& publisher,
                                                     const std::string& trust_anchors_pem) {
  try {
    const std::unique_ptr<authenticode::TrustServices> services = OpenDocument(trust_anchors_pem);
    return authenticode::CheckDocument(*services, der, publisher, std::int64_t(std::time(nullptr)));
  } catch (const Rejected& r) {
    return SignedDocumentCheck{false, "", "", r.reason};
  } catch (...) {
    return SignedDocumentCheck{false, "", "", "verification failed: internal error"};
  }
}

std::string RuleCrypto::Sha256OfFile(const std::string& path) {
  std::string hex;
  try {
    // No pins are given, because only reading and hashing are used here.
    const std::unique_ptr<authenticode::TrustServices> services = OpenFile(path, "", "");
    const std::unique_ptr<authenticode::TrustServices::Hash> hash =
        services->NewHash(authenticode::DigestKind::kSha256);
    const std::uint64_t size = services->FileSize();
    for (std::uint64_t done = 0; done < size;) {
      // Each read is at most 64 KiB; a 150000-byte file is read as 65536, 65536 and 18928 bytes.
      const std::size_t piece = std::size_t(std::min<std::uint64_t>(size - done, 1 << 16));
      hash->Update(services->ReadAt(done, piece));
      done += piece;
    }
    // A file that changed while it was read has no one digest.
    services->CheckUnchanged();
    static constexpr char kHex[] = "0123456789abcdef";
    for (const std::uint8_t b : hash->Final()) {
      hex.push_back(kHex[b >> 4]);
      hex.push_back(kHex[b & 15]);
    }
  } catch (...) {
    // Any failure, including a changed file, yields an empty string, which callers test for
    // instead of catching.
    hex.clear();
  }
  return hex;
}

}  // namespace tolvik::trust
