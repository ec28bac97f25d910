/*
 * Tests for TBGRAAnimatedGif's decoder and player, fed GIFs built at test time with gif_writer.
 * Decoding tests compare the composed first picture with pixels worked out independently from each
 * frame's description, and check delays in force, error messages, truncated files, corrupt LZW
 * data, randomly damaged bytes, size limits, loading by path and the Checked constructor. Player
 * tests drive Draw with synthetic steady_clock time points, so no test waits; CurrentFrame is
 * compared with the frame ExpectedFrame derives from the delays alone. Further cases cover
 * composition under disposal and transparency, clipping to the canvas, and images with no frames.
 */
#include "ui/animated_gif.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/gif_writer.h"
#include "support/temp_dir.h"
#include "ui/toolkit/bitmap.h"

namespace tolvik {
namespace {

namespace gw = gif_writer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// RGB colours without alpha; Opaque adds the alpha byte the decoder's pixels carry.
constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF;
// Every target starts in this colour, so any pixel still equal to it was left untouched by Draw.
constexpr uint32_t kFace = 0xFFF0F0F0;  // window face colour under the animation

// Time points counted from the clock's zero epoch, so a test sets each draw's moment exactly.
Clock::time_point At(long long ms) { return Clock::time_point{} + milliseconds(ms); }
// Composed pixels are 0xAARRGGBB with full alpha; a fully transparent composed pixel is 0.
uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// A round trip through the writer and FromBytes, with no file on disk.
TBGRAAnimatedGif Decode(const gw::Image& image) { return TBGRAAnimatedGif::FromBytes(gw::Encode(image)); }

// The default table maps indices 0–3 to red, green, blue, white; passing {} gives a screen with no
// global table.
gw::Image Screen(int width, int height, std::vector<uint32_t> palette = {kRed, kGreen, kBlue, kWhite}) {
  gw::Image image;
  image.width = width;
  image.height = height;
  image.global_palette = std::move(palette);
  return image;
}

// The picture frame `f` alone leaves on a transparent logical screen, worked out here
// from the frame's description rather than by the decoder.
Bitmap ExpectedFirstFrame(const gw::Image& image, const gw::Frame& f) {
  // Starts all zero, i.e. fully transparent.
  Bitmap out(image.width, image.height, 0);
  // A non-empty local table takes precedence over the global one.
  const auto& palette = f.local_palette.empty() ? image.global_palette : f.local_palette;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int sx = f.left + x, sy = f.top + y;
      // Pixels past the screen's right or bottom edge are dropped, matching a decoder that crops
      // frames to the screen.
      if (sx >= image.width || sy >= image.height) continue;
      // Indices are row-major in the frame's own coordinates.
      const int index = f.indices[size_t(y) * size_t(f.width) + size_t(x)];
      // Transparent pixels and indices past the table both stay transparent (0).
      if (index == f.transparent_index || size_t(index) >= palette.size()) continue;
      out.At(sx, sy) = Opaque(palette[size_t(index)]);
    }
  return out;
}

// The composed picture after the first draw.
Bitmap FirstPicture(TBGRAAnimatedGif& gif) {
  // A 1 × 1 target is enough: the result is read from ComposedPicture, which spans the whole
  // logical screen.
  Bitmap target(1, 1, kFace);
  Canvas canvas(target);
  // The first draw at time 0 shows frame 0.
  gif.Draw(canvas, 0, 0, At(0));
  return gif.ComposedPicture();
}

gw::Frame Pattern(int left, int top, int width, int height, int colours, unsigned seed) {
  gw::Frame f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  // Seeded, so each case's pixels are the same on every run; each index lies in [0, colours).
  std::mt19937 rng(seed);
  for (int i = 0; i < width * height; ++i) f.indices.push_back(uint8_t(rng() % unsigned(colours)));
  return f;
}

std::vector<uint32_t> Greys(int n) {
  std::vector<uint32_t> palette;
  // Grey i is i × 0x010101, e.g. 5 gives 0x050505.
  for (int i = 0; i < n; ++i) palette.push_back(uint32_t(i) * 0x010101u);
  return palette;
}

TEST(AnimatedGifDecode, FramePixelsMatchTheirDescription) {
  struct Case {
    const char* name;
    gw::Image image;
  };
  std::vector<Case> cases;
  {
    gw::Image image = Screen(4, 3);
    image.frames.push_back(Pattern(0, 0, 4, 3, 4, 1));
    cases.push_back({"global table", image});
  }
  {
    gw::Image image = Screen(4, 3);
    gw::Frame f = Pattern(0, 0, 4, 3, 2, 2);
    f.local_palette = {0x123456, 0xABCDEF};
    image.frames.push_back(f);
    cases.push_back({"local table overrides the global one", image});
  }
  {
    gw::Image image = Screen(4, 3, {});
    gw::Frame f = Pattern(0, 0, 4, 3, 8, 3);
    f.local_palette = Greys(8);
    image.frames.push_back(f);
    cases.push_back({"local table without a global one", image});
  }
  {
    gw::Image image = Screen(5, 19, Greys(16));
    gw::Frame f = Pattern(0, 0, 5, 19, 16, 4);
    f.interlaced = true;  // 19 rows touch all four passes with uneven ends
    image.frames.push_back(f);
    cases.push_back({"interlaced", image});
  }
  {
    gw::Image image = Screen(6, 5);
    // GIF87a and no graphic control extension: the frame has no extension blocks at all.
    image.gif89a = false;
    gw::Frame f = Pattern(0, 0, 6, 5, 4, 5);
    f.graphic_control = false;
    image.frames.push_back(f);
    cases.push_back({"GIF87a without extensions", image});
  }
  {
    gw::Image image = Screen(8, 6);
    // Covers columns 3–4 and rows 2–4 of the 8 × 6 screen; everything else must stay transparent.
    image.frames.push_back(Pattern(3, 2, 2, 3, 4, 6));
    cases.push_back({"frame inside the screen, the rest transparent", image});
  }
  {
    gw::Image image = Screen(8, 6);
    // Reaches to column 12 and row 11 of an 8 × 6 screen, so only its 3 × 2 top-left corner is
    // visible, and that through interlaced rows.
    gw::Frame f = Pattern(5, 4, 7, 7, 4, 7);
    f.interlaced = true;
    image.frames.push_back(f);
    cases.push_back({"frame cut off by the screen", image});
  }
  {
    gw::Image image = Screen(5, 4);
    gw::Frame f = Pattern(0, 0, 5, 4, 4, 8);
    f.transparent_index = 2;
    image.frames.push_back(f);
    cases.push_back({"transparent colour", image});
  }
  {
    gw::Image image = Screen(3, 2, {kRed, kGreen, kBlue});  // table of 4, index 3 is unset
    // Four-colour indices against a three-entry table: pixels with index 3 must stay transparent.
    gw::Frame f = Pattern(0, 0, 3, 2, 4, 9);
    image.frames.push_back(f);
    cases.push_back({"indices beyond the table", image});
  }
  {
    // 150 × 150 random pixels of 256 colours fill the 4096-entry table several times:
    // code widths up to 12 bits and clear codes in the middle of the data.
    gw::Image image = Screen(150, 150, Greys(256));
    // A comment block and a loop extension must be skipped without changing the frame.
    image.comment = "made by the test";
    image.loop_extension = true;
    image.frames.push_back(Pattern(0, 0, 150, 150, 256, 10));
    cases.push_back({"full LZW table", image});
  }
  {
    // Long runs of one colour make long strings and the KwKwK case.
    gw::Image image = Screen(200, 30);
    gw::Frame f = gw::SolidFrame(0, 0, 200, 30, 1);
    // Every 97th pixel becomes index 2, breaking the run of 1s at irregular points in the rows.
    for (size_t i = 0; i < f.indices.size(); i += 97) f.indices[i] = 2;
    image.frames.push_back(f);
    cases.push_back({"long runs", image});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBGRAAnimatedGif gif = Decode(c.image);
    ASSERT_EQ(gif.FrameCount(), 1);
    EXPECT_EQ(gif.Width(), c.image.width);
    EXPECT_EQ(gif.Height(), c.image.height);
    EXPECT_EQ(FirstPicture(gif), ExpectedFirstFrame(c.image, c.image.frames[0]));
  }
}

TEST(AnimatedGifDecode, DelayIsTheOneInForce) {
  struct Case {
    bool graphic_control;
    int delay_cs;
    int expected_ms;
  };
  const Case cases[] = {
      {false, 0, 100},  // before any graphic control extension
      {true, 0, 100},   // 0 keeps the delay in force, still the initial one
      {true, 5, 50},
      {true, 0, 50},    // as long as the frame before it
      {false, 0, 50},   // no extension: the delay in force
      {true, 20, 200},
      {true, 1, 10},
  };
  // All cases' frames go into one image in order, so each frame's expected delay depends on the
  // frames before it.
  gw::Image image = Screen(2, 2);
  for (const Case& c : cases) {
    gw::Frame f = gw::SolidFrame(0, 0, 2, 2, 0);
    f.graphic_control = c.graphic_control;
    f.delay_cs = c.delay_cs;
    image.frames.push_back(f);
  }
  const TBGRAAnimatedGif gif = Decode(image);
  ASSERT_EQ(gif.FrameCount(), int(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    // Delays are given in hundredths of a second and read back in ms, e.g. 20 cs → 200 ms.
    EXPECT_EQ(gif.FrameDelayMs(int(i)), cases[i].expected_ms);
  }
}

TEST(AnimatedGifDecode, BadFilesRaiseTheirMessage) {
  gw::Image valid = Screen(2, 2);
  valid.frames.push_back(gw::SolidFrame(0, 0, 2, 2, 1));
  const std::string good = gw::Encode(valid);
  // 6 bytes of signature, 7 of logical screen descriptor and a global table of four 3-byte
  // colours: everything before the first block.
  std::string header_only = good.substr(0, 6 + 7 + 4 * 3);  // signature, screen, table

  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", "", "TBGRAAnimatedGif: invalid header"},
      {"two bytes", "GI", "TBGRAAnimatedGif: invalid header"},
      {"PNG signature", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "TBGRAAnimatedGif: invalid header"},
      {"lower-case signature", "gif89a" + good.substr(6), "TBGRAAnimatedGif: invalid header"},
      {"zero byte where a block begins", header_only + std::string(1, '\0'),
       "TBGRAAnimatedGif: unexpected block type"},
      {"garbage after a good frame", good.substr(0, good.size() - 1) + "\x99",
       "TBGRAAnimatedGif: unexpected block type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TBGRAAnimatedGif::FromBytes(c.bytes);
      // Reached only if FromBytes returned instead of throwing.
      ADD_FAILURE() << "no error raised";
    } catch (const EInvalidGraphic& e) {
      // Only EInvalidGraphic is caught; any other exception escapes and fails the test.
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(AnimatedGifDecode, TruncatedFileKeepsTheFramesReadSoFar) {
  gw::Image image = Screen(3, 3);
  for (uint8_t i = 0; i < 3; ++i) image.frames.push_back(gw::SolidFrame(0, 0, 3, 3, i));
  // With no trailer, the encoding ends right after the third frame; `complete` adds the trailer
  // byte back.
  image.trailer = false;
  // Offsets where each frame ends, from encoding the first frames only.
  std::vector<size_t> end_of;
  // end_of[n] is the size of the file holding only the first n frames: end_of[0] is where the
  // first block starts and end_of[k] where frame k−1 ends.
  for (size_t n = 0; n <= 3; ++n) {
    gw::Image prefix = image;
    prefix.frames.resize(n);
    end_of.push_back(gw::Encode(prefix).size());
  }
  const std::string whole = gw::Encode(image);

  struct Case {
    const char* name;
    size_t size;
    int frames;
  };
  const Case cases[] = {
      {"signature only", 3, 0},
      {"inside the screen descriptor", 8, 0},
      {"inside the global table", 15, 0},
      {"before the first block", end_of[0], 0},
      {"inside the first frame's extension", end_of[0] + 3, 0},
      {"inside the first frame's data", end_of[1] - 3, 0},
      {"just before the first frame's terminator", end_of[1] - 1, 0},
      {"after the first frame", end_of[1], 1},
      {"inside the third frame's descriptor", end_of[2] + 12, 2},
      {"no trailer", end_of[3], 3},
      {"with trailer", whole.size() + 1, 3},
  };
  // 0x3B is the GIF trailer; the last case cuts at the full length, so it keeps the trailer.
  const std::string complete = whole + "\x3B";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file cut off anywhere inside a frame keeps only the frames completed before it, and raises
    // no error.
    TBGRAAnimatedGif gif = TBGRAAnimatedGif::FromBytes(complete.substr(0, c.size));
    EXPECT_EQ(gif.FrameCount(), c.frames);
    Bitmap target(3, 3, kFace);
    Canvas canvas(target);
    // Two draws; the check below ties the shown pixel to whichever frame is current, so it holds
    // whatever the delays are.
    gif.Draw(canvas, 0, 0, At(0));
    gif.Draw(canvas, 0, 0, At(250));
    if (c.frames > 0) {
      // Frame i is solid with index i, so the pixel must have the colour of the current frame's
      // index.
      EXPECT_EQ(target.At(1, 1), Opaque(image.global_palette[size_t(gif.CurrentFrame())]));
    }
  }
}

// Packs LZW codes of the given widths, least significant bit first.
std::string PackCodes(std::initializer_list<std::pair<int, int>> codes) {
  // Bits accumulate in `acc`, lowest first, and leave a byte at a time; e.g. {4,3},{1,3} gives acc
  // = 4 | 1<<3 = 12 with 6 bits pending, which the final flush writes as one byte.
  std::string out;
  uint32_t acc = 0;
  int count = 0;
  for (auto [code, width] : codes) {
    acc |= uint32_t(code) << count;
    count += width;
    while (count >= 8) {
      out.push_back(char(acc & 0xFF));
      acc >>= 8;
      count -= 8;
    }
  }
  if (count > 0) out.push_back(char(acc & 0xFF));
  return out;
}

TEST(AnimatedGifDecode, CorruptLzwEndsTheFramesPixels) {
  // Minimum code size 2: clear 4, end 5, first free code 6, 3-bit codes at first.
  struct Case {
    const char* name;
    int min_code_size;
    std::string data;
    // Pixels are row-major over the 4 × 2 frame; everything after them must stay transparent.
    std::vector<int> decoded;  // leading pixels expected before decoding stops
  };
  const Case cases[] = {
      {"code beyond the next free one", 2, PackCodes({{4, 3}, {1, 3}, {7, 3}}), {1}},
      {"non-literal after a clear", 2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {4, 3}, {6, 3}}), {1, 2}},
      // Codes 6 and 7 arrive just as they are defined; then the width is 4 bits and 15
      // lies beyond the table.
      {"just-defined codes, then one beyond", 2, PackCodes({{4, 3}, {1, 3}, {6, 3}, {7, 3}, {15, 4}}),
       {1, 1, 1, 1, 1, 1}},
      {"end code", 2, PackCodes({{4, 3}, {2, 3}, {5, 3}, {1, 3}}), {2}},
      {"no data", 2, "", {}},
      {"data ends inside a code", 2, PackCodes({{4, 3}, {1, 3}, {2, 3}}).substr(0, 1), {1}},
      {"minimum code size 0", 0, std::string(20, '\x55'), {}},
      {"minimum code size 9", 9, std::string(20, '\x55'), {}},
      {"minimum code size 200", 200, std::string(20, '\x55'), {}},
      {"all ones", 2, std::string(50, '\xFF'), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw::Image image = Screen(4, 2);
    gw::Frame f = gw::SolidFrame(0, 0, 4, 2, 0);
    f.min_code_size = c.min_code_size;
    f.raw_lzw = c.data;
    image.frames.push_back(f);
    // A second, valid frame: the corrupt data of the first must not stop the block structure from
    // being read.
    image.frames.push_back(gw::SolidFrame(0, 0, 1, 1, 3));  // decoding goes on after it
    TBGRAAnimatedGif gif = Decode(image);
    ASSERT_EQ(gif.FrameCount(), 2);
    const Bitmap picture = FirstPicture(gif);
    for (int i = 0; i < 8; ++i) {
      const uint32_t expected =
          size_t(i) < c.decoded.size() ? Opaque(image.global_palette[size_t(c.decoded[size_t(i)])]) : 0u;
      EXPECT_EQ(picture.At(i % 4, i / 4), expected) << "pixel " << i;
    }
  }
}

TEST(AnimatedGifDecode, RandomDataNeverBreaksTheDecoder) {
  gw::Image image = Screen(16, 16);
  image.frames.push_back(Pattern(0, 0, 16, 16, 4, 11));
  image.frames.push_back(Pattern(4, 4, 8, 8, 4, 12));
  const std::string good = gw::Encode(image);
  std::mt19937 rng(42);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    const int flips = 1 + int(rng() % 8);
    // The 6-byte signature is never touched, so the only error allowed is a block type the decoder
    // does not expect; the resize below likewise keeps at least those 6 bytes.
    for (int i = 0; i < flips; ++i) bytes[6 + rng() % (bytes.size() - 6)] = char(rng());
    if (round % 3 == 0) bytes.resize(6 + rng() % (bytes.size() - 6));
    try {
      TBGRAAnimatedGif gif = TBGRAAnimatedGif::FromBytes(bytes);
      Bitmap target(20, 20, kFace);
      Canvas canvas(target);
      // Draws at a negative x offset and times up to 2800 ms, so damaged frames are also composed,
      // wrapped and clipped.
      for (int t = 0; t < 5; ++t) gif.Draw(canvas, -2, 3, At(t * 700));
      ASSERT_LE(gif.Width(), TBGRAAnimatedGif::kMaxDimension);
    } catch (const EInvalidGraphic& e) {
      ASSERT_EQ(e.Message(), "TBGRAAnimatedGif: unexpected block type");
    }
  }
}

TEST(AnimatedGifDecode, OversizedPicturesAreNotDecoded) {
  // Clear, a single pixel of index 1, then the end code: the smallest valid frame data.
  const std::string tiny_lzw = PackCodes({{4, 3}, {1, 3}, {5, 3}});
  {
    SCOPED_TRACE("logical screen too wide");
    gw::Image image = Screen(TBGRAAnimatedGif::kMaxDimension + 1, 10);
    image.frames.push_back(gw::SolidFrame(0, 0, 2, 2, 1));
    // A screen one pixel wider than allowed yields no frames and a width of 0.
    const TBGRAAnimatedGif gif = Decode(image);
    EXPECT_EQ(gif.FrameCount(), 0);
    EXPECT_EQ(gif.Width(), 0);
  }
  {
    SCOPED_TRACE("frame too high ends decoding");
    gw::Image image = Screen(10, 10);
    image.frames.push_back(gw::SolidFrame(0, 0, 2, 2, 1));
    gw::Frame big;
    big.width = 1;
    big.height = TBGRAAnimatedGif::kMaxDimension + 1;
    big.raw_lzw = tiny_lzw;
    image.frames.push_back(big);
    image.frames.push_back(gw::SolidFrame(0, 0, 2, 2, 2));
    // Decoding stops at the too-high frame, so the valid frame after it is not read either: one
    // frame remains.
    EXPECT_EQ(Decode(image).FrameCount(), 1);
  }
  {
    SCOPED_TRACE("decoded pixels of all frames are bounded");
    gw::Image image = Screen(10, 10);
    const int side = TBGRAAnimatedGif::kMaxDimension;
    // The number of full-size frames the total pixel budget holds; two more are offered, and only
    // `fit` may be kept.
    const long long fit = TBGRAAnimatedGif::kMaxTotalPixels / (long long)side / side;
    for (long long i = 0; i < fit + 2; ++i) {
      gw::Frame f;
      f.width = f.height = side;
      f.raw_lzw = tiny_lzw;
      image.frames.push_back(f);
    }
    const TBGRAAnimatedGif gif = Decode(image);
    EXPECT_EQ(gif.FrameCount(), fit);
    EXPECT_EQ(gif.Width(), 10);  // frames are kept cropped to the screen
  }
}

TEST(AnimatedGifDecode, ReadsFileByPathAndReportsMissingOne) {
  test::TempDir dir;
  gw::Image image = Screen(3, 2);
  image.frames.push_back(gw::SolidFrame(0, 0, 3, 2, 2));
  image.frames.push_back(gw::SolidFrame(0, 0, 3, 2, 1));
  const std::string path = dir.File("load.gif");
  test::WriteAll(path, gw::Encode(image));
  // Loads from a file path rather than from bytes.
  const TBGRAAnimatedGif gif(path);
  EXPECT_EQ(gif.FrameCount(), 2);
  EXPECT_EQ(gif.Width(), 3);

  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"missing file", "images/load.gif"},
      {"missing folder", dir.File("nowhere/load.gif")},
      {"a folder", dir.Path().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      TBGRAAnimatedGif missing(c.path);
      ADD_FAILURE() << "no error raised";
    } catch (const EFOpenError& e) {
      // The message quotes the path exactly as it was passed.
      EXPECT_EQ(e.Message(), "Unable to open file \"" + c.path + "\"");
    }
  }

  // The file now exists but holds a PNG signature, so the error is EInvalidGraphic, not
  // EFOpenError.
  test::WriteAll(path, "\x89PNG\r\n\x1a\n");
  try {
    TBGRAAnimatedGif png(path);
    ADD_FAILURE() << "no error raised";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "TBGRAAnimatedGif: invalid header");
  }
}

