// libFuzzer target for the GIF decoder and player: any input either raises
// EInvalidGraphic or yields an image that can be drawn at any moment without fault.
//
// Built by hand from the source root, for example:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. fuzz/fuzz_gif.cpp
//           ui/animated_gif.cpp ui/toolkit/bitmap.cpp base/exception.cpp -o fuzz_gif
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/exception.h"
#include "ui/animated_gif.h"
#include "ui/toolkit/bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tolvik::TBGRAAnimatedGif;
  try {
    TBGRAAnimatedGif gif =
        TBGRAAnimatedGif::FromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
    // A paint box-sized surface, drawn at a few offsets and moments, including a long gap
    // and a clock that goes back.
    tolvik::Bitmap target(239, 94, 0xFFF0F0F0);
    tolvik::Canvas canvas(target);
    const auto origin = TBGRAAnimatedGif::Clock::time_point{};
    const long long moments_ms[] = {0, 10, 95, 250, 251, 4000, 3999, 86400000};
    int i = 0;
    for (long long ms : moments_ms) {
      gif.Draw(canvas, (i % 3) * -7, (i % 2) * 5, origin + std::chrono::milliseconds(ms));
      ++i;
    }
    (void)gif.CurrentFrame();
  } catch (const tolvik::EInvalidGraphic&) {
  }
  return 0;
}
