/*
 * Checks the button-face renderer against colours computed independently. RenderButtonFace gives a
 * bitmap in which every row is one colour, split into an upper and a lower band whose colours run
 * between two gradient points. Expected colours come from the local Expand, Compress and Mix.
 * These blend each channel in a space expanded by a 1.7 power and the opacity in plain 0–255
 * steps, and RowIs compares a whole row at once. Further tests pin the half-to-even rounding of
 * the split and of the gradient points, empty sizes, ToGreyTones, and that ExpandGamma and
 * CompressGamma match the formula for every byte.
 */
#include "ui/button_face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvik {
namespace {

// Every row and point table below is written for this size, so rows run from 0 to 51.
constexpr int kWidth = 231, kHeight = 52;

// The colour correction, written out again here so the renderer is checked against the
// formula rather than against itself.
double Expand(int c) { return std::round(65535.0 * std::pow(c / 255.0, 1.7)); }
// Compress is the inverse of Expand on the line above: it takes the 1/1.7 power of a 0–65535 value
// and rounds back to a byte. Expand maps 0 to 0 and 255 to 65535.
int Compress(double m) { return int(std::round(255.0 * std::pow(m / 65535.0, 1.0 / 1.7))); }

// Reads red, green and blue from bits 23–16, 15–8 and 7–0 and ignores the top byte, so opacity
// comes only from alpha_from and alpha_to. Each channel is expanded, moved the fraction t from
// start to end, and compressed. At t = 0 this returns the start channels only because Expand and
// Compress round-trip every byte, which the last test checks.
uint32_t Mix(uint32_t from, uint32_t to, int alpha_from, int alpha_to, double t) {
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    // i = 0, 1 and 2 give shifts 16, 8 and 0, that is red, green and blue.
    const int shift = 16 - 8 * i;
    const double a = Expand(int((from >> shift) & 0xFF)), b = Expand(int((to >> shift) & 0xFF));
    rgb[i] = Compress(a + (b - a) * t);
  }
  // Opacity is blended without expansion and then rounded. A start of 255 with a difference of −55
  // at t = 1/5 gives 244, the F4 top byte of the clicked case further down.
  const int alpha = int(std::round(alpha_from + (alpha_to - alpha_from) * t));
  return (uint32_t(alpha) << 24) | (uint32_t(rgb[0]) << 16) | (uint32_t(rgb[1]) << 8) | uint32_t(rgb[2]);
}

// Eight upper-case hex digits with leading zeros, so failure messages show the full ARGB value.
// Sixteen bytes leave room for the terminator.
std::string Hex(uint32_t argb) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", argb);
  return buf;
}

// Every pixel of `row` is `colour`.
::testing::AssertionResult RowIs(const Bitmap& face, int row, uint32_t colour) {
  // Stops at the first differing pixel and reports its row, column, actual and expected colour.
  for (int x = 0; x < face.width; ++x)
    if (face.At(x, row) != colour)
      return ::testing::AssertionFailure() << "row " << row << " x " << x << ": " << Hex(face.At(x, row))
                                           << ", expected " << Hex(colour);
  return ::testing::AssertionSuccess();
}

