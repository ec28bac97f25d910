#include "net/http_fetch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string_view>

#include "base/bounded_call.h"
#include "base/exception.h"
#include "files/atomic_file.h"
#include "platform/socket.h"
#include "trust/crypto.h"

namespace tolvik {

namespace {

constexpr int kSocketBufferSize = 65536;
constexpr size_t kReadChunk = 65536;
// The version document is a few bytes; a server must not be able to fill the memory.
constexpr size_t kMaxStreamBody = 1024 * 1024;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i)
    if (StartsWithNoCase(text.substr(i), needle)) return true;
  return false;
}

// Drops control characters and blanks at both ends.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Non-negative decimal integer made of digits only, within uint64_t.
std::optional<uint64_t> ParseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = uint64_t(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The word after the first blank of a status line, as a decimal integer; 0 when it is not one.
int ParseStatusCode(std::string_view line) {
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view word = line.substr(blank + 1);
  word = word.substr(0, word.find(' '));
  const auto value = ParseDecimal(word);
  return value && *value <= 999999999 ? int(*value) : 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk size; nullopt when the text is not a hexadecimal number. Sizes beyond 64 bits
// saturate: no server can send that many bytes, so the read fails at the connection's end.
std::optional<uint64_t> ParseHex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | uint64_t(digit);
  }
  return value;
}

using Clock = std::chrono::steady_clock;

// The connection of one exchange: plain TCP, or a TLS session over it for https. Closed
// (TLS state first) when it goes.
class Connection {
 public:
  bool Open(const HttpUrl& url, const HttpOptions& options) {
    if (!socket_.Connect(url.host, url.port, options.connect_timeout_ms, kSocketBufferSize, options.deadline))
      return false;
    if (!url.tls) return true;
    // Every wait of the handshake counts against the read time-out like any other read.
    tls_ = trust::SystemCrypto().NewTlsSession(socket_);
    return tls_->Handshake(url.host, options.tls_trust_anchors, options.read_timeout_ms, options.deadline);
  }
  bool SendAll(const std::string& bytes, int timeout_ms, Clock::time_point deadline) {
    if (!tls_) return socket_.SendAll(bytes.data(), bytes.size(), deadline);
    const int wait = Bounded(timeout_ms, deadline);
    return wait > 0 && tls_->SendAll(bytes.data(), bytes.size(), wait);
  }
  TcpSocket::Status Receive(char* buffer, size_t capacity, int timeout_ms, size_t* received) {
    return tls_ ? tls_->Receive(buffer, capacity, timeout_ms, received)
                : socket_.Receive(buffer, capacity, timeout_ms, received);
  }

 private:
  TcpSocket socket_;
  std::unique_ptr<trust::TlsSession> tls_;  // declared after socket_: ends before it
};

class SocketSource : public ByteSource {
 public:
  SocketSource(Connection& socket, int timeout_ms, Clock::time_point deadline)
      : socket_(socket), timeout_ms_(timeout_ms), deadline_(deadline) {}
  Status Read(char* buffer, size_t capacity, size_t* received) override {
    // Checked before every read: a server that trickles never lets a wait run out.
    const int timeout_ms = Bounded(timeout_ms_, deadline_);
    if (timeout_ms <= 0) return Status::kTimeout;
    switch (socket_.Receive(buffer, capacity, timeout_ms, received)) {
      case TcpSocket::Status::kOk: return Status::kOk;
      case TcpSocket::Status::kClosed: return Status::kEnd;
      case TcpSocket::Status::kTimeout: return Status::kTimeout;
      case TcpSocket::Status::kError: break;
    }
    return Status::kError;
  }

 private:
  Connection& socket_;
  int timeout_ms_;
  Clock::time_point deadline_;
};

// The body sink of an exchange; Begin() is called once the head was read and accepted.
class ExchangeSink : public BodySink {
 public:
  virtual void Begin() {}
};

const char* ErrorText(HttpResponseReader::Error error) {
  switch (error) {
    case HttpResponseReader::Error::kNone: break;
    case HttpResponseReader::Error::kTimeout: return "timed out waiting for data";
    case HttpResponseReader::Error::kSocket: return "connection error";
    case HttpResponseReader::Error::kEndedEarly: return "connection ended early";
    case HttpResponseReader::Error::kLineTooLong: return "response line too long";
    case HttpResponseReader::Error::kTooManyHeaders: return "response head too large";
    case HttpResponseReader::Error::kTooManyLines: return "too many interim responses or empty lines";
    case HttpResponseReader::Error::kSinkRefused: return "body too large or not storable";
  }
  return "failed";
}

