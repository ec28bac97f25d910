#include "update/version_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/exception.h"
#include "platform/os.h"

namespace tolvik {

namespace {

// Texts this long are rejected before any conversion, whatever they hold.
constexpr size_t kMaxTextLength = 256;

[[noreturn]] void ThrowInvalid(std::string_view original) {
  throw EConvertError(FormatMessage("\"%s\" is an invalid float", original));
}

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The pieces of a number that matched the grammar
//   [sign] digits ["." digits] [("E"|"e") [sign] digits]
// with at least one digit in the mantissa.
struct Number {
  bool negative = false;
  std::string_view integer;   // digits before "."
  std::string_view fraction;  // digits after "."
  bool exponent_negative = false;
  std::string_view exponent;  // digits of the exponent, empty when there is none
  std::string_view unsigned_text;  // everything after the sign, for the conversion
};

bool Match(std::string_view s, Number* n) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) n->negative = s[i++] == '-';
  n->unsigned_text = s.substr(i);
  size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  n->integer = s.substr(start, i - start);
  if (i < s.size() && s[i] == '.') {
    start = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    n->fraction = s.substr(start, i - start);
  }
  if (n->integer.empty() && n->fraction.empty()) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) n->exponent_negative = s[i++] == '-';
    start = i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    n->exponent = s.substr(start, i - start);
    if (n->exponent.empty()) return false;
  }
  return i == s.size();
}

// True when the number's magnitude is at least 1, i.e. the decimal exponent of its first
// significant digit is not negative. The conversion reports overflow and underflow alike,
// and only overflow is an error. Called only for numbers that are not zero.
bool MagnitudeAtLeastOne(const Number& n) {
  // Decimal exponent of the first significant digit, ignoring the written exponent.
  long long lead = 0;
  size_t z = 0;
  while (z < n.integer.size() && n.integer[z] == '0') ++z;
  if (z < n.integer.size()) {
    lead = static_cast<long long>(n.integer.size() - z) - 1;
  } else {
    size_t f = 0;
    while (f < n.fraction.size() && n.fraction[f] == '0') ++f;
    lead = -static_cast<long long>(f) - 1;
  }
  // The written exponent, saturated: the text is short, so a magnitude beyond a billion
  // decides the outcome on its own.
  long long e = 0;
  for (char c : n.exponent) {
    e = e * 10 + (c - '0');
    if (e > 1000000000) break;
  }
  if (n.exponent_negative) e = -e;
  return lead + e >= 0;
}

}  // namespace

double ParseVersion(std::string_view text) {
  // Asking the system for the regional settings costs more than the whole parse, and every
  // start parses two texts: it is asked only about a text holding a byte that a thousands
  // separator could be. No locale's separator is a digit, ".", a sign, an exponent letter
  // or a line end, so for any other text the answer cannot change the outcome.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return IsDigit(c) || c == '.' || c == '+' || c == '-' || c == 'E' || c == 'e' || c == '\r' || c == '\n';
  });
  return ParseVersion(text, plain ? '.' : os::ThousandsSeparator());
}

double ParseVersion(std::string_view text, char thousands_separator) {
  const std::string_view original = text;
  // Only the part before a NUL is the number; the message still shows everything.
  text = text.substr(0, text.find('\0'));
  // A thousands separator is never part of version-number text. The test is made before
  // trimming, so a blank separator also rejects blanks around the number.
  if (thousands_separator != '.' && text.find(thousands_separator) != std::string_view::npos)
    ThrowInvalid(original);
  text = Trim(text);
  if (text.size() >= kMaxTextLength) ThrowInvalid(original);
  Number n;
  if (!Match(text, &n)) ThrowInvalid(original);

  // from_chars never looks at the process locale and rounds correctly; it takes no "+".
  double value = 0;
  const char* first = n.unsigned_text.data();
  const char* last = first + n.unsigned_text.size();
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    if (MagnitudeAtLeastOne(n)) ThrowInvalid(original);  // beyond the largest double
    value = 0;  // below the smallest subnormal: rounds to zero
  } else if (ec != std::errc() || ptr != last) {
    ThrowInvalid(original);
  }
  return n.negative ? -value : value;
}

std::string FormatVersion(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
  if (value == 0) return "0";  // also -0: zero has no sign in version-number text

  // 15 significant digits, correctly rounded, independent of the locale:
  // "[-]d.dddddddddddddde[+-]xx".
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (IsDigit(c)) digits += c;
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out;
  if (value < 0) out += '-';
  if (exponent >= -5 && exponent <= 14) {
    if (exponent >= 0) {
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return out;
}

}  // namespace tolvik
