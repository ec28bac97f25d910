// Fuzzes version-number text: ParseVersion must either give a finite number or raise
// EConvertError, and FormatVersion's text must read back to the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "update/version_text.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// FormatVersion's text of a finite value parses back, except when rounding to 15 digits
// pushed it past the largest double, and formatting the result gives the same text.
void CheckFormat(double value) {
  if (!std::isfinite(value)) return;
  const std::string text = tolvik::FormatVersion(value);
  double back = 0;
  try {
    back = tolvik::ParseVersion(text, ',');
  } catch (const tolvik::EConvertError&) {
    Check(std::abs(value) > 1.7976931348623e308);
    return;
  }
  Check(tolvik::FormatVersion(back) == text);
  Check(text.find(',') == std::string::npos && text.find('+') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (char separator : {',', '.', ' '}) {
    try {
      const double value = tolvik::ParseVersion(text, separator);
      Check(std::isfinite(value));
      CheckFormat(value);
    } catch (const tolvik::EConvertError& e) {
      // The message always names the text as passed in, up to its first NUL.
      const std::string expected = "\"" + std::string(text.substr(0, text.find('\0')));
      Check(e.Message().compare(0, expected.size(), expected) == 0);
    }
  }
  // The raw bytes as a double reach every corner of FormatVersion.
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    CheckFormat(value);
  }
  return 0;
}
