/*
 * Writes at the current position, overwriting bytes and growing the stream; a gap past the end
 * becomes zero bytes.
 */
#include "net/memory_stream.h"

#include <cstring>

namespace tolvik {

void TMemoryStream::Write(const void* data, size_t size) {
  if (size == 0) return;
  const size_t end = position_ + size;
  if (end > data_.size()) data_.resize(end, '\0');
  std::memcpy(data_.data() + position_, data, size);
  position_ = end;
}

}  // namespace tolvik