// Rows of a 231 × 52 button: each band's visible rows and the rows of its gradient points.
TEST(ButtonFace, RowsOfEveryLookFollowTheBandsAndPoints) {
  // Points may lie outside the visible rows. t is the row's distance from from_row divided by the
  // distance to to_row, clamped to 0–1. Hover's upper band runs from −1 to 45, so row 0 gets t =
  // 1/46 and row 22 gets 23/46 = 1/2. The normal lower band runs from 44 to 52, so row 45 gets 1/8
  // and row 51 gets 7/8.
  struct Band {
    int first_row, last_row;  // visible rows
    int from_row, to_row;     // rows of the start and end point
  };
  struct Case {
    const char* name;
    const LookStyle& look;
    Band upper, lower;
  };
  // In the normal looks both upper-band points are 45, past the band's last row, so the upper band
  // is solid start colour. In the clicked looks the lower band's points 18 and 28 hold rows 4–18
  // at its start colour and rows 28–51 at its end colour.
  const Case cases[] = {
      {"Update normal", UpdateButtonLook(ButtonLook::kNormal), {0, 43, 45, 45}, {44, 51, 44, 52}},
      {"Update hover", UpdateButtonLook(ButtonLook::kHover), {0, 43, -1, 45}, {44, 51, 44, 52}},
      {"Update clicked", UpdateButtonLook(ButtonLook::kClicked), {0, 3, -1, 4}, {4, 51, 18, 28}},
      {"Skip normal", SkipButtonLook(ButtonLook::kNormal), {0, 43, 45, 45}, {44, 51, 44, 52}},
      {"Skip hover", SkipButtonLook(ButtonLook::kHover), {0, 43, -1, 45}, {44, 51, 44, 52}},
      {"Skip clicked", SkipButtonLook(ButtonLook::kClicked), {0, 3, -1, 4}, {4, 51, 18, 28}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bitmap face = RenderButtonFace(c.look, kWidth, kHeight);
    ASSERT_EQ(face.width, kWidth);
    ASSERT_EQ(face.height, kHeight);
    for (int row = 0; row < kHeight; ++row) {
      // Rows up to upper.last_row belong to the upper band. The lower band's first_row is only
      // checked on the next lines.
      const bool upper = row <= c.upper.last_row;
      const Band& band = upper ? c.upper : c.lower;
      const BandStyle& style = upper ? c.look.upper : c.look.lower;
      // Checks the table itself: a lower band that begins after upper.last_row + 1 fails here.
      ASSERT_GE(row, band.first_row);
      double t;
      // With equal points there is a hard step: rows up to and including the point take the start
      // colour, later rows the end colour.
      if (band.from_row == band.to_row) {
        t = row <= band.from_row ? 0 : 1;
      } else {
        t = std::clamp(double(row - band.from_row) / (band.to_row - band.from_row), 0.0, 1.0);
      }
      // Colours and opacities are taken from the look itself, so the table fixes only rows and
      // points.
      EXPECT_TRUE(RowIs(face, row, Mix(style.start_colour, style.end_colour, style.start_opacity, style.end_opacity, t)));
    }
  }
}

// The expected results are fixed values worked out by hand, independent of Mix, so a mistake
// shared by Mix and the renderer still shows. Each name gives the t its row was computed with.
TEST(ButtonFace, ColoursWorkedOutByHand) {
  struct Case {
    const char* name;
    const LookStyle& look;
    int row;
    uint32_t colour;
  };
  const Case cases[] = {
      {"Update normal, solid upper band, top", UpdateButtonLook(ButtonLook::kNormal), 0, 0xFF2ECC71},
      {"Update normal, solid upper band, bottom", UpdateButtonLook(ButtonLook::kNormal), 43, 0xFF2ECC71},
      {"Update normal, lower band start", UpdateButtonLook(ButtonLook::kNormal), 44, 0xFF41D382},
      {"Update normal, lower band t = 1/8", UpdateButtonLook(ButtonLook::kNormal), 45, 0xFF3ECC7D},
      {"Update normal, lower band t = 7/8", UpdateButtonLook(ButtonLook::kNormal), 51, 0xFF26A25B},
      {"Skip normal, solid upper band", SkipButtonLook(ButtonLook::kNormal), 20, 0xFF3498DB},
      {"Skip normal, lower band start", SkipButtonLook(ButtonLook::kNormal), 44, 0xFF47A6E0},
      {"Skip normal, lower band t = 7/8", SkipButtonLook(ButtonLook::kNormal), 51, 0xFF318FCB},
      {"Update hover, t = 1/46", UpdateButtonLook(ButtonLook::kHover), 0, 0xFF48D685},
      {"Update hover, t = 1/2", UpdateButtonLook(ButtonLook::kHover), 22, 0xFF3DD17B},
      {"Update clicked, opacity 255 - 55/5", UpdateButtonLook(ButtonLook::kClicked), 0, 0xF438CF77},
      {"Update clicked, opacity at the end point", UpdateButtonLook(ButtonLook::kClicked), 3, 0xD351D789},
      {"Update clicked, lower band before its start point", UpdateButtonLook(ButtonLook::kClicked), 4,
       0xFF28B062},
      {"Update clicked, lower band t = 1/2", UpdateButtonLook(ButtonLook::kClicked), 23, 0xFF26A85D},
      {"Update clicked, lower band past its end point", UpdateButtonLook(ButtonLook::kClicked), 51, 0xFF249F58},
      {"Skip clicked, translucent upper band", SkipButtonLook(ButtonLook::kClicked), 1, 0xE92D8BC8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(RowIs(RenderButtonFace(c.look, kWidth, kHeight), c.row, c.colour));
  }
}

TEST(ButtonFace, HalvesRoundToTheEvenRow) {
  // Distinct solid bands show where the split falls.
  const BandStyle black{0x000000, 0x000000, 255, 255, 0, 100};
  const BandStyle white{0xFFFFFF, 0xFFFFFF, 255, 255, 0, 100};
  // The split is a percentage of the height, rounded half to even, and its rows go to the upper
  // band. Only the split can show here, because both bands are a single colour. 52 rows at 87 %
  // give 45.24 → 45 and 44 upper rows, the rows 0–43 of the first test. 50 rows at 85 % give 42.5
  // → 42, not 43.
  struct Case {
    int height, split;
    int upper_rows;  // e − 1
  };
  const Case cases[] = {
      {50, 87, 43},  // 43.5 → 44
      {50, 85, 41},  // 42.5 → 42
      {52, 87, 44},  // 45.24 → 45
      {52, 10, 4},   // 5.2 → 5
      {10, 15, 1},   // 1.5 → 2
      {10, 25, 1},   // 2.5 → 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("height " + std::to_string(c.height) + ", split " + std::to_string(c.split));
    const Bitmap face = RenderButtonFace(LookStyle{c.split, black, white}, 3, c.height);
    // Counts the leading opaque black rows at the middle column, never past the height. Every row
    // after them must be all white.
    int upper = 0;
    while (upper < c.height && face.At(1, upper) == 0xFF000000) ++upper;
    EXPECT_EQ(upper, c.upper_rows);
    for (int row = upper; row < c.height; ++row) EXPECT_TRUE(RowIs(face, row, 0xFFFFFFFF));
  }

  // Points at 25 % and 75 % of a band of 46 rows from row −1: 11.5 → 12 and 34.5 → 34,
  // so the gradient runs from row 11 to row 33.
  const LookStyle points{87, BandStyle{0x000000, 0xFFFFFF, 255, 255, 25, 75}, white};
  // Checks one row on each side of each point: row 11 is still pure start colour and row 12 is
  // not, while row 33 is pure end colour and row 32 is not.
  const Bitmap face = RenderButtonFace(points, 2, 52);
  EXPECT_TRUE(RowIs(face, 11, 0xFF000000));
  EXPECT_FALSE(RowIs(face, 12, 0xFF000000));
  EXPECT_TRUE(RowIs(face, 33, 0xFFFFFFFF));
  EXPECT_FALSE(RowIs(face, 32, 0xFFFFFFFF));
}

// A zero or negative width or height yields no pixels rather than a failure.
TEST(ButtonFace, EmptySizeGivesEmptyBitmap) {
  for (auto [w, h] : {std::pair{0, 52}, std::pair{231, 0}, std::pair{-4, 10}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    EXPECT_TRUE(RenderButtonFace(UpdateButtonLook(ButtonLook::kNormal), w, h).pixels.empty());
  }
}

// Red, green and blue are expanded, weighted 0.299, 0.587 and 0.114, and the sum is compressed
// into all three channels, with the opacity byte copied. The weights sum to 1, so a pixel with
// three equal channels maps to itself.
TEST(ButtonFace, GreyTonesUseLumaOfExpandedColours) {
  struct Case {
    uint32_t in, out;
  };
  const Case cases[] = {
      {0xFF2ECC71, 0xFF9F9F9F},  // worked out by hand from the expansion and BT.601 weights
      {0xFF3498DB, 0xFF8A8A8A},
      {0xFFFF0000, 0xFF7D7D7D},
      {0xF438CF77, 0xF4A3A3A3},  // opacity kept
      {0xFFFFFFFF, 0xFFFFFFFF},
      {0xFF000000, 0xFF000000},
      {0xFF808080, 0xFF808080},  // a grey stays itself
      {0x00123456, 0x00123456},  // fully transparent pixels are left alone
  };
  // All inputs share one row, so a single ToGreyTones call covers every case.
  Bitmap in(int(std::size(cases)), 1);
  for (size_t i = 0; i < std::size(cases); ++i) in.pixels[i] = cases[i].in;
  const Bitmap out = ToGreyTones(in);
  ASSERT_EQ(out.width, in.width);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(Hex(cases[i].in));
    EXPECT_EQ(Hex(out.pixels[i]), Hex(cases[i].out));
  }
}

// Takes the expected grey from column 0, which works only because each row is one colour. The
// clicked look has translucent rows, so the opacity byte is carried through too.
TEST(ButtonFace, GreyFaceKeepsItsRows) {
  const Bitmap face = RenderButtonFace(UpdateButtonLook(ButtonLook::kClicked), kWidth, kHeight);
  const Bitmap grey = ToGreyTones(face);
  for (int row = 0; row < kHeight; ++row) {
    const uint32_t c = face.At(0, row);
    const double luma = 0.299 * Expand(RedOf(c)) + 0.587 * Expand(GreenOf(c)) + 0.114 * Expand(BlueOf(c));
    const uint32_t y = uint32_t(Compress(luma));
    EXPECT_TRUE(RowIs(grey, row, (c & 0xFF000000u) | (y << 16) | (y << 8) | y));
  }
}

TEST(ButtonFace, ExpansionRoundTripsEveryChannelValue) {
  // Solid bands rely on it: a mix at t = 0 must give the start colour back exactly.
  for (int c = 0; c < 256; ++c) {
    // The library's expansion must equal the rounded reference for all 256 byte values.
    EXPECT_EQ(ExpandGamma(uint8_t(c)), uint16_t(Expand(c))) << c;
    EXPECT_EQ(CompressGamma(ExpandGamma(uint8_t(c))), c) << c;
  }
}

}  // namespace
}  // namespace tolvik
