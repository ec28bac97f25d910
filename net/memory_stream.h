// A seekable in-memory byte stream, the target of FetchToStream. One thread uses an
// object at a time. Only allocation failure (std::bad_alloc) can escape.
#pragma once

#include <cstddef>
#include <string>

namespace tolvik {

class TMemoryStream {
 public:
  // Moves the position; a position past the end is allowed and a later Write fills the
  // gap with zero bytes.
  void SetPosition(size_t position) { position_ = position; }
  size_t Position() const { return position_; }
  size_t Size() const { return data_.size(); }
  // Overwrites from the position, growing the stream as needed; the position moves past
  // the bytes written.
  void Write(const void* data, size_t size);
  const std::string& Data() const { return data_; }
  // Empties the stream and moves the position to the start.
  void Clear() {
    data_.clear();
    position_ = 0;
  }

 private:
  std::string data_;
  size_t position_ = 0;
};

}  // namespace tolvik