// A Checked image must fail where decoding fails, with the same error, and once drawn be
// the image decoding makes: the start-up check relies on both.
TEST(AnimatedGifDecode, CheckedFailsAsDecodingDoesAndDrawsTheSame) {
  test::TempDir dir;
  gw::Image image = Screen(4, 3);
  image.frames.push_back(gw::SolidFrame(0, 0, 4, 3, 1));
  image.frames.push_back(gw::SolidFrame(1, 1, 2, 2, 2));
  // Disposal 3 on the middle frame makes the comparison below depend on composition, not only on
  // the frames' pixels.
  image.frames.back().disposal = 3;
  image.frames.push_back(gw::SolidFrame(0, 0, 3, 3, 0));
  const std::string good = gw::Encode(image);
  gw::Image wide = Screen(TBGRAAnimatedGif::kMaxDimension + 1, 1);
  wide.frames.push_back(gw::SolidFrame(0, 0, 1, 1, 1));
  const std::string too_wide = gw::Encode(wide);

  struct Case {
    const char* name;
    std::string bytes;
    const char* error;  // null: none
  };
  const Case cases[] = {
      {"valid", good, nullptr},
      {"not a GIF", "not a GIF", "TBGRAAnimatedGif: invalid header"},
      {"empty file", "", "TBGRAAnimatedGif: invalid header"},
      {"garbage after the last frame", good.substr(0, good.size() - 1) + "X", "TBGRAAnimatedGif: unexpected block type"},
      {"cut off inside the second frame's data", good.substr(0, good.size() - 12), nullptr},
      // Decoding stops at the screen's size, before the garbage.
      {"screen too wide, then garbage", too_wide.substr(0, too_wide.size() - 1) + "X", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("load.gif");
    test::WriteAll(path, c.bytes);
    std::string decoded_error = "none", checked_error = "none";
    std::unique_ptr<TBGRAAnimatedGif> decoded, checked;
    // Each path is tried separately, and a path that throws leaves its pointer null.
    try {
      decoded = std::make_unique<TBGRAAnimatedGif>(path);
    } catch (const EInvalidGraphic& e) {
      decoded_error = e.Message();
    }
    try {
      checked = std::make_unique<TBGRAAnimatedGif>(TBGRAAnimatedGif::Checked(path));
    } catch (const EInvalidGraphic& e) {
      checked_error = e.Message();
    }
    EXPECT_EQ(decoded_error, c.error ? c.error : "none");
    // Checked must fail exactly when the path constructor fails, with the same message.
    EXPECT_EQ(checked_error, decoded_error);
    if (!decoded || !checked) continue;
    // The file may change once checked: what was read is what is drawn.
    test::WriteAll(path, "not a GIF");
    // A target larger than the image, drawn at x = 1, so both compare placement as well as pixels.
    Bitmap a(5, 4, kFace), b(5, 4, kFace);
    Canvas ca(a), cb(b);
    for (long long ms : {0, 150, 250, 420}) {
      decoded->Draw(ca, 1, 0, At(ms));
      checked->Draw(cb, 1, 0, At(ms));
      EXPECT_EQ(b, a) << "at " << ms << " ms";
      EXPECT_EQ(checked->CurrentFrame(), decoded->CurrentFrame());
    }
    EXPECT_EQ(checked->FrameCount(), decoded->FrameCount());
  }
  try {
    // A missing file raises EFOpenError from Checked as it does from the path constructor.
    TBGRAAnimatedGif::Checked(dir.File("nowhere.gif"));
    ADD_FAILURE() << "no error raised";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Unable to open file \"" + dir.File("nowhere.gif") + "\"");
  }
}

