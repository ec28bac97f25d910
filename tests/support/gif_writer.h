// A small GIF encoder for test fixtures and the demo's "images/load.gif": frames with
// global or local colour tables, delays, disposal, transparency and interlace, compressed
// with a real LZW encoder (or raw code bytes given by the caller). Any thread; never throws
// for well-formed descriptions (indices must fit the colour table in force).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvik::gif_writer {

struct Frame {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> indices;         // width × height colour indices, rows top to bottom
  std::vector<uint32_t> local_palette;  // 0xRRGGBB; empty: the global table is used
  bool graphic_control = true;          // false: no graphic control extension before it
  int delay_cs = 10;                    // delay field, hundredths of a second
  int disposal = 0;
  int transparent_index = -1;           // −1: no transparent colour
  bool interlaced = false;
  int min_code_size = -1;               // −1: derived from the colour table's size
  std::optional<std::string> raw_lzw;   // replaces the encoded data (split into sub-blocks)
};

struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> global_palette;  // 0xRRGGBB; empty: no global table
  bool gif89a = true;
  bool loop_extension = false;  // NETSCAPE2.0 application extension, loop forever
  std::string comment;          // a comment extension when not empty
  std::vector<Frame> frames;
  bool trailer = true;
};

// The file's bytes.
std::string Encode(const Image& image);

// A frame of one colour index covering (left, top, width, height).
Frame SolidFrame(int left, int top, int width, int height, uint8_t index);

// A looping spinner for the loading animation: 12 frames of 80 ms, 239 × 94 pixels, a
// ring of green dots on a transparent background, edges smoothed against a light grey.
std::string MakeDemoLoadingGif();

}  // namespace tolvik::gif_writer
