// Faces of the gradient buttons: two vertical gradient bands mixed with colour correction,
// rendered into ARGB bitmaps, and the grey tones of the disabled look. The caption is not
// part of the face; the toolkit draws it over the face with the platform's fonts.
// Portable; plain functions over values, callable from any thread.
#pragma once

#include <cstdint>

#include "ui/toolkit/bitmap.h"

namespace tolvik {

enum class ButtonLook { kNormal, kHover, kClicked };

// One band of a face: a vertical linear gradient from `start_colour` at the row of
// `start_point` to `end_colour` at the row of `end_point`. Colours are 0xRRGGBB; points are
// percentages of the band's height and may lie outside the band.
struct BandStyle {
  uint32_t start_colour = 0;
  uint32_t end_colour = 0;
  uint8_t start_opacity = 255;
  uint8_t end_opacity = 255;
  int start_point = 0;
  int end_point = 100;
};

// A look: the upper band ends at `split_percent` of the height, the lower band fills the rest.
struct LookStyle {
  int split_percent = 50;
  BandStyle upper;
  BandStyle lower;
};

// The green family of the Update button and the blue family of the Skip button.
// Any thread; never fails.
const LookStyle& UpdateButtonLook(ButtonLook look);
const LookStyle& SkipButtonLook(ButtonLook look);

// Renders a face of width × height pixels. Rows are split at e = round-half-even(H·p/100):
// the upper band spans rows −1 … e−1, the lower band rows e−1 … H−1 and is painted last.
// A gradient point at y % of a band lies at row top + round-half-even(height·y/100). A row's
// colour mixes the band's start and end at t = (row − y1)/(y2 − y1) clamped to 0 … 1 (when
// both points share a row, rows up to it take the start, rows below the end); red, green
// and blue are mixed as E(c) = 65535·(c/255)^1.7 and turned back, opacity linearly.
// Any thread; a width or height of 0 or less gives an empty bitmap.
Bitmap RenderButtonFace(const LookStyle& look, int width, int height);

// The disabled look: every pixel that is not fully transparent gets in red, green and blue
// the BT.601 luma of its gamma-expanded components turned back by the inverse expansion;
// opacity is kept. Any thread; never fails.
Bitmap ToGreyTones(const Bitmap& face);

// The colour correction used above, exposed for the toolkit and for tests.
// ExpandGamma: round(65535·(c/255)^1.7). CompressGamma: round(255·(m/65535)^(1/1.7)),
// with m clamped to 0 … 65535. Any thread.
uint16_t ExpandGamma(uint8_t c);
uint8_t CompressGamma(double m);

}  // namespace tolvik