// ---- Player ---------------------------------------------------------------------------

// The frame due `t` ms after the first draw, worked out from the delays alone: frame k is
// shown for t in (S_k, S_k+1], where S_k is the sum of the delays before it, and the whole
// sequence repeats.
int ExpectedFrame(long long t, const std::vector<int>& delays) {
  // Example with delays {100, 300, 50, 200}: the cycle is 650; t = 400 leaves r = 300 after frame
  // 0, which is ≤ 300, so frame 1; t = 401 gives frame 2, and t = 651 wraps to r = 1, frame 0.
  long long cycle = 0;
  for (int d : delays) cycle += d;
  if (t <= 0) return 0;
  long long r = (t - 1) % cycle + 1;
  for (size_t k = 0; k < delays.size(); ++k) {
    if (r <= delays[k]) return int(k);
    r -= delays[k];
  }
  return -1;
}

gw::Image SolidFrames(const std::vector<int>& delays_cs) {
  std::vector<uint32_t> palette;
  // A distinct colour per frame: frame 0 gets 0x100040, frame 1 0x200040.
  for (size_t i = 0; i < delays_cs.size(); ++i) palette.push_back(0x100000u * uint32_t(i + 1) + 0x40);
  gw::Image image = Screen(2, 2, palette);
  for (size_t i = 0; i < delays_cs.size(); ++i) {
    gw::Frame f = gw::SolidFrame(0, 0, 2, 2, uint8_t(i));
    f.delay_cs = delays_cs[i];
    image.frames.push_back(f);
  }
  return image;
}

