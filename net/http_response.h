// The reader of one HTTP/1.0 response: status line, header lines, then the body by its
// framing. It is apart from the sockets (it reads a ByteSource), so that tests and the
// fuzzer can drive it with bytes of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvik {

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
