// The animated GIF image of the loading animation: every frame is decoded once when the
// image is created; drawing picks the frame due from the wall clock and blends the
// composed picture onto a surface. One thread (the main thread) uses an object at a time.
//
// Decoding follows GIF87a/GIF89a with these choices:
// - The picture has the logical screen's size; frames are cropped to it. The background
//   colour index is not used: the picture starts fully transparent.
// - A frame's delay is 10 ms × the delay field of the graphic control extension in force;
//   a field of 0 keeps the delay in force, and before any such extension it is 100 ms.
//   Transparency and disposal of an extension apply to the next image only.
// - Disposal 2 clears the whole composed picture to fully transparent; 3 restores the area to what it
//   was before the frame; other values leave the frame in place.
// - Colour indices outside the colour table in force (or with no table at all) are
//   transparent.
// - A file that ends early raises nothing: the frames complete up to that point remain; a
//   frame whose data sub-blocks are cut off is dropped.
// - Corrupt LZW data ends that frame's pixels (the rest stays transparent); the frame is kept.
// - Memory is bounded: a logical screen wider or higher than kMaxDimension yields an image
//   without frames; a frame wider or higher than kMaxDimension, or one that would take the
//   decoded pixels of all frames past kMaxTotalPixels, ends decoding as if the file ended.
// - Application, comment and plain-text extensions are skipped; the loop count is ignored,
//   the animation always loops.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/bitmap.h"

namespace tolvik {

class TBGRAAnimatedGif {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kMaxDimension = 4096;
  static constexpr long long kMaxTotalPixels = 1LL << 25;

  // Reads the whole file at `path` (UTF-8) once and decodes it.
  // Throws EFOpenError("Unable to open file \"<path>\"") when it cannot be read, and
  // EInvalidGraphic as FromBytes does. Main thread.
  explicit TBGRAAnimatedGif(const std::string& path);

  // Reads the whole file at `path` once and walks its blocks as decoding does, so it throws
  // exactly what the constructor would, but decodes no pixel: the first Draw decodes the
  // bytes kept. Until then the image has no frames and no size. For a picture that may
  // never be drawn (the hand-over at start shows no window). Main thread.
  static TBGRAAnimatedGif Checked(const std::string& path);

  // Decodes a GIF held in memory. Throws EInvalidGraphic("TBGRAAnimatedGif: invalid header")
  // when the data does not begin with "GIF", and EInvalidGraphic("TBGRAAnimatedGif:
  // unexpected block type") for a block that begins with neither 0x21, 0x2C nor 0x3B.
  // Any thread.
  static TBGRAAnimatedGif FromBytes(std::string_view bytes);

  // Logical screen size, the size the picture is drawn at. Any thread; never fails.
  int Width() const { return composed_.width; }
  int Height() const { return composed_.height; }
  int FrameCount() const { return int(frames_.size()); }
  // Delay of frame `index` in milliseconds; 0 for an index out of range.
  int FrameDelayMs(int index) const;
  // The frame shown by the last Draw; −1 before the first Draw.
  int CurrentFrame() const { return shown_; }
  // The picture composed up to the frame shown last (what Draw blends).
  const Bitmap& ComposedPicture() const { return composed_; }

  // Draws the frame due at `now` with its top-left corner at (x, y) of `canvas`, unscaled,
  // blended over what the canvas holds and cut off by its clip. The first draw shows the
  // first frame and starts the clock; later draws step the frames by the time elapsed since
  // the previous draw and loop forever. An image without frames draws nothing.
  // Main thread; never throws but bad_alloc. Allocates nothing, except that the first draw
  // of a Checked image decodes it.
  void Draw(Canvas& canvas, int x, int y, Clock::time_point now);

 private:
  struct Frame {
    Rect area;      // in logical screen coordinates, already cropped to the screen
    Bitmap pixels;  // area.width × area.height, transparent pixels have alpha 0
    int delay_ms = 100;
    int disposal = 0;
  };
  class Decoder;

  TBGRAAnimatedGif() = default;

  void DrawFrame(int index);
  void DisposeFrame(int index);
  void ComposeUpTo(int target, bool wrapped);

  std::vector<Frame> frames_;
  Bitmap composed_;
  std::vector<uint32_t> saved_;  // area under a disposal-3 frame, sized at load time
  long long cycle_ns_ = 0;       // sum of all frame delays
  int shown_ = -1;
  Clock::time_point last_draw_{};
  long long owed_ns_ = 0;  // time owed to the frame shown last
  std::string undecoded_;  // the file's bytes while a Checked image waits for its first draw
  bool pending_ = false;
};

}  // namespace tolvik