TEST(AnimatedGifPlayer, TenFramesOfHundredMsPlayAtTenPerSecondAndLoop) {
  const gw::Image image = SolidFrames(std::vector<int>(10, 10));
  TBGRAAnimatedGif gif = Decode(image);
  Bitmap target(2, 2, kFace);
  Canvas canvas(target);
  // No frame is current before the first draw.
  EXPECT_EQ(gif.CurrentFrame(), -1);
  int changes = 0, previous = -1, loops = 0;
  for (long long t = 0; t <= 3000; t += 10) {  // redrawn every 10 ms for three seconds
    gif.Draw(canvas, 0, 0, At(t));
    const int frame = gif.CurrentFrame();
    // 10 cs per frame means 100 ms each in the expected timeline.
    ASSERT_EQ(frame, ExpectedFrame(t, std::vector<int>(10, 100))) << "at " << t << " ms";
    ASSERT_EQ(target.At(1, 1), Opaque(image.global_palette[size_t(frame)])) << "at " << t << " ms";
    if (frame != previous && previous >= 0) ++changes;
    // The wrap from frame 9 to frame 0 happens after 1000 and 2000 ms, hence two loops.
    if (frame == 0 && previous == 9) ++loops;
    previous = frame;
  }
  EXPECT_EQ(changes, 29);  // 10 per second; the 30th change falls at 3001 ms
  EXPECT_EQ(loops, 2);
}

