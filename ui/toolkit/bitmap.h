// ARGB bitmaps and a clipped drawing surface over them. Portable; used on the main
// thread only (bitmaps are plain values and may be built on any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvik {

struct Rect {
  int left = 0, top = 0, width = 0, height = 0;
  int Right() const { return left + width; }    // exclusive
  int Bottom() const { return top + height; }   // exclusive
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Contains(int x, int y) const { return x >= left && x < Right() && y >= top && y < Bottom(); }
  Rect Intersect(const Rect& o) const;
  Rect Union(const Rect& o) const;  // bounding box; an empty side is ignored
  bool operator==(const Rect&) const = default;
};

// Pixels are 0xAARRGGBB with straight (not premultiplied) alpha, rows top to bottom.
struct Bitmap {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;

  Bitmap() = default;
  Bitmap(int w, int h, uint32_t fill = 0) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  uint32_t& At(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  bool operator==(const Bitmap&) const = default;
};

inline constexpr uint32_t Argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
inline constexpr uint8_t AlphaOf(uint32_t c) { return uint8_t(c >> 24); }
inline constexpr uint8_t RedOf(uint32_t c) { return uint8_t(c >> 16); }
inline constexpr uint8_t GreenOf(uint32_t c) { return uint8_t(c >> 8); }
inline constexpr uint8_t BlueOf(uint32_t c) { return uint8_t(c); }

// "Source over" of one straight-alpha pixel onto another.
uint32_t BlendPixel(uint32_t dst, uint32_t src);

// A drawing surface: a target bitmap seen through an origin and a clip rectangle (both in
// target coordinates). Drawing outside the clip is cut off.
class Canvas {
 public:
  Canvas(Bitmap& target, int origin_x, int origin_y, Rect clip);
  explicit Canvas(Bitmap& target);

  // Fills `r` (surface coordinates) with an opaque or translucent colour, replacing pixels.
  void Fill(Rect r, uint32_t argb);
  // Blends `src` with its top-left corner at (x, y) in surface coordinates.
  void Blend(const Bitmap& src, int x, int y);
  // The same surface restricted further to `r` (surface coordinates) with its origin at r's corner.
  Canvas Sub(Rect r) const;

  Bitmap& Target() const { return *target_; }
  int OriginX() const { return ox_; }
  int OriginY() const { return oy_; }
  Rect Clip() const { return clip_; }

 private:
  Bitmap* target_;
  int ox_, oy_;
  Rect clip_;
};

}  // namespace tolvik
