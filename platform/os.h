// Operating-system services the core needs. One implementation per OS folder
// (platform/posix, platform/win32), chosen by CMake. All are callable from any thread
// unless noted; none throws except where noted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvik::os {

// Lets one updater at a time work in an installation folder. Linux: an exclusive flock
// on the file "tolvik-updater.lock" in the folder (created owner-only when missing, never
// removed); a lock file of another user, or one that is not a regular file, is not used,
// since another user could hold it for ever. Windows: a named mutex
// "Local\\tolvik-updater-<hash of the folder's full path>".
// Released when the object ends (and by the OS when the process ends, even killed).
// Main thread; never throws.
class InstallationLock {
 public:
  enum class Result {
    kAcquired,     // this process holds the lock
    kBusy,         // another updater holds it
    kUnavailable,  // no lock can be had here (read-only folder...); go on without one
    kNotUsed,      // the lock file is not fit to be used (Reason() says why); go on without one
  };
  InstallationLock() = default;
  ~InstallationLock();
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;

  // Tries once and never waits.
  Result TryAcquire(const std::string& folder);
  // Why the last TryAcquire answered kNotUsed, in a few words; empty otherwise.
  const std::string& Reason() const { return reason_; }

 private:
  intptr_t handle_ = -1;
  std::string reason_;
};

// Brings the main window of the updater that holds the lock to the front, when it shows
// one (Windows: found by its caption `window_caption`). Does nothing on Linux, where a
// program may not raise another's window. Any thread; never throws.
void BringOtherUpdaterToFront(const std::string& window_caption);

// True when the system reports an internet connection (Windows: InternetGetConnectedState;
// Linux: a default route exists, IPv4 or IPv6). Never throws.
bool InternetConnected();

// Starts `file` (relative to the working directory) with `parameters` split at blanks into
// argument words, without waiting and without a shell or PATH search. The result is not
// examined by the program; returns false when the start failed. Never throws.
bool StartProgram(const std::string& file, const std::string& parameters);

// First character of the user's regional thousands separator (Windows: GetLocaleInfo
// LOCALE_STHOUSAND; Linux: the user's LC_NUMERIC). ',' when it cannot be read. Never throws.
char ThousandsSeparator();

// Replaces `target` by `source` atomically (same file system expected): after a true
// return `target` holds the new bytes; after false both are as before. A `target` that is
// a symbolic link stays one: the file it names is replaced. The new file takes the old
// one's permission bits, never setuid or setgid (Linux), or its security descriptor and
// attributes (Windows: ReplaceFileW, else MoveFileExW). The folder is flushed before the
// move counts as done. Never throws.
bool MoveIntoPlace(const std::string& source, const std::string& target);

// Result of checking the Authenticode signature of a Windows executable.
struct SignatureCheck {
  bool accepted = false;
  std::string signer;  // display name of the signer (CN, else O), when it could be read
  std::string reason;  // why the file was rejected, for tests and diagnostics
  bool time_stamped = false;  // a valid time stamp fixed the time the chain was judged at
  std::string stamp_ignored;  // why a time stamp in the file was not used
  // What the check saw, for the publisher: the subjects of the signer's chain, signer
  // first, up to the trusted certificate (or as far as the file's certificates link by
  // name when no chain could be built), and of the time-stamp authority's; the PEM of the
  // top certificate of each, ready for TrustAnchors and TimeStampAnchors.
  std::vector<std::string> chain;
  std::vector<std::string> stamp_chain;
  std::string chain_top_pem;
  std::string stamp_chain_top_pem;
};

// Verifies that `path` is a program for the machine (an AMD64 executable image of the
// Windows GUI or console subsystem, not a DLL) carrying a valid Authenticode signature
// (the rules of trust/authenticode.h) whose chain ends at a trusted certificate and
// whose signer's display name equals `publisher` exactly. Trusted: when
// `trust_anchors_pem` names a PEM file, only its certificates (roots or issuing CAs: a
// pin); otherwise the system's roots. Time-stamp authorities are trusted by
// `time_stamp_anchors_pem` when set, else as the signer's chain is. An empty `publisher`
// rejects every file. Any thread. Never throws.
SignatureCheck VerifySignedExecutable(const std::string& path, const std::string& publisher,
                                      const std::string& trust_anchors_pem,
                                      const std::string& time_stamp_anchors_pem);
// The same signature check for any signed PE image (a driver, an EFI binary), without
// the rule on the kind of program. For tests and the publisher's check tool.
SignatureCheck VerifySignedFile(const std::string& path, const std::string& publisher,
                                const std::string& trust_anchors_pem, const std::string& time_stamp_anchors_pem);

// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in pieces; empty when
// the file cannot be read. Any thread. Never throws.
std::string Sha256OfFile(const std::string& path);

// Result of checking a signed document (CMS/PKCS#7 SignedData with its content inside).
struct SignedDocumentCheck {
  bool accepted = false;
  std::string content;  // the signed content, only when accepted
  std::string signer;   // display name of the signer, when it could be read
  std::string reason;   // why the document was rejected
};

// Verifies that `der` is SignedData with embedded content, signed by exactly one signer
// whose certificate passes the same rules as a launcher's signer (chain to the system's
// store or to `trust_anchors_pem`, code-signing usage, key and digest strength) and whose
// display name equals `publisher` exactly. An empty `publisher` rejects every document.
// Any thread. Never throws.
SignedDocumentCheck VerifySignedDocument(const std::string& der, const std::string& publisher,
                                         const std::string& trust_anchors_pem);

}  // namespace tolvik::os