TEST(AnimatedGifPlayer, FrameFollowsTheClockNotTheNumberOfDraws) {
  const std::vector<int> delays_cs = {10, 30, 5, 20};
  const std::vector<int> delays_ms = {100, 300, 50, 200};
  struct Case {
    const char* name;
    std::vector<long long> gaps;  // ms between draws, repeated
  };
  const Case cases[] = {
      {"every 10 ms", {10}},
      {"irregular ticks", {7, 53, 1, 120, 33}},
      {"late timer skipping frames", {250, 90}},
      {"a whole loop between draws", {650}},
      {"many loops between draws", {12345, 10}},
      {"ten minutes hidden", {600000 + 7, 10, 10}},
      {"two draws at the same moment", {0, 40}},
  };
  const gw::Image image = SolidFrames(delays_cs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBGRAAnimatedGif gif = Decode(image);
    Bitmap target(2, 2, kFace);
    Canvas canvas(target);
    long long t = 1000;  // the clock's origin does not matter
    gif.Draw(canvas, 0, 0, At(t));
    EXPECT_EQ(gif.CurrentFrame(), 0);
    for (int i = 0; i < 40; ++i) {
      t += c.gaps[size_t(i) % c.gaps.size()];
      gif.Draw(canvas, 0, 0, At(t));
      // The expected frame is measured from the first draw, not from the clock's zero.
      const int expected = ExpectedFrame(t - 1000, delays_ms);
      ASSERT_EQ(gif.CurrentFrame(), expected) << "at " << t - 1000 << " ms";
      ASSERT_EQ(target.At(0, 0), Opaque(image.global_palette[size_t(expected)]));
    }
  }
}

