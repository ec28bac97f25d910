#include "update/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace tolvik {

namespace {

// Characters that change how the text around them is shown.
bool IsFormatControl(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) ||      // C1 controls, CSI (U+009B) among them
         cp == 0x061C ||                    // Arabic letter mark
         (cp >= 0x200B && cp <= 0x200F) ||  // zero-width characters, LRM, RLM
         (cp >= 0x2028 && cp <= 0x202E) ||  // line and paragraph separators, embeddings, overrides
         (cp >= 0x2066 && cp <= 0x2069) ||  // isolates
         cp == 0xFEFF;
}

// The length of the well-formed UTF-8 sequence at the start of `s` and its code point;
// 0 when it is not one (overlong forms, surrogates and values past U+10FFFF are not).
size_t DecodeUtf8(std::string_view s, uint32_t* cp) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  size_t n;
  uint32_t value;
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, value = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, value = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, value = b0 & 0x07;
  else return 0;
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if ((n == 3 && value < 0x800) || (n == 4 && value < 0x10000) || value > 0x10FFFF ||
      (value >= 0xD800 && value <= 0xDFFF))
    return 0;
  *cp = value;
  return n;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char buffer[16];
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    if (c == '\r' || c == '\n' || c == '\t') {
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
      ++i;
      continue;
    }
    uint32_t cp = 0;
    const size_t n = c < 0x80 ? 0 : DecodeUtf8(text.substr(i), &cp);
    if (n == 0) {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
      ++i;
    } else if (IsFormatControl(cp)) {
      std::snprintf(buffer, sizeof buffer, "\\u{%04X}", static_cast<unsigned>(cp));
      out += buffer;
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace tolvik