// Counts the body bytes on their way to the exchange's sink, for the observer.
class CountingSink : public BodySink {
 public:
  CountingSink(BodySink& inner, uint64_t& count) : inner_(inner), count_(count) {}
  bool Append(const char* data, size_t size) override {
    count_ += size;
    return inner_.Append(data, size);
  }

 private:
  BodySink& inner_;
  uint64_t& count_;
};

// Runs the one exchange for `url`: connect, send the head, read the response. The socket
// is closed when this returns, on every path.
bool Exchange(const std::string& url, const HttpOptions& options, uint64_t max_body, ExchangeSink& sink,
              HttpExchange& report) {
  HttpUrl parsed;
  if (!ParseHttpUrl(url, &parsed)) {
    report.failure = "not an http:// or https:// URL";
    return false;
  }
  Connection socket;
  if (!socket.Open(parsed, options)) {
    report.failure = parsed.tls ? "cannot connect or no verified TLS session" : "cannot connect";
    return false;
  }
  const std::string head = BuildRequestHead(parsed);
  if (!socket.SendAll(head, options.read_timeout_ms, options.deadline)) {
    report.failure = "cannot send the request";
    return false;
  }
  SocketSource source(socket, options.read_timeout_ms, options.deadline);
  HttpResponseReader reader(source);
  if (!reader.ReadHead()) {
    report.failure = std::string("no response head: ") + ErrorText(reader.LastError());
    return false;
  }
  report.status_line = reader.Head().status_line;
  // Only a 200 carries the resource; redirects and error pages are failures.
  if (reader.Head().has_status_line && reader.Head().status_code != 200) {
    // The body is not read; its announced size stands for it.
    report.body_bytes = reader.Head().content_length.value_or(0);
    report.failure = "status is not 200";
    return false;
  }
  // A body announced above the bound is refused before a byte of it is stored.
  if (!reader.Head().chunked && reader.Head().content_length && *reader.Head().content_length > max_body) {
    report.body_bytes = *reader.Head().content_length;
    report.failure = "body too large";
    return false;
  }
  sink.Begin();
  CountingSink counted(sink, report.body_bytes);
  if (!reader.ReadBody(counted)) {
    report.failure = std::string("body incomplete: ") + ErrorText(reader.LastError());
    return false;
  }
  return true;
}

bool RunExchange(const std::string& url, const HttpOptions& options, uint64_t max_body, ExchangeSink& sink) {
  if (!options.observer) {
    HttpExchange unused;
    return Exchange(url, options, max_body, sink, unused);
  }
  HttpExchange report;
  report.url = url;
  report.success = Exchange(url, options, max_body, sink, report);
  options.observer(report);
  return report.success;
}

class StringSink : public ExchangeSink {
 public:
  explicit StringSink(uint64_t max_body) : max_body_(max_body) {}
  bool Append(const char* data, size_t size) override {
    if (size > max_body_ - body_.size()) return false;
    body_.append(data, size);
    return true;
  }
  const std::string& Body() const { return body_; }

 private:
  uint64_t max_body_;
  std::string body_;
};

// Streams the body into a temporary file beside the target. File errors are held back
// until the exchange has ended: the exchange always runs to its end, and a failed
// exchange raises nothing.
class FileSink : public ExchangeSink {
 public:
  FileSink(const std::string& file_name, uint64_t max_body) : file_name_(file_name), max_body_(max_body) {}

  void Begin() override {
    try {
      file_ = std::make_unique<AtomicFile>(file_name_);
    } catch (const Exception&) {
      error_ = std::current_exception();
    }
  }

  bool Append(const char* data, size_t size) override {
    // Over the bound the exchange fails, and the sink's end removes the temporary file.
    if (size > max_body_ - received_) return false;
    received_ += size;
    if (!file_) return true;  // bytes of an exchange whose file already failed are dropped
    try {
      file_->Write(data, size);
    } catch (const Exception&) {
      error_ = std::current_exception();
      file_.reset();  // removes the temporary file
    }
    return true;
  }

  // Raises the held-back error, or moves the file into place.
  void Finish() {
    if (error_) std::rethrow_exception(error_);
    if (file_) file_->Commit();
  }

