/*
 * Builds GIF file bytes from an Image description. Encode writes the header, the optional global
 * colour table, the looping and comment extensions, and then, for each frame, an optional graphic
 * control extension, the image descriptor, an optional local table, the minimum code size and the
 * compressed data split into sub-blocks. Pixel data is reordered by InterlacedOrder when needed
 * and then compressed by EncodeLzw, which feeds variable-width codes to BitWriter, lowest bit
 * first. MakeDemoLoadingGif builds a palette and twelve anti-aliased spinner frames and hands them
 * to Encode.
 */
#include "support/gif_writer.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace tolvik::gif_writer {
namespace {

// GIF stores 16-bit fields low byte first: 300 gives 0x2C, then 0x01.
void PutWord(std::string& out, int v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char((v >> 8) & 0xFF));
}

// Bits of the smallest table (2, 4, ... 256 entries) holding `entries` colours.
int TableBits(size_t entries) {
  // Starts at 1 because a table holds at least 2 entries and stops at 8 (256 entries): 5 colours
  // give 3 bits, while 0 or 1 colour gives 1.
  int bits = 1;
  while ((size_t(1) << bits) < entries && bits < 8) ++bits;
  return bits;
}

void PutColourTable(std::string& out, const std::vector<uint32_t>& palette) {
  // Pads the table with black up to the power of two that the header declares: 49 colours are
  // written as 64 entries.
  const size_t size = size_t(1) << TableBits(palette.size());
  for (size_t i = 0; i < size; ++i) {
    const uint32_t c = i < palette.size() ? palette[i] : 0;
    out.push_back(char((c >> 16) & 0xFF));
    out.push_back(char((c >> 8) & 0xFF));
    out.push_back(char(c & 0xFF));
  }
}

void PutSubBlocks(std::string& out, const std::string& data) {
  // Each sub-block holds at most 255 bytes after its length byte: 600 bytes become 255, 255 and
  // 90.
  for (size_t pos = 0; pos < data.size(); pos += 255) {
    const size_t n = std::min<size_t>(255, data.size() - pos);
    out.push_back(char(n));
    out.append(data, pos, n);
  }
  // The zero-length block ends the data; empty data gives only this byte.
  out.push_back('\0');
}

class BitWriter {
 public:
  void Put(int code, int width) {
    // Codes are packed lowest bit first, above the bits still pending. count_ stays below 8
    // between calls and width is at most 12, so the 32-bit accumulator never overflows.
    acc_ |= uint32_t(code) << count_;
    count_ += width;
    while (count_ >= 8) {
      out_.push_back(char(acc_ & 0xFF));
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  std::string Finish() {
    // The last partial byte is padded with zero bits.
    if (count_ > 0) out_.push_back(char(acc_ & 0xFF));
    return std::move(out_);
  }

 private:
  std::string out_;
  uint32_t acc_ = 0;
  int count_ = 0;
};

// GIF-flavoured LZW: codes grow from min_code_size + 1 to 12 bits; when the table is full
// a clear code starts it again.
std::string EncodeLzw(const std::vector<uint8_t>& pixels, int min_code_size) {
  // The clear and end codes follow the literal codes: with min_code_size 2, clear is 4, end is 5,
  // the first new entry is 6 and codes start 3 bits wide.
  const int clear = 1 << min_code_size, end = clear + 1;
  BitWriter bits;
  std::unordered_map<uint32_t, int> table;
  int width = min_code_size + 1, next = end + 1;
  bits.Put(clear, width);
  if (pixels.empty()) {
    bits.Put(end, width);
    return bits.Finish();
  }
  int prefix = pixels[0];
  bool first_after_clear = true;  // the decoder adds no entry for the first code
  for (size_t i = 1; i < pixels.size(); ++i) {
    // prefix is below 4096 and the byte fits in 8 bits, so each (prefix, byte) pair gets its own
    // key.
    const uint32_t key = (uint32_t(prefix) << 8) | pixels[i];
    const auto it = table.find(key);
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    bits.Put(prefix, width);
    first_after_clear = false;
    if (next < 4096) {
      // The decoder adds this entry one code later, so the width grows one code later too.
      table.emplace(key, next++);
      // With width 3, the entries 6, 7 and 8 are added before next reaches 9 and the width becomes
      // 4, which matches a decoder that is one entry behind.
      if (next > (1 << width) && width < 12) ++width;
    } else {
      // With 4096 entries the table is full, so the clear code is written at the current width of
      // 12 and the codes restart narrow.
      bits.Put(clear, width);
      table.clear();
      width = min_code_size + 1;
      next = end + 1;
      first_after_clear = true;
    }
    // The byte that found no match starts the next string.
    prefix = pixels[i];
  }
  bits.Put(prefix, width);
  // Unless it was the first code after a clear, the decoder adds an entry on reading that
  // last code, which may widen the end code.
  if (!first_after_clear && next == (1 << width) && width < 12) ++width;
  bits.Put(end, width);
  return bits.Finish();
}

std::vector<uint8_t> InterlacedOrder(const std::vector<uint8_t>& indices, int width, int height) {
  std::vector<uint8_t> out;
  out.reserve(indices.size());
  // The four interlace passes take every 8th row from 0, every 8th row from 4, every 4th row from
  // 2 and every 2nd row from 1; five rows come out as 0, 4, 2, 1, 3.
  const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass])
      out.insert(out.end(), indices.begin() + ptrdiff_t(y) * width, indices.begin() + ptrdiff_t(y + 1) * width);
  return out;
}

}  // namespace