TEST(AnimatedGifPlayer, ComposesWithDisposalAndTransparency) {
  // A 4 × 1 screen; each case lists its frames and the row expected after each frame.
  // '.' is fully transparent (shows the face colour), R G B W are opaque.
  struct FrameDef {
    int left, width;
    std::vector<uint8_t> indices;
    int disposal;
    int transparent;
    bool graphic_control = true;
  };
  struct Case {
    const char* name;
    std::vector<FrameDef> frames;
    std::vector<std::string> rows;
  };
  // FrameDef fields in order: left, width, indices, disposal, transparent index (−1 for none) and,
  // optionally, whether the frame has a graphic control extension.
  const Case cases[] = {
      {"no disposal keeps the frame",
       {{0, 4, {0, 0, 0, 0}, 1, -1}, {3, 1, {1}, 0, -1}, {1, 1, {2}, 0, -1}},
       {"RRRR", "RRRG", "RBRG"}},
      {"disposal 2 clears the whole picture, not only the frame's area",
       {{0, 4, {0, 0, 0, 0}, 1, -1}, {1, 2, {2, 2}, 2, -1}, {3, 1, {1}, 0, -1}},
       {"RRRR", "RBBR", "...G"}},
      {"disposal 2 of a full frame clears everything",
       {{0, 4, {0, 0, 0, 0}, 2, -1}, {3, 1, {1}, 0, -1}},
       {"RRRR", "...G"}},
      {"disposal 3 restores what was there",
       {{0, 4, {0, 0, 0, 0}, 1, -1}, {0, 2, {2, 2}, 3, -1}, {3, 1, {1}, 0, -1}},
       {"RRRR", "BBRR", "RRRG"}},
      {"disposal 3 of the first frame restores transparency",
       {{1, 2, {3, 3}, 3, -1}, {0, 1, {0}, 0, -1}},
       {".WW.", "R..."}},
      {"transparent pixels keep what lies below",
       {{0, 4, {0, 0, 0, 0}, 1, -1}, {0, 4, {1, 3, 3, 2}, 1, 3}},
       {"RRRR", "GRRB"}},
      {"transparent pixels of a disposal 3 frame",
       {{0, 4, {0, 1, 0, 1}, 1, -1}, {0, 4, {3, 2, 2, 3}, 3, 3}, {0, 1, {3}, 0, -1}},
       {"RGRG", "RBBG", "WGRG"}},
      {"an extension applies to the next image only",
       {{0, 4, {0, 0, 0, 0}, 2, 3}, {0, 2, {3, 3}, 0, -1, false}, {3, 1, {1}, 0, -1, false}},
       {"RRRR", "WW..", "WW.G"}},
  };
  const std::vector<uint32_t> palette = {kRed, kGreen, kBlue, kWhite};
  auto row_of = [&](const std::string& row) {
    std::vector<uint32_t> px;
    for (char ch : row) {
      switch (ch) {
        case 'R': px.push_back(Opaque(kRed)); break;
        case 'G': px.push_back(Opaque(kGreen)); break;
        case 'B': px.push_back(Opaque(kBlue)); break;
        case 'W': px.push_back(Opaque(kWhite)); break;
        default: px.push_back(kFace); break;
      }
    }
    return px;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw::Image image = Screen(4, 1, palette);
    for (const FrameDef& s : c.frames) {
      gw::Frame f;
      f.left = s.left;
      f.width = s.width;
      f.height = 1;
      f.indices = s.indices;
      f.disposal = s.disposal;
      f.transparent_index = s.transparent;
      f.graphic_control = s.graphic_control;
      // 100 ms per frame; frames without an extension keep this delay as the one in force.
      f.delay_cs = 10;
      image.frames.push_back(f);
    }
    TBGRAAnimatedGif gif = Decode(image);
    ASSERT_EQ(gif.FrameCount(), int(c.frames.size()));
    // Two passes: the second shows the picture starts again from nothing after the wrap.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < c.frames.size(); ++k) {
        SCOPED_TRACE("pass " + std::to_string(pass) + ", frame " + std::to_string(k));
        // A fresh face-coloured target for every draw shows Draw paints the whole composed
        // picture, and that transparent composed pixels leave the face colour.
        Bitmap target(4, 1, kFace);
        Canvas canvas(target);
        // 1 ms into each frame's slot, except the very first draw at 0; e.g. pass 1, three frames,
        // k = 0 gives 301 ms, the first moment of the second loop.
        const long long t = (pass * (long long)c.frames.size() + (long long)k) * 100 + (pass + k > 0 ? 1 : 0);
        gif.Draw(canvas, 0, 0, At(t));
        ASSERT_EQ(gif.CurrentFrame(), int(k));
        EXPECT_EQ(target.pixels, row_of(c.rows[k]));
      }
    }
  }
}

