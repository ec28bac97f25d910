// The system's cryptography behind one interface: signature checks by the rule set of
// trust/authenticode.h, file digests and TLS sessions. One implementation per OS folder
// (platform/posix: OpenSSL; platform/win32: CNG, the CryptoAPI chain engine and
// SChannel), in the library tolvik_crypto. The Linux updater links a stand-in instead
// (platform/posix/modules/crypto_proxy.cpp) that loads that library as the module
// tolvik-crypto.so on first use, so a run that checks nothing maps no OpenSSL.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.h"

namespace tolvik::trust {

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

// Result of checking a signed document (CMS/PKCS#7 SignedData with its content inside).
struct SignedDocumentCheck {
  bool accepted = false;
  std::string content;  // the signed content, only when accepted
  std::string signer;   // display name of the signer, when it could be read
  std::string reason;   // why the document was rejected
};

// What a signed file must be besides signed.
enum class FileKind {
  kProgram,  // an AMD64 executable image of the Windows GUI or console subsystem, not a DLL
  kAnyPe,    // any signed PE image (a driver, an EFI binary): for tests and the check tool
};

// A client TLS session over a connected TcpSocket: TLS 1.2 or newer, the server's
// certificate checked against the system's roots plus an optional PEM file of extra
// roots, and against the host name (an IP literal against the certificate's IP
// addresses). Used by one thread at a time; different sessions may run on different
// threads. Failures are results, never exceptions (but std::bad_alloc); Error() says what
// went wrong, for tests and diagnostics only.
class TlsSession {
 public:
  using Clock = std::chrono::steady_clock;
  // kOk with bytes; kClosed only after the server's close_notify; kTimeout when a wait
  // outlasted its time-out; kError for everything else, a connection that ends without
  // close_notify included (a truncation is never taken for the end of the data).
  using Status = TcpSocket::Status;

  virtual ~TlsSession() = default;
  // Runs the handshake for `host` (a name, or an IPv4/IPv6 literal without brackets) and
  // verifies the server's certificate. `trust_anchors_pem`, when not empty, names a PEM
  // file whose certificates are trusted as roots besides the system's; a file that cannot
  // be read fails the handshake. The whole handshake lasts at most `timeout_ms` and ends
  // by `deadline` at the latest, however slowly the server's bytes come. True when the
  // session is ready.
  virtual bool Handshake(const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                         Clock::time_point deadline = Clock::time_point::max()) = 0;
  // Sends every byte inside the session, all within `timeout_ms`.
  virtual bool SendAll(const void* data, size_t size, int timeout_ms) = 0;
  // Waits at most `timeout_ms` in all for application data (a record that trickles in,
  // and the session tickets or close_notify before it, count together) and stores up
  // to `capacity` bytes.
  virtual Status Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received) = 0;
  // What failed last, in words (e.g. the certificate check's reason); empty after success.
  virtual const std::string& Error() const = 0;
};

// Every member may be called from any thread and never throws (but std::bad_alloc).
class Crypto {
 public:
  virtual ~Crypto() = default;

  // Verifies that `path` is a file of `kind` carrying a valid Authenticode signature
  // (the rules of trust/authenticode.h) whose chain ends at a trusted certificate and
  // whose signer's display name equals `publisher` exactly. Trusted: when
  // `trust_anchors_pem` names a PEM file, only its certificates (roots or issuing CAs: a
  // pin); otherwise the system's roots. Time-stamp authorities are trusted by
  // `time_stamp_anchors_pem` when set, else as the signer's chain is. An empty
  // `publisher` rejects every file.
  virtual SignatureCheck VerifySignedFile(const std::string& path, const std::string& publisher,
                                          const std::string& trust_anchors_pem,
                                          const std::string& time_stamp_anchors_pem, FileKind kind) = 0;
  // Verifies that `der` is SignedData with embedded content, signed by exactly one signer
  // whose certificate passes the same rules as a launcher's signer (chain to the system's
  // store or to `trust_anchors_pem`, code-signing usage, key and digest strength) and
  // whose display name equals `publisher` exactly. An empty `publisher` rejects every
  // document.
  virtual SignedDocumentCheck VerifySignedDocument(const std::string& der, const std::string& publisher,
                                                   const std::string& trust_anchors_pem) = 0;
  // The SHA-256 of the file at `path` as 64 lower-case hex digits, read in pieces; empty
  // when the file cannot be read.
  virtual std::string Sha256OfFile(const std::string& path) = 0;
  // A new session over `socket`, which must stay open and untouched while it lives.
  virtual std::unique_ptr<TlsSession> NewTlsSession(TcpSocket& socket) = 0;
};

// This program's cryptography, made on first use and kept for the life of the process.
// Defined once in each program, by the library or stand-in it links. Any thread.
Crypto& SystemCrypto();

}  // namespace tolvik::trust