 private:
  std::string file_name_;
  uint64_t max_body_;
  uint64_t received_ = 0;
  std::unique_ptr<AtomicFile> file_;
  std::exception_ptr error_;
};

}  // namespace

bool ParseHttpUrl(const std::string& url, HttpUrl* out) {
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  HttpUrl result;
  std::string_view rest = url;
  if (StartsWithNoCase(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (StartsWithNoCase(rest, "https://")) {
    rest.remove_prefix(8);
    result.tls = true;
    result.port = 443;
  } else {
    return false;
  }
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view port_text;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    result.host = std::string(authority.substr(1, close - 1));
    result.bracketed = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      has_port = true;
      port_text = after.substr(1);
    }
    if (result.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return false;
  } else {
    const size_t colon = authority.find(':');
    result.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
    if (result.host.find_first_of("[]") != std::string::npos) return false;
  }
  if (result.host.empty()) return false;
  if (has_port) {
    const auto port = ParseDecimal(port_text);
    if (!port || *port < 1 || *port > 65535) return false;
    result.port = uint16_t(*port);
  }

  // The fragment belongs to the client alone and is never sent.
  tail = tail.substr(0, tail.find('#'));
  if (tail.empty() || tail.front() != '/') result.target = "/";
  result.target += std::string(tail);
  *out = std::move(result);
  return true;
}

std::string BuildRequestHead(const HttpUrl& url) {
  std::string host = url.bracketed ? "[" + url.host + "]" : url.host;
  if (url.port != (url.tls ? 443 : 80)) host += ":" + std::to_string(url.port);
  return "GET " + url.target + " HTTP/1.0\r\n" +
         "Host: " + host + "\r\n" +
         "Keep-Alive: 300\r\n"
         "Connection: keep-alive\r\n"
         "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
         "\r\n";
}

HttpResponseReader::HttpResponseReader(ByteSource& source)
    : source_(source), buffer_(std::make_unique_for_overwrite<char[]>(kReadChunk)) {}

bool HttpResponseReader::Fail(Error error) {
  error_ = error;
  return false;
}

HttpResponseReader::Fill HttpResponseReader::Ensure() {
  for (;;) {
    if (begin_ == end_) {
      size_t received = 0;
      const ByteSource::Status status = source_.Read(buffer_.get(), kReadChunk, &received);
      if (status == ByteSource::Status::kEnd) return Fill::kEnd;
      if (status == ByteSource::Status::kTimeout) {
        error_ = Error::kTimeout;
        return Fill::kFailed;
      }
      if (status != ByteSource::Status::kOk || received == 0 || received > kReadChunk) {
        error_ = Error::kSocket;
        return Fill::kFailed;
      }
      begin_ = 0;
      end_ = received;
    }
    if (!pending_skip_) return Fill::kOk;
    if (buffer_[begin_] == pending_skip_) ++begin_;
    pending_skip_ = 0;
  }
}

bool HttpResponseReader::ReadLine(std::string* line) {
  line->clear();
  for (;;) {
    const Fill fill = Ensure();
    if (fill == Fill::kEnd) return Fail(Error::kEndedEarly);
    if (fill == Fill::kFailed) return false;
    const char* start = buffer_.get() + begin_;
    const size_t available = end_ - begin_;
    size_t n = 0;
    while (n < available && start[n] != '\r' && start[n] != '\n') ++n;
    if (line->size() + n > kMaxLineLength) return Fail(Error::kLineTooLong);
    line->append(start, n);
    begin_ += n;
    if (n < available) {
      pending_skip_ = start[n] == '\r' ? '\n' : '\r';
      ++begin_;
      return true;
    }
  }
}

bool HttpResponseReader::ReadNonEmptyLine(std::string* line) {
  for (int empty = 0;; ++empty) {
    if (empty > kMaxEmptyLines) return Fail(Error::kTooManyLines);
    if (!ReadLine(line)) return false;
    if (!line->empty()) return true;
  }
}

bool HttpResponseReader::ReadHead() {
  head_ = HttpResponseHead();
  head_read_ = false;
  body_prefix_.clear();
  error_ = Error::kNone;

  std::string line;
  if (!ReadNonEmptyLine(&line)) return false;
  if (!StartsWithNoCase(line, "HTTP/")) {
    // No head at all: the line starts the body, which runs to the end of the connection.
    body_prefix_ = line + "\r\n";
    head_read_ = true;
    return true;
  }
  head_.has_status_line = true;
  head_.status_code = ParseStatusCode(line);
  // Interim responses are passed over: the next non-empty line is the next status line.
  for (int interim = 1; head_.status_code == 100; ++interim) {
    if (interim > kMaxInterimResponses) return Fail(Error::kTooManyLines);
    if (!ReadNonEmptyLine(&line)) return false;
    head_.status_code = ParseStatusCode(line);
  }
  head_.status_line = line;

  size_t head_bytes = 0;
  for (;;) {
    if (!ReadLine(&line)) return false;
    if (line.empty()) break;
    head_bytes += line.size();
    if (head_.header_lines.size() >= kMaxHeaderLines || head_bytes > kMaxHeadBytes)
      return Fail(Error::kTooManyHeaders);
    if (StartsWithNoCase(line, "Content-Length:")) {
      const size_t blank = line.find(' ');
      head_.content_length =
          blank == std::string::npos ? std::nullopt : ParseDecimal(Trim(std::string_view(line).substr(blank + 1)));
    } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
      if (ContainsNoCase(std::string_view(line).substr(18), "chunked")) head_.chunked = true;
    }
    head_.header_lines.push_back(std::move(line));
    line = std::string();
  }
  head_read_ = true;
  return true;
}