TEST(AnimatedGifPlayer, SkippedFramesAreStillComposed) {
  // Frames paint one pixel each; a draw that jumps from frame 0 to frame 3 shows them all.
  gw::Image image = Screen(4, 1);
  image.frames.push_back(gw::SolidFrame(0, 0, 1, 1, 0));
  image.frames.push_back(gw::SolidFrame(1, 0, 1, 1, 1));
  image.frames.push_back(gw::SolidFrame(2, 0, 1, 1, 2));
  image.frames.push_back(gw::SolidFrame(3, 0, 1, 1, 3));
  image.frames.push_back(gw::SolidFrame(0, 0, 1, 1, 3));
  TBGRAAnimatedGif gif = Decode(image);
  Bitmap target(4, 1, kFace);
  Canvas canvas(target);
  gif.Draw(canvas, 0, 0, At(0));
  gif.Draw(canvas, 0, 0, At(350));
  ASSERT_EQ(gif.CurrentFrame(), 3);
  // All four one-pixel frames were composed even though only frames 0 and 3 were drawn.
  EXPECT_EQ(target.pixels, (std::vector<uint32_t>{Opaque(kRed), Opaque(kGreen), Opaque(kBlue), Opaque(kWhite)}));
  // Past the end and into the next loop: only frames 0 and 1 are on the cleared picture.
  gif.Draw(canvas, 0, 0, At(650));
  ASSERT_EQ(gif.CurrentFrame(), 1);
  // Pixel 0 is red, not white: frame 4's paint did not survive the wrap.
  EXPECT_EQ(gif.ComposedPicture().pixels, (std::vector<uint32_t>{Opaque(kRed), Opaque(kGreen), 0, 0}));
}