std::string Encode(const Image& image) {
  std::string out = image.gif89a ? "GIF89a" : "GIF87a";
  PutWord(out, image.width);
  PutWord(out, image.height);
  const bool global = !image.global_palette.empty();
  // 0x80 marks a global table, 0x70 sets the colour resolution field to 7, and the low bits hold
  // the table bits minus one.
  out.push_back(char(global ? 0x80 | 0x70 | (TableBits(image.global_palette.size()) - 1) : 0x70));
  out.push_back('\0');  // background colour index
  out.push_back('\0');  // pixel aspect ratio
  if (global) PutColourTable(out, image.global_palette);

  if (image.loop_extension) {
    out += "\x21\xFF\x0BNETSCAPE2.0";
    // Sub-block of 3 bytes: 1, then a loop count of 0, meaning forever, then the terminator. The
    // explicit length keeps the zero bytes that a C string would cut off.
    out += std::string("\x03\x01\x00\x00\x00", 5);
  }
  if (!image.comment.empty()) {
    out += "\x21\xFE";
    PutSubBlocks(out, image.comment);
  }

  for (const Frame& f : image.frames) {
    if (f.graphic_control) {
      out += "\x21\xF9\x04";
      // The disposal method goes in bits 2 to 4 and the transparency flag in bit 0.
      out.push_back(char(((f.disposal & 7) << 2) | (f.transparent_index >= 0 ? 1 : 0)));
      PutWord(out, f.delay_cs);
      out.push_back(char(f.transparent_index >= 0 ? f.transparent_index : 0));
      out.push_back('\0');
    }
    out.push_back('\x2C');
    PutWord(out, f.left);
    PutWord(out, f.top);
    PutWord(out, f.width);
    PutWord(out, f.height);
    const bool local = !f.local_palette.empty();
    // 0x80 marks a local table and 0x40 marks interlace; the low bits hold the table bits minus
    // one.
    out.push_back(char((local ? 0x80 | (TableBits(f.local_palette.size()) - 1) : 0) | (f.interlaced ? 0x40 : 0)));
    if (local) PutColourTable(out, f.local_palette);

    int min_code_size = f.min_code_size;
    if (min_code_size < 0) {
      const auto& palette = local ? f.local_palette : image.global_palette;
      // At least 2, then raised until the largest index fits: a 49-colour table gives 6, and an
      // index of 70 would raise it to 7.
      min_code_size = std::max(2, TableBits(palette.size()));
      const uint8_t top = f.indices.empty() ? 0 : *std::max_element(f.indices.begin(), f.indices.end());
      while (min_code_size < 8 && top >= (1 << min_code_size)) ++min_code_size;
    }
    out.push_back(char(min_code_size));
    if (f.raw_lzw) {
      // Caller-supplied code bytes are written unchecked after the code size byte.
      PutSubBlocks(out, *f.raw_lzw);
    } else {
      const auto order = f.interlaced ? InterlacedOrder(f.indices, f.width, f.height) : f.indices;
      PutSubBlocks(out, EncodeLzw(order, min_code_size));
    }
  }
  // Leaving out the trailer produces a truncated file.
  if (image.trailer) out.push_back('\x3B');
  return out;
}