bool HttpResponseReader::Deliver(BodySink& sink, const char* data, size_t size) {
  if (size == 0 || sink.Append(data, size)) return true;
  return Fail(Error::kSinkRefused);
}

bool HttpResponseReader::ReadExact(uint64_t count, BodySink& sink) {
  while (count > 0) {
    const Fill fill = Ensure();
    if (fill == Fill::kEnd) return Fail(Error::kEndedEarly);
    if (fill == Fill::kFailed) return false;
    const size_t n = size_t(std::min<uint64_t>(count, end_ - begin_));
    const char* data = buffer_.get() + begin_;
    begin_ += n;
    count -= n;
    if (!Deliver(sink, data, n)) return false;
  }
  return true;
}

bool HttpResponseReader::ReadToEnd(BodySink& sink) {
  for (;;) {
    const Fill fill = Ensure();
    if (fill == Fill::kEnd) return true;  // close or reset: the normal end of such a body
    if (fill == Fill::kFailed) return false;
    const char* data = buffer_.get() + begin_;
    const size_t n = end_ - begin_;
    begin_ = end_;
    if (!Deliver(sink, data, n)) return false;
  }
}

bool HttpResponseReader::ReadChunked(BodySink& sink) {
  std::string line;
  for (;;) {
    // Empty lines are skipped, among them the line end that follows each chunk's data.
    if (!ReadNonEmptyLine(&line)) return false;
    std::string_view size_text = line;
    size_text = size_text.substr(0, size_text.find(' '));
    size_text = Trim(size_text.substr(0, size_text.find(';')));
    const auto size = ParseHex(size_text);
    // A zero size ends the body, and so does a size line that is no number; trailers
    // after it are never read.
    if (!size || *size == 0) return true;
    if (!ReadExact(*size, sink)) return false;
  }
}

bool HttpResponseReader::ReadBody(BodySink& sink) {
  if (!head_read_) return Fail(Error::kEndedEarly);
  if (!head_.has_status_line) {
    const std::string prefix = std::move(body_prefix_);
    body_prefix_.clear();
    return Deliver(sink, prefix.data(), prefix.size()) && ReadToEnd(sink);
  }
  if (head_.status_code == 204 || head_.status_code == 304) return true;
  if (head_.chunked) return ReadChunked(sink);
  if (head_.content_length) return ReadExact(*head_.content_length, sink);
  return ReadToEnd(sink);
}

bool FetchToStream(const std::string& url, TMemoryStream& target, const HttpOptions& options) {
  const uint64_t max_body = options.max_body_bytes.value_or(kMaxStreamBody);
  StringSink sink(max_body);
  if (!RunExchange(url, options, max_body, sink)) return false;
  target.SetPosition(0);
  target.Write(sink.Body().data(), sink.Body().size());
  return true;
}

bool FetchToFile(const std::string& url, const std::string& file_name, const HttpOptions& options) {
  const uint64_t max_body = options.max_body_bytes.value_or(kMaxFileBody);
  FileSink sink(file_name, max_body);
  if (!RunExchange(url, options, max_body, sink)) return false;  // the sink's destructor removes any temporary file
  sink.Finish();
  return true;
}

}  // namespace tolvik