TEST(AnimatedGifPlayer, DrawsUnscaledAndCutOffByTheSurface) {
  constexpr uint32_t kColour = 0x336699;
  struct Case {
    const char* name;
    int gif_width, gif_height;
    int x, y;
  };
  const Case cases[] = {
      {"larger than the paint box", 300, 120, 0, 0},
      {"smaller than the paint box", 100, 50, 0, 0},
      {"exactly the paint box", 239, 94, 0, 0},
      {"moved past the top-left corner", 100, 50, -30, -20},
      {"moved past the bottom-right corner", 100, 50, 200, 80},
  };
  // Left, top, width, height of the paint box.
  const Rect box{40, 144, 239, 94};  // the paint box in a 331 × 248 window
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw::Image image = Screen(c.gif_width, c.gif_height, {kColour, kRed});
    image.frames.push_back(gw::SolidFrame(0, 0, c.gif_width, c.gif_height, 0));
    TBGRAAnimatedGif gif = Decode(image);
    Bitmap window(331, 248, kFace);
    Canvas whole(window);
    // Canvas whose origin is the box's top-left corner and whose drawing is clipped to the box.
    Canvas surface = whole.Sub(box);
    gif.Draw(surface, c.x, c.y, At(0));
    // Where the image should land in window coordinates; e.g. 300 × 120 at 0, 0 is cut to the
    // whole 239 × 94 box.
    const Rect drawn = Rect{box.left + c.x, box.top + c.y, c.gif_width, c.gif_height}.Intersect(box);
    int wrong = 0;
    for (int y = 0; y < window.height; ++y)
      for (int x = 0; x < window.width; ++x)
        wrong += window.At(x, y) != (drawn.Contains(x, y) ? Opaque(kColour) : kFace);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(AnimatedGifPlayer, TransparentPixelsShowTheFaceColour) {
  gw::Image image = Screen(3, 1);
  gw::Frame f;
  f.width = 3;
  f.height = 1;
  f.indices = {0, 3, 2};
  f.transparent_index = 3;
  image.frames.push_back(f);
  TBGRAAnimatedGif gif = Decode(image);
  Bitmap target(5, 1, kFace);
  Canvas canvas(target);
  // Drawn from x = 1, so the image covers pixels 1–3 and the transparent middle pixel leaves pixel
  // 2 in the face colour.
  gif.Draw(canvas, 1, 0, At(0));
  EXPECT_EQ(target.pixels, (std::vector<uint32_t>{kFace, Opaque(kRed), kFace, Opaque(kBlue), kFace}));
}

TEST(AnimatedGifPlayer, ImageWithoutFramesDrawsNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  gw::Image empty = Screen(10, 10);
  // A 0 × 0 screen that still holds a frame.
  gw::Image no_screen = Screen(0, 0);
  no_screen.frames.push_back(gw::SolidFrame(0, 0, 2, 2, 1));
  const Case cases[] = {
      {"no frames", gw::Encode(empty)},
      {"header only", "GIF89a"},
      {"empty logical screen", gw::Encode(no_screen)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TBGRAAnimatedGif gif = TBGRAAnimatedGif::FromBytes(c.bytes);
    Bitmap target(12, 12, kFace);
    Canvas canvas(target);
    for (long long t = 0; t < 1000; t += 10) gif.Draw(canvas, 0, 0, At(t));
    // The target must be left exactly as it was.
    EXPECT_EQ(target, Bitmap(12, 12, kFace));
  }
}

TEST(AnimatedGifPlayer, SingleFrameStaysOnScreen) {
  gw::Image image = Screen(2, 1);
  image.frames.push_back(gw::SolidFrame(0, 0, 2, 1, 2));
  // Disposal 2 on the only frame must never blank it, at any time up to 100 s.
  image.frames[0].disposal = 2;
  TBGRAAnimatedGif gif = Decode(image);
  for (long long t : {0LL, 99LL, 100LL, 101LL, 250LL, 100000LL}) {
    SCOPED_TRACE(t);
    Bitmap target(2, 1, kFace);
    Canvas canvas(target);
    gif.Draw(canvas, 0, 0, At(t));
    EXPECT_EQ(gif.CurrentFrame(), 0);
    EXPECT_EQ(target.pixels, (std::vector<uint32_t>{Opaque(kBlue), Opaque(kBlue)}));
  }
}

TEST(AnimatedGifPlayer, DemoLoadingAnimationLoops) {
  TBGRAAnimatedGif gif = TBGRAAnimatedGif::FromBytes(gw::MakeDemoLoadingGif());
  // Fits the 239 × 94 paint box used in the window.
  EXPECT_LE(gif.Width(), 239);
  EXPECT_LE(gif.Height(), 94);
  ASSERT_GE(gif.FrameCount(), 8);
  ASSERT_LE(gif.FrameCount(), 12);
  long long cycle = 0;
  for (int i = 0; i < gif.FrameCount(); ++i) {
    EXPECT_GE(gif.FrameDelayMs(i), 80);
    EXPECT_LE(gif.FrameDelayMs(i), 100);
    cycle += gif.FrameDelayMs(i);
  }
  // Every frame differs from the one before, and a loop later the first picture returns.
  Bitmap target(gif.Width(), gif.Height(), kFace);
  Canvas canvas(target);
  gif.Draw(canvas, 0, 0, At(0));
  const Bitmap first = gif.ComposedPicture();
  Bitmap previous = first;
  long long t = 0;
  for (int i = 1; i < gif.FrameCount(); ++i) {
    t += gif.FrameDelayMs(i - 1);
    // 1 ms past the sum of the earlier delays is, by the ExpectedFrame rule, the first moment of
    // frame i.
    gif.Draw(canvas, 0, 0, At(t + 1));
    ASSERT_EQ(gif.CurrentFrame(), i);
    EXPECT_NE(gif.ComposedPicture(), previous) << "frame " << i;
    previous = gif.ComposedPicture();
  }
  // One ms into the second loop: frame 0 again, composed from nothing, so its picture equals the
  // first one.
  gif.Draw(canvas, 0, 0, At(cycle + 1));
  EXPECT_EQ(gif.CurrentFrame(), 0);
  EXPECT_EQ(gif.ComposedPicture(), first);
}

}  // namespace
}  // namespace tolvik
