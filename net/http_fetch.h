// HTTP retrieval from the update server: one plain HTTP/1.0 GET per call, on a fresh
// connection that is always closed before the call returns. Network failures are
// results (false, or no file written), never exceptions.
//
// The URL parser lives in net/url.h, the response reader in net/http_response.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "net/memory_stream.h"
#include "net/url.h"

namespace tolvik {

// What one exchange came to, for diagnostics (the check tool, the run log).
struct HttpExchange {
  std::string url;
  std::string status_line;  // empty when no status line arrived
  uint64_t body_bytes = 0;  // body bytes received; for a status other than 200, its Content-Length
  bool success = false;     // the body arrived completely under a 200 (or without a head)
  std::string failure;      // why it failed, in a few words; empty on success
};

struct HttpOptions {
  // Longest single wait for incoming data (not for the whole exchange).
  int read_timeout_ms = 90000;
  // Longest wait for the name lookup, and for one resolved address to accept the connection.
  int connect_timeout_ms = 15000;
  // PEM file of roots trusted for https servers besides the system's; empty for none.
  std::string tls_trust_anchors;
  // When the whole exchange (lookup, every connect attempt, TLS handshake, request,
  // response) must be over; each wait above is shortened to it. max(): no such bound.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Largest body accepted; a longer one fails the exchange (announced lengths at once).
  // Unset: 1 MiB for FetchToStream, kMaxFileBody for FetchToFile.
  std::optional<uint64_t> max_body_bytes;
  // Told once about every exchange, on the calling thread, before the call returns.
  std::function<void(const HttpExchange&)> observer;
};

// The default bound of FetchToFile's body: 256 MiB, the largest launcher the verifier reads.
inline constexpr uint64_t kMaxFileBody = 256ull * 1024 * 1024;

// Fetches `url` ("http://host[:port]/path?query", or "https://..." inside a verified TLS
// session) and, on success, writes the body into `target` from position 0 (earlier
// bytes are overwritten, not truncated: callers pass an empty stream). On failure
// returns false and leaves `target` untouched. Fails for a status line other than 200, a
// body above the bound, a passed deadline, any other scheme, and with https for every
// TLS failure (certificate, host name, protocol version, a session that ends without
// close_notify).
// Any thread; blocks it for the whole exchange. Throws only std::bad_alloc.
bool FetchToStream(const std::string& url, TMemoryStream& target, const HttpOptions& options = {});

// Fetches `url` and, on success, replaces `file_name` with the body (written beside it,
// moved into place at the end; memory stays bounded whatever the size). A failed
// exchange (a body above the bound or a passed deadline included) changes no file, leaves
// no temporary file and raises nothing. After a successful exchange, throws
// EFCreateError naming `file_name` when the file cannot be created or moved into place
// (missing folder, access denied) and EInOutError when writing fails; the target keeps
// its old content in every failing case. Returns true when the file was stored.
// Any thread; blocks it for the whole exchange.
bool FetchToFile(const std::string& url, const std::string& file_name, const HttpOptions& options = {});

// The request head sent for `url`, byte for byte; public for tests. Any thread; never
// throws but bad_alloc.
std::string BuildRequestHead(const HttpUrl& url);

}  // namespace tolvik