Frame SolidFrame(int left, int top, int width, int height, uint8_t index) {
  Frame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  // Multiplying in size_t keeps large frames from overflowing int.
  f.indices.assign(size_t(width) * size_t(height), index);
  return f;
}

std::string MakeDemoLoadingGif() {
  constexpr int kWidth = 239, kHeight = 94;
  constexpr int kDots = 12, kCoverageLevels = 4;
  constexpr double kCx = 119.5, kCy = 47.0, kRing = 28.0;
  constexpr uint32_t kMatte = 0xF0F0F0;  // typical window face colour; smooths the edges
  constexpr uint32_t kHead = 0x2ECC71, kTail = 0xCFEFDC;

  auto mix = [](uint32_t a, uint32_t b, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
      // Blends each channel separately: t = 0 gives a and t = 1 gives b.
      out |= uint32_t(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return out;
  };

  // Index 0 is transparent; then, per age of a dot (0 = head), its colour at each coverage.
  Image image;
  image.width = kWidth;
  image.height = kHeight;
  image.loop_extension = true;
  image.global_palette.push_back(kMatte);
  for (int age = 0; age < kDots; ++age) {
    const uint32_t dot = mix(kHead, kTail, age / double(kDots - 1));
    for (int level = 1; level <= kCoverageLevels; ++level)
      image.global_palette.push_back(mix(kMatte, dot, level / double(kCoverageLevels)));
  }

  // Only the ring's bounding box changes; disposal 2 clears it before the next frame.
  constexpr int kLeft = 79, kTop = 7, kSize = 82;
  for (int frame = 0; frame < kDots; ++frame) {
    Frame f;
    f.left = kLeft;
    f.top = kTop;
    f.width = kSize;
    f.height = kSize;
    f.delay_cs = 8;
    f.disposal = 2;
    f.transparent_index = 0;
    f.indices.assign(size_t(kSize) * kSize, 0);
    for (int dot = 0; dot < kDots; ++dot) {
      // The dot whose number equals frame is the head (age 0): in frame 0, dot 11 has age 1.
      const int age = (frame - dot + kDots) % kDots;
      // Starting at −π/2 puts dot 0 at the top; with y pointing down, the dots run clockwise.
      const double angle = 2 * std::numbers::pi * dot / kDots - std::numbers::pi / 2;
      const double dx = kCx + kRing * std::cos(angle), dy = kCy + kRing * std::sin(angle);
      // The radius shrinks from 7 for the head to 4 for the oldest dot.
      const double radius = 7.0 - 3.0 * age / (kDots - 1);
      for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
          int covered = 0;  // 4 × 4 samples per pixel
          for (int sy = 0; sy < 4; ++sy)
            for (int sx = 0; sx < 4; ++sx) {
              // Converts to image coordinates and samples at the centres of a 4 × 4 grid inside
              // the pixel.
              const double px = kLeft + x + (sx + 0.5) / 4 - dx, py = kTop + y + (sy + 0.5) / 4 - dy;
              if (px * px + py * py <= radius * radius) ++covered;
            }
          // Rounds 0 to 16 samples to 0 to 4 levels: 1 sample gives 0, 2 samples give 1 and 16
          // samples give 4.
          const int level = (covered * kCoverageLevels + 8) / 16;
          // Level 0 leaves the pixel at the transparent index.
          if (level > 0) f.indices[size_t(y) * kSize + size_t(x)] = uint8_t(1 + age * kCoverageLevels + level - 1);
        }
      }
    }
    image.frames.push_back(std::move(f));
  }
  return Encode(image);
}

}  // namespace tolvik::gif_writer
