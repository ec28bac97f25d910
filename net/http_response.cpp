#include "net/http_response.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "net/http_text.h"

namespace tolvik {

namespace {

using http_text::ParseDecimal;
using http_text::StartsWithNoCase;

constexpr size_t kReadChunk = 65536;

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

}  // namespace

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

}  // namespace tolvik
