// A client TLS session over a connected TcpSocket (OpenSSL on Linux, SChannel on
// Windows): TLS 1.2 or newer, the server's certificate checked against the system's roots
// plus an optional PEM file of extra roots, and against the host name (an IP literal
// against the certificate's IP addresses). Used by one thread at a time; different
// sessions may run on different threads. Failures are results, never exceptions (but
// std::bad_alloc); Error() says what went wrong, for tests and diagnostics only.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/socket.h"

namespace tolvik {

class TlsClient {
 public:
  using Clock = std::chrono::steady_clock;
  // kOk with bytes; kClosed only after the server's close_notify; kTimeout when a wait
  // outlasted its time-out; kError for everything else, a connection that ends without
  // close_notify included (a truncation is never taken for the end of the data).
  using Status = TcpSocket::Status;

  // The session runs over `socket`, which must stay open and untouched while it lives.
  explicit TlsClient(TcpSocket& socket);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  // Runs the handshake for `host` (a name, or an IPv4/IPv6 literal without brackets) and
  // verifies the server's certificate. `trust_anchors_pem`, when not empty, names a PEM
  // file whose certificates are trusted as roots besides the system's; a file that cannot
  // be read fails the handshake. The whole handshake lasts at most `timeout_ms` and ends
  // by `deadline` at the latest, however slowly the server's bytes come. True when the
  // session is ready.
  bool Handshake(const std::string& host, const std::string& trust_anchors_pem, int timeout_ms,
                 Clock::time_point deadline = Clock::time_point::max());
  // Sends every byte inside the session, all within `timeout_ms`.
  bool SendAll(const void* data, size_t size, int timeout_ms);
  // Waits at most `timeout_ms` in all for application data (a record that trickles in,
  // and the session tickets or close_notify before it, count together) and stores up
  // to `capacity` bytes.
  Status Receive(void* buffer, size_t capacity, int timeout_ms, size_t* received);

  // What failed last, in words (e.g. the certificate check's reason); empty after success.
  const std::string& Error() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvik
