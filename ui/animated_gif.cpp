#include "ui/animated_gif.h"

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/exception.h"

namespace tolvik {
namespace {

constexpr char kInvalidHeader[] = "TBGRAAnimatedGif: invalid header";
constexpr char kUnexpectedBlock[] = "TBGRAAnimatedGif: unexpected block type";

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kPlainTextLabel = 0x01;

constexpr int kMaxCodes = 4096;  // LZW codes are at most 12 bits wide

// Thrown inside the decoder when the data ends or decoding must stop; caught by Run, which
// keeps the frames completed so far.
struct StopDecoding {};

using Palette = std::array<uint32_t, 256>;

// Row of the frame that the `r`-th row of the data fills, for interlaced frames: every 8th
// row from 0, every 8th from 4, every 4th from 2, then every 2nd from 1.
int InterlacedRow(int r, int height) {
  const int pass1 = (height + 7) / 8, pass2 = (height + 3) / 8, pass3 = (height + 1) / 4;
  if (r < pass1) return 8 * r;
  r -= pass1;
  if (r < pass2) return 4 + 8 * r;
  r -= pass2;
  if (r < pass3) return 2 + 4 * r;
  r -= pass3;
  return 1 + 2 * r;
}

// Receives the colour indices of one frame in data order and writes the visible ones.
class PixelSink {
 public:
  PixelSink(Bitmap& out, Rect frame, Rect area, bool interlaced, const Palette& palette)
      : out_(out), frame_(frame), area_(area), interlaced_(interlaced), palette_(palette),
        total_((long long)frame.width * frame.height) {
    StartRow();
  }

  bool Full() const { return written_ >= total_; }

  void Put(uint8_t index) {
    if (row_ != nullptr) {
      const int x = frame_.left + column_;
      if (x >= area_.left && x < area_.Right()) row_[x - area_.left] = palette_[index];
    }
    ++written_;
    if (++column_ == frame_.width) {
      column_ = 0;
      ++data_row_;
      StartRow();
    }
  }

 private:
  void StartRow() {
    row_ = nullptr;
    if (data_row_ >= frame_.height) return;
    const int y = frame_.top + (interlaced_ ? InterlacedRow(data_row_, frame_.height) : data_row_);
    if (y >= area_.top && y < area_.Bottom() && area_.width > 0) row_ = &out_.At(0, y - area_.top);
  }

  Bitmap& out_;
  Rect frame_, area_;
  bool interlaced_;
  const Palette& palette_;
  long long total_;
  long long written_ = 0;
  int column_ = 0, data_row_ = 0;
  uint32_t* row_ = nullptr;
};

// Decodes GIF LZW data into `sink`. Corrupt codes end the frame's pixels; nothing is read
// outside `data` and the tables are fixed-size.
void DecodeLzw(std::string_view data, int min_code_size, PixelSink& sink) {
  // Pixels are at most 8 bits; a larger code size cannot name a colour.
  if (min_code_size < 1 || min_code_size > 8) return;
  const int clear = 1 << min_code_size, end = clear + 1;
  std::array<uint16_t, kMaxCodes> prefix{};
  std::array<uint8_t, kMaxCodes> suffix{}, first{};
  std::array<uint8_t, kMaxCodes> stack{};
  for (int c = 0; c < clear; ++c) suffix[size_t(c)] = first[size_t(c)] = uint8_t(c);

  int width = min_code_size + 1, next = end + 1, prev = -1;
  uint32_t bits = 0;
  int bit_count = 0;
  size_t pos = 0;
  while (!sink.Full()) {
    while (bit_count < width && pos < data.size()) {
      bits |= uint32_t(uint8_t(data[pos++])) << bit_count;
      bit_count += 8;
    }
    if (bit_count < width) return;
    const int code = int(bits & ((1u << width) - 1));
    bits >>= width;
    bit_count -= width;

    if (code == clear) {
      width = min_code_size + 1;
      next = end + 1;
      prev = -1;
      continue;
    }
    if (code == end) return;
    if (prev < 0) {
      // After a clear only a literal may follow.
      if (code > end) return;
      sink.Put(uint8_t(code));
      prev = code;
      continue;
    }
    if (code > next) return;  // a code the table does not hold yet
    if (next < kMaxCodes) {
      prefix[size_t(next)] = uint16_t(prev);
      suffix[size_t(next)] = code == next ? first[size_t(prev)] : first[size_t(code)];
      first[size_t(next)] = first[size_t(prev)];
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
    // Walk the string back to its literal; prefixes always point to smaller codes.
    int c = code, depth = 0;
    while (c > end) {
      stack[size_t(depth++)] = suffix[size_t(c)];
      c = prefix[size_t(c)];
    }
    if (c >= clear) return;  // cannot happen for a table built above; refuse rather than guess
    stack[size_t(depth++)] = uint8_t(c);
    while (depth > 0 && !sink.Full()) sink.Put(stack[size_t(--depth)]);
    prev = code;
  }
}

}  // namespace

class TBGRAAnimatedGif::Decoder {
 public:
  // Without `pixels` the decoder only walks the blocks: it stops and fails exactly where
  // decoding would, and adds no frame.
  Decoder(std::string_view data, TBGRAAnimatedGif& gif, bool pixels = true) : data_(data), gif_(gif), pixels_(pixels) {}

  void Run() {
    if (data_.size() < 3 || data_.substr(0, 3) != "GIF") throw EInvalidGraphic(kInvalidHeader);
    try {
      Skip(6);  // "GIF" and the version
      const int width = Word(), height = Word();
      const uint8_t packed = Byte();
      Skip(2);  // background colour index, pixel aspect ratio
      if (width > kMaxDimension || height > kMaxDimension) return;
      if (pixels_) gif_.composed_ = Bitmap(width, height, 0);
      if (packed & 0x80) ReadColourTable(2 << (packed & 7), global_);
      for (;;) {
        const uint8_t introducer = Byte();
        if (introducer == kExtensionIntroducer) {
          ReadExtension();
        } else if (introducer == kImageSeparator) {
          ReadImage();
        } else if (introducer == kTrailer) {
          return;
        } else {
          throw EInvalidGraphic(kUnexpectedBlock);
        }
      }
    } catch (const StopDecoding&) {
      // The data ended early or a limit was reached: keep the frames completed so far.
    }
  }

 private:
  uint8_t Byte() {
    if (pos_ >= data_.size()) throw StopDecoding{};
    return uint8_t(data_[pos_++]);
  }
  int Word() {
    const int lo = Byte();
    return lo | (Byte() << 8);
  }
  void Skip(size_t n) {
    if (data_.size() - pos_ < n) throw StopDecoding{};
    pos_ += n;
  }

  void ReadColourTable(int entries, Palette& table) {
    Skip(size_t(entries) * 3);
    const char* p = data_.data() + pos_ - size_t(entries) * 3;
    table.fill(0);
    for (int i = 0; i < entries; ++i, p += 3)
      table[size_t(i)] = Argb(255, uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]));
  }

  // Skips data sub-blocks up to and including the zero-length terminator.
  void SkipSubBlocks() {
    for (uint8_t n = Byte(); n != 0; n = Byte()) Skip(n);
  }

  // Appends data sub-blocks to `out` up to the terminator.
  void ReadSubBlocks(std::string& out) {
    out.clear();
    for (uint8_t n = Byte(); n != 0; n = Byte()) {
      Skip(n);
      out.append(data_.data() + pos_ - n, n);
    }
  }

  void ReadExtension() {
    const uint8_t label = Byte();
    if (label == kGraphicControlLabel) {
      const uint8_t n = Byte();
      if (n >= 4) {
        const uint8_t packed = Byte();
        const int delay = Word();
        const uint8_t transparent = Byte();
        Skip(n - 4);
        disposal_ = (packed >> 2) & 7;
        transparent_ = (packed & 1) ? transparent : -1;
        if (delay != 0) delay_ms_ = delay * 10;
      } else {
        Skip(n);
      }
      if (n != 0) SkipSubBlocks();
      return;
    }
    SkipSubBlocks();
    if (label == kPlainTextLabel) {
      // Plain text is a graphic of its own (not drawn here); the extension applied to it.
      disposal_ = 0;
      transparent_ = -1;
    }
  }

  void ReadImage() {
    const int left = Word(), top = Word(), width = Word(), height = Word();
    const uint8_t packed = Byte();
    Palette palette = global_;
    if (packed & 0x80) ReadColourTable(2 << (packed & 7), palette);
    const int min_code_size = Byte();
    if (width > kMaxDimension || height > kMaxDimension) throw StopDecoding{};
    total_pixels_ += (long long)width * height;
    if (total_pixels_ > kMaxTotalPixels) throw StopDecoding{};
    if (!pixels_) return SkipSubBlocks();
    ReadSubBlocks(lzw_);  // a frame cut off here is dropped

    if (transparent_ >= 0) palette[size_t(transparent_)] = 0;
    const Rect frame{left, top, width, height};
    Frame f;
    f.area = frame.Intersect(Rect{0, 0, gif_.composed_.width, gif_.composed_.height});
    f.pixels = Bitmap(std::max(f.area.width, 0), std::max(f.area.height, 0), 0);
    f.delay_ms = delay_ms_;
    f.disposal = disposal_;
    if (width > 0 && height > 0) {
      PixelSink sink(f.pixels, frame, f.area, (packed & 0x40) != 0, palette);
      DecodeLzw(lzw_, min_code_size, sink);
    }
    gif_.frames_.push_back(std::move(f));
    disposal_ = 0;
    transparent_ = -1;
  }

  std::string_view data_;
  size_t pos_ = 0;
  TBGRAAnimatedGif& gif_;
  bool pixels_;
  Palette global_{};
  std::string lzw_;
  long long total_pixels_ = 0;
  int delay_ms_ = 100;
  int disposal_ = 0;
  int transparent_ = -1;
};

TBGRAAnimatedGif TBGRAAnimatedGif::FromBytes(std::string_view bytes) {
  TBGRAAnimatedGif gif;
  Decoder(bytes, gif).Run();
  size_t saved = 0;
  for (const Frame& f : gif.frames_) {
    gif.cycle_ns_ += (long long)f.delay_ms * 1000000;
    if (f.disposal == 3) saved = std::max(saved, f.pixels.pixels.size());
  }
  gif.saved_.assign(saved, 0);
  return gif;
}

namespace {

std::string ReadGifFile(const std::string& path) {
  const std::filesystem::path fs_path(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  std::ifstream in;
  if (!std::filesystem::is_directory(fs_path, ec)) in.open(fs_path, std::ios::binary);
  if (!in.is_open()) throw EFOpenError(FormatMessage("Unable to open file \"%s\"", path));
  // In large pieces: a character at a time costs more than the rest of the start.
  std::string bytes;
  char chunk[16384];
  for (std::streamsize n; (n = in.rdbuf()->sgetn(chunk, sizeof chunk)) > 0;) bytes.append(chunk, size_t(n));
  if (in.bad()) throw EFOpenError(FormatMessage("Unable to open file \"%s\"", path));
  return bytes;
}

}  // namespace

TBGRAAnimatedGif::TBGRAAnimatedGif(const std::string& path) { *this = FromBytes(ReadGifFile(path)); }

TBGRAAnimatedGif TBGRAAnimatedGif::Checked(const std::string& path) {
  TBGRAAnimatedGif gif;
  std::string bytes = ReadGifFile(path);
  Decoder(bytes, gif, /*pixels=*/false).Run();
  gif.undecoded_ = std::move(bytes);
  gif.pending_ = true;
  return gif;
}

int TBGRAAnimatedGif::FrameDelayMs(int index) const {
  if (index < 0 || index >= FrameCount()) return 0;
  return frames_[size_t(index)].delay_ms;
}

void TBGRAAnimatedGif::DrawFrame(int index) {
  const Frame& f = frames_[size_t(index)];
  const Rect& a = f.area;
  if (f.disposal == 3) {
    for (int y = 0; y < a.height; ++y)
      std::copy_n(&composed_.At(a.left, a.top + y), size_t(a.width), &saved_[size_t(y) * size_t(a.width)]);
  }
  for (int y = 0; y < a.height; ++y) {
    const uint32_t* src = f.pixels.pixels.data() + size_t(y) * size_t(a.width);
    uint32_t* dst = &composed_.At(a.left, a.top + y);
    for (int x = 0; x < a.width; ++x)
      if (AlphaOf(src[x]) != 0) dst[x] = src[x];
  }
}

void TBGRAAnimatedGif::DisposeFrame(int index) {
  const Frame& f = frames_[size_t(index)];
  const Rect& a = f.area;
  if (f.disposal == 2) {
    // Restore to background: the whole composed picture becomes fully transparent.
    std::fill(composed_.pixels.begin(), composed_.pixels.end(), 0u);
  } else if (f.disposal == 3) {
    for (int y = 0; y < a.height; ++y)
      std::copy_n(&saved_[size_t(y) * size_t(a.width)], size_t(a.width), &composed_.At(a.left, a.top + y));
  }
}

void TBGRAAnimatedGif::ComposeUpTo(int target, bool wrapped) {
  int from;
  if (wrapped) {
    std::fill(composed_.pixels.begin(), composed_.pixels.end(), 0u);
    DrawFrame(0);
    from = 1;
  } else {
    from = shown_ + 1;
  }
  for (int j = from; j <= target; ++j) {
    DisposeFrame(j - 1);
    DrawFrame(j);
  }
  shown_ = target;
}

void TBGRAAnimatedGif::Draw(Canvas& canvas, int x, int y, Clock::time_point now) {
  if (pending_) {
    // The bytes were checked when read: decoding them again cannot fail differently.
    const std::string bytes = std::move(undecoded_);
    *this = FromBytes(bytes);
  }
  if (frames_.empty()) return;
  if (shown_ < 0) {
    last_draw_ = now;
    owed_ns_ = 0;
    ComposeUpTo(0, /*wrapped=*/true);
  } else {
    long long elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_draw_).count();
    last_draw_ = now;
    elapsed = std::max(elapsed, 0LL);  // a clock that goes back owes nothing
    owed_ns_ = elapsed > LLONG_MAX - owed_ns_ ? LLONG_MAX : owed_ns_ + elapsed;

    const int count = FrameCount();
    int target = shown_;
    bool wrapped = false;
    if (cycle_ns_ == 0) {
      // Frames without delay: step once per draw rather than spin.
      if (owed_ns_ > 0) {
        target = (shown_ + 1) % count;
        wrapped = target == 0;
      }
      owed_ns_ = 0;
    } else {
      // More than a whole loop owed: every frame would be stepped through, so skip whole
      // loops at once and keep the remainder in (0, cycle].
      if (owed_ns_ > cycle_ns_) {
        owed_ns_ -= (owed_ns_ - 1) / cycle_ns_ * cycle_ns_;
        wrapped = true;
      }
      for (;;) {
        const long long delay = (long long)frames_[size_t(target)].delay_ms * 1000000;
        if (owed_ns_ <= delay) break;
        owed_ns_ -= delay;
        if (++target == count) {
          target = 0;
          wrapped = true;
        }
      }
    }
    if (wrapped || target != shown_) ComposeUpTo(target, wrapped);
  }
  canvas.Blend(composed_, x, y);
}

}  // namespace tolvik
