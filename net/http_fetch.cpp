#include "net/http_fetch.h"

#include <chrono>
#include <exception>
#include <memory>

#include "base/bounded_call.h"
#include "base/exception.h"
#include "files/atomic_file.h"
#include "net/http_response.h"
#include "platform/socket.h"
#include "trust/crypto.h"

namespace tolvik {

namespace {

constexpr int kSocketBufferSize = 65536;
// The version document is a few bytes; a server must not be able to fill the memory.
constexpr size_t kMaxStreamBody = 1024 * 1024;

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
