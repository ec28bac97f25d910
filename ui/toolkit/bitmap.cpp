/*
 * Implements rectangle clipping and straight-alpha compositing for the toolkit's drawing surface.
 * Intersect and Union work in target coordinates; BlendPixel does "source over" for one pixel; a
 * Canvas shifts by its origin, clips to its rectangle, then fills or blends row by row. Sub nests
 * surfaces, so each control draws from its own origin inside its parent's clip.
 */
#include "ui/toolkit/bitmap.h"

#include <algorithm>

namespace tolvik {

Rect Rect::Intersect(const Rect& o) const {
  const int l = std::max(left, o.left), t = std::max(top, o.top);
  const int r = std::min(Right(), o.Right()), b = std::min(Bottom(), o.Bottom());
  // Rectangles that do not overlap give a zero-size rect at the clamped corner, never a negative
  // size, so callers can loop on width and height directly.
  if (r <= l || b <= t) return Rect{l, t, 0, 0};
  return Rect{l, t, r - l, b - t};
}

Rect Rect::Union(const Rect& o) const {
  if (o.Empty()) return *this;
  if (Empty()) return o;
  const int l = std::min(left, o.left), t = std::min(top, o.top);
  return Rect{l, t, std::max(Right(), o.Right()) - l, std::max(Bottom(), o.Bottom()) - t};
}

uint32_t BlendPixel(uint32_t dst, uint32_t src) {
  const unsigned sa = AlphaOf(src);
  if (sa == 255) return src;
  if (sa == 0) return dst;
  const unsigned da = AlphaOf(dst);
  // Straight-alpha "over": out_a = sa + da*(1-sa); out_c = (sc*sa + dc*da*(1-sa)) / out_a.
  const unsigned inv = 255 - sa;
  // Example: sa 128 over an opaque dst (da 255) gives 128*255 + 255*127 = 65025, which is 255*255,
  // so the result is opaque.
  const unsigned oa255 = sa * 255 + da * inv;  // out alpha scaled by 255
  if (oa255 == 0) return 0;
  auto mix = [&](unsigned sc, unsigned dc) {
    // Adding oa255/2 before dividing rounds to the nearest value instead of truncating.
    return uint8_t((sc * sa * 255 + dc * da * inv + oa255 / 2) / oa255);
  };
  return Argb(uint8_t((oa255 + 127) / 255), mix(RedOf(src), RedOf(dst)), mix(GreenOf(src), GreenOf(dst)),
              mix(BlueOf(src), BlueOf(dst)));
}

Canvas::Canvas(Bitmap& target, int origin_x, int origin_y, Rect clip)
    : target_(&target), ox_(origin_x), oy_(origin_y),
      clip_(clip.Intersect(Rect{0, 0, target.width, target.height})) {}

Canvas::Canvas(Bitmap& target) : Canvas(target, 0, 0, Rect{0, 0, target.width, target.height}) {}

void Canvas::Fill(Rect r, uint32_t argb) {
  // The origin moves r into target coordinates before clipping; clip_ already lies inside the
  // bitmap, so At() stays in range.
  const Rect a = Rect{r.left + ox_, r.top + oy_, r.width, r.height}.Intersect(clip_);
  for (int y = a.top; y < a.Bottom(); ++y)
    std::fill_n(&target_->At(a.left, y), size_t(std::max(a.width, 0)), argb);
}

void Canvas::Blend(const Bitmap& src, int x, int y) {
  const int dx = x + ox_, dy = y + oy_;
  const Rect a = Rect{dx, dy, src.width, src.height}.Intersect(clip_);
  for (int ty = a.top; ty < a.Bottom(); ++ty) {
    // Starts at the source column the clip kept (a.left - dx) on source row ty - dy.
    const uint32_t* s = src.pixels.data() + size_t(ty - dy) * size_t(src.width) + size_t(a.left - dx);
    uint32_t* d = &target_->At(a.left, ty);
    for (int i = 0; i < a.width; ++i) {
      // Opaque and fully transparent pixels (all of a GIF frame's) need no arithmetic.
      const unsigned sa = AlphaOf(s[i]);
      if (sa == 255) d[i] = s[i];
      else if (sa != 0) d[i] = BlendPixel(d[i], s[i]);
    }
  }
}

Canvas Canvas::Sub(Rect r) const {
  // The new clip is intersected with the current one, so a child surface can never draw outside
  // its parent.
  const Rect abs{r.left + ox_, r.top + oy_, r.width, r.height};
  return Canvas(*target_, abs.left, abs.top, abs.Intersect(clip_));
}

}  // namespace tolvik
