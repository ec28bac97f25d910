// HTTP retrieval from the update server: one plain HTTP/1.0 GET per call, on a fresh
// connection that is always closed before the call returns. Network failures are
// results (false, or no file written), never exceptions.
//
// The response reader is apart from the sockets (HttpResponseReader over a ByteSource),
// so that tests and the fuzzer can drive it with bytes of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/memory_stream.h"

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

// --- Building blocks, public for tests and the fuzzer. ---

// The parts of a URL that a request needs.
struct HttpUrl {
  std::string host;        // as written; an IPv6 literal without its brackets
  uint16_t port = 80;      // 443 for https when the URL names none
  std::string target;      // path and query, beginning with "/"; never the fragment
  bool bracketed = false;  // the host was an IPv6 literal in brackets
  bool tls = false;        // https: the exchange runs inside a TLS session
};

// Splits an "http://" or "https://" URL. False for any other scheme, an empty host,
// credentials, a port that is not 1..65535, or a blank or control character anywhere.
// Any thread; never throws.
bool ParseHttpUrl(const std::string& url, HttpUrl* out);

// The request head sent for `url`, byte for byte. Any thread; never throws but bad_alloc.
std::string BuildRequestHead(const HttpUrl& url);

// Where the response bytes come from.
class ByteSource {
 public:
  enum class Status {
    kOk,       // *received > 0 bytes were stored
    kEnd,      // the peer ended the connection, by close or by reset
    kTimeout,  // no data within the read time-out
    kError,    // any other failure
  };
  virtual ~ByteSource() = default;
  // Waits for at least one byte and stores up to `capacity` bytes.
  virtual Status Read(char* buffer, size_t capacity, size_t* received) = 0;
};

// Where the body bytes go, in order, as they arrive.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // False stops the exchange as a failure (a size bound was passed, for instance).
  virtual bool Append(const char* data, size_t size) = 0;
};

// What the response head said.
struct HttpResponseHead {
  bool has_status_line = false;  // false: the response began with its body
  std::string status_line;       // the final status line (interim 100 lines passed over)
  int status_code = 0;           // 0 when absent or not a number
  std::vector<std::string> header_lines;  // in the order received, without line ends
  std::optional<uint64_t> content_length;
  bool chunked = false;
};

// Reads one response from a ByteSource: status line, header lines, then the body by its
// framing. One thread uses an object at a time. Failures are results; only the sink
// and std::bad_alloc can throw.
class HttpResponseReader {
 public:
  enum class Error {
    kNone,
    kTimeout,         // a wait for data lasted longer than the read time-out
    kSocket,          // the source reported an error
    kEndedEarly,      // the connection ended before the response was complete
    kLineTooLong,     // a status, header or chunk-size line above kMaxLineLength
    kTooManyHeaders,  // more than kMaxHeaderLines header lines or kMaxHeadBytes in all
    kSinkRefused,     // the sink stopped the exchange
    kTooManyLines,    // more than kMaxInterimResponses or kMaxEmptyLines in a row
  };

  static constexpr size_t kMaxLineLength = 64 * 1024;
  static constexpr size_t kMaxHeaderLines = 1000;
  // Keeps what a hostile server can make us hold in line with the body cap.
  static constexpr size_t kMaxHeadBytes = 256 * 1024;
  // A server could hold the reader without end with interim "100" responses or empty
  // lines, each within the read time-out; no honest server sends more than a few.
  static constexpr int kMaxInterimResponses = 16;
  static constexpr int kMaxEmptyLines = 64;

  explicit HttpResponseReader(ByteSource& source);

  // Reads the status line (passing over interim 100 responses) and the header lines up
  // to the empty line. False on failure; see LastError().
  bool ReadHead();
  const HttpResponseHead& Head() const { return head_; }
  // Reads the body by its framing into `sink`, after a successful ReadHead(). True when
  // the body arrived completely; for a body that runs to the end of the connection,
  // a close and a reset both end it normally.
  bool ReadBody(BodySink& sink);
  Error LastError() const { return error_; }

 private:
  enum class Fill { kOk, kEnd, kFailed };

  // Makes at least one unread byte available, first dropping the second half of a
  // two-byte line end left over from the previous line.
  Fill Ensure();
  bool ReadLine(std::string* line);
  bool ReadNonEmptyLine(std::string* line);
  bool ReadExact(uint64_t count, BodySink& sink);
  bool ReadToEnd(BodySink& sink);
  bool ReadChunked(BodySink& sink);
  bool Deliver(BodySink& sink, const char* data, size_t size);
  bool Fail(Error error);

  ByteSource& source_;
  // Not zeroed: only what was read is ever looked at, and the start-up check reads a few
  // hundred bytes of it.
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;  // first unread byte in buffer_
  size_t end_ = 0;    // one past the last byte read into buffer_
  // A line ended by CR also swallows a directly following LF, and one ended by LF a
  // following CR. The check waits until that byte is needed, so that a line end that is
  // the last byte the server sends never blocks the reader.
  char pending_skip_ = 0;
  HttpResponseHead head_;
  bool head_read_ = false;
  std::string body_prefix_;  // the first line of a response without a status line
  Error error_ = Error::kNone;
};

}  // namespace tolvik
