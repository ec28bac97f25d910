/*
 * Renders button faces as two vertical gradient bands. RenderButtonFace splits the height at a
 * percentage. PaintBand fills each row with a single colour that MixColour blends in a
 * gamma-expanded 16-bit space with exponent 1.7. ToGreyTones converts a face to grey using the
 * same expansion. The Update and Skip look functions return fixed LookStyle values held in
 * function-local statics, so the references they return stay valid for the program's lifetime.
 */
#include "ui/button_face.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tolvik {
namespace {

constexpr double kGamma = 1.7;

// num / den rounded to the nearest integer, halves to the even neighbour; den > 0. Integer
// arithmetic keeps exact halves exact (52 × 50 / 100 is 26, never 25.999...).
long long RoundHalfEvenDiv(long long num, long long den) {
  // C++ division truncates toward zero, so a negative remainder is moved to floor form. For -7 /
  // 2, q -3 and r -1 become q -4 and r 1; twice r equals den and q is even, so the result is -4.
  long long q = num / den, r = num % den;
  if (r < 0) {  // floor division
    r += den;
    --q;
  }
  const long long twice = 2 * r;
  // Exact halves go to the even quotient: 250 / 100 gives 2 and 350 / 100 gives 4.
  if (twice > den || (twice == den && (q % 2 != 0))) ++q;
  return q;
}

const std::array<uint16_t, 256>& ExpansionTable() {
  // A function-local static is initialised once, even with concurrent first callers.
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    // Channel 0 maps to 0 and 255 maps to 65535; 128 maps to about 20306.
    for (int c = 0; c < 256; ++c) t[size_t(c)] = uint16_t(std::lround(65535.0 * std::pow(c / 255.0, kGamma)));
    return t;
  }();
  return table;
}

uint8_t Channel(uint32_t rgb, int shift) { return uint8_t(rgb >> shift); }

// The colour of a band at parameter t (already clamped).
uint32_t MixColour(const BandStyle& band, double t) {
  uint8_t out[3];
  const int shifts[3] = {16, 8, 0};
  for (int i = 0; i < 3; ++i) {
    const double a = ExpandGamma(Channel(band.start_colour, shifts[i]));
    const double b = ExpandGamma(Channel(band.end_colour, shifts[i]));
    // Blending in expanded space before compressing gives perceptually even steps; CompressGamma
    // clamps any overshoot.
    out[i] = CompressGamma(a + (b - a) * t);
  }
  const double alpha = band.start_opacity + (double(band.end_opacity) - band.start_opacity) * t;
  return Argb(uint8_t(std::lround(alpha)), out[0], out[1], out[2]);
}

// Paints the rows of one band that fall inside the bitmap.
void PaintBand(Bitmap& face, const BandStyle& band, int top, int height) {
  // Band points are percentages of the band's height; with height 10, a point of 5 is 0.5, which
  // rounds to 0.
  const int y1 = top + int(RoundHalfEvenDiv((long long)height * band.start_point, 100));
  const int y2 = top + int(RoundHalfEvenDiv((long long)height * band.end_point, 100));
  // Rows outside the bitmap are skipped, such as row -1 of the upper band.
  const int first = std::max(top, 0), last = std::min(top + height, face.height);  // last exclusive
  for (int row = first; row < last; ++row) {
    double t;
    if (y1 == y2) {
      // When both points fall on one row, the change is a hard step: rows up to that row take the
      // start colour and later rows the end colour.
      t = row <= y1 ? 0.0 : 1.0;
    } else {
      t = std::clamp(double(row - y1) / double(y2 - y1), 0.0, 1.0);
    }
    const uint32_t colour = MixColour(band, t);
    std::fill_n(&face.At(0, row), size_t(face.width), colour);
  }
}

LookStyle MakeLook(int split, BandStyle upper, BandStyle lower) { return LookStyle{split, upper, lower}; }

}  // namespace

uint16_t ExpandGamma(uint8_t c) { return ExpansionTable()[c]; }

uint8_t CompressGamma(double m) {
  m = std::clamp(m, 0.0, 65535.0);
  return uint8_t(std::lround(255.0 * std::pow(m / 65535.0, 1.0 / kGamma)));
}

const LookStyle& UpdateButtonLook(ButtonLook look) {
  static const LookStyle normal = MakeLook(87, {0x2ECC71, 0x2ECC71, 255, 255, 100, 100},
                                          {0x41D382, 0x219A54, 255, 255, 5, 100});
  static const LookStyle hover = MakeLook(87, {0x49D685, 0x2ECC71, 255, 255, 0, 100},
                                         {0x41D382, 0x219A54, 255, 255, 0, 100});
  static const LookStyle clicked = MakeLook(10, {0x2ECC71, 0x58DA8F, 255, 200, 0, 80},
                                           {0x28B062, 0x249F58, 255, 255, 30, 50});
  switch (look) {
    case ButtonLook::kHover: return hover;
    case ButtonLook::kClicked: return clicked;
    case ButtonLook::kNormal: break;
  }
  return normal;
}

const LookStyle& SkipButtonLook(ButtonLook look) {
  static const LookStyle normal = MakeLook(87, {0x3498DB, 0x3498DB, 255, 255, 100, 100},
                                          {0x47A6E0, 0x2D8BC8, 255, 255, 5, 100});
  static const LookStyle hover = MakeLook(87, {0x4EA6E0, 0x3498DB, 255, 255, 0, 100},
                                         {0x47A6E0, 0x2D8BC8, 255, 255, 0, 100});
  static const LookStyle clicked = MakeLook(10, {0x2D8BC8, 0x2D8BC8, 255, 200, 0, 80},
                                           {0x2980B9, 0x2980B9, 255, 255, 30, 50});
  switch (look) {
    case ButtonLook::kHover: return hover;
    case ButtonLook::kClicked: return clicked;
    case ButtonLook::kNormal: break;
  }
  return normal;
}

Bitmap RenderButtonFace(const LookStyle& look, int width, int height) {
  // A zero or negative size gives an empty bitmap.
  if (width <= 0 || height <= 0) return Bitmap();
  Bitmap face(width, height, 0);
  // With height 30 and split 87, e is 26. The upper band covers rows -1 to 25 and the lower band
  // rows 25 to 29.
  const int e = int(RoundHalfEvenDiv((long long)height * look.split_percent, 100));
  // The bands overlap on row e − 1; the lower band is painted last and keeps it.
  PaintBand(face, look.upper, -1, e + 1);
  PaintBand(face, look.lower, e - 1, height - e + 1);
  return face;
}

Bitmap ToGreyTones(const Bitmap& face) {
  Bitmap grey = face;
  // Faces are made of solid rows, so consecutive pixels usually repeat; remember the last one.
  uint32_t last_in = 0, last_out = 0;
  bool have_last = false;
  for (uint32_t& p : grey.pixels) {
    // Fully transparent pixels are left as they are.
    if (AlphaOf(p) == 0) continue;
    if (!have_last || p != last_in) {
      // BT.601 luma weights are applied to the expanded channels, not to the raw bytes.
      const double luma = 0.299 * ExpandGamma(RedOf(p)) + 0.587 * ExpandGamma(GreenOf(p)) +
                          0.114 * ExpandGamma(BlueOf(p));
      const uint8_t y = CompressGamma(luma);
      last_in = p;
      last_out = Argb(AlphaOf(p), y, y, y);
      have_last = true;
    }
    p = last_out;
  }
  return grey;
}

}  // namespace tolvik
