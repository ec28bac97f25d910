// libFuzzer target for the HTTP response reader: any bytes a server may send.
//
// Built and run by scripts/fuzz.sh, like every target here.
//
// Besides memory errors it checks what must hold for every input: the outcome does not
// depend on how the network cuts the bytes into reads, a body never holds more bytes
// than arrived, and a refused sink ends the read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/http_response.h"

namespace {

using tolvik::BodySink;
using tolvik::ByteSource;
using tolvik::HttpResponseReader;

// Hands out the input in pieces of the given sizes (cycled), then `end`.
class PieceSource : public ByteSource {
 public:
  PieceSource(const uint8_t* data, size_t size, std::vector<size_t> pieces, Status end)
      : data_(data), size_(size), pieces_(std::move(pieces)), end_(end) {}
  Status Read(char* buffer, size_t capacity, size_t* received) override {
    if (offset_ == size_) return end_;
    size_t n = pieces_[next_++ % pieces_.size()];
    if (n > capacity) n = capacity;
    if (n > size_ - offset_) n = size_ - offset_;
    for (size_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(data_[offset_ + i]);
    offset_ += n;
    *received = n;
    return Status::kOk;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  std::vector<size_t> pieces_;
  Status end_;
  size_t offset_ = 0;
  size_t next_ = 0;
};

class LimitedSink : public BodySink {
 public:
  explicit LimitedSink(size_t limit) : limit_(limit) {}
  bool Append(const char* data, size_t size) override {
    if (refused_) std::abort();  // the reader must stop at the first refusal
    if (size > limit_ - body.size()) {
      refused_ = true;
      return false;
    }
    body.append(data, size);
    return true;
  }
  std::string body;

 private:
  size_t limit_;
  bool refused_ = false;
};

struct Outcome {
  bool ok;
  HttpResponseReader::Error error;
  int status;
  std::string body;
  bool operator==(const Outcome&) const = default;
};

Outcome Run(const uint8_t* data, size_t size, std::vector<size_t> pieces, ByteSource::Status end, size_t limit) {
  PieceSource source(data, size, std::move(pieces), end);
  HttpResponseReader reader(source);
  LimitedSink sink(limit);
  const bool ok = reader.ReadHead() && reader.ReadBody(sink);
  // A failed read's partial body depends on where the bytes were cut; nobody uses it.
  return {ok, reader.LastError(), reader.Head().status_code, ok ? sink.body : std::string()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks how the connection ends, how the bytes are cut and the body bound.
  const uint8_t control = data[0];
  ++data;
  --size;
  const ByteSource::Status ends[] = {ByteSource::Status::kEnd, ByteSource::Status::kTimeout,
                                     ByteSource::Status::kError};
  const ByteSource::Status end = ends[(control & 3) % 3];
  const size_t limit = (control & 4) ? 64 : SIZE_MAX;
  const std::vector<size_t> cut = {size_t(1 + ((control >> 3) & 7)), 1, size_t(1 + (control >> 6)) * 5};

  const Outcome whole = Run(data, size, {size ? size : 1}, end, limit);
  const Outcome bytewise = Run(data, size, {1}, end, limit);
  const Outcome pieces = Run(data, size, cut, end, limit);
  if (!(whole == bytewise) || !(whole == pieces)) std::abort();
  // "\r\n" is the most a reader adds: the line end after the first line of a response
  // without a status line.
  if (whole.body.size() > size + 2) std::abort();
  return 0;
}
