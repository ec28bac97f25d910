#include "update/version_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <string>

#include "base/exception.h"
#include "platform/os.h"

namespace tolvik {
namespace {

using namespace std::string_literals;

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string InvalidMessage(const std::string& text) { return "\"" + text + "\" is an invalid float"; }

// Runs ParseVersion and returns the message of the EConvertError it raised, or nothing.
std::optional<std::string> ParseError(const std::string& text, char separator) {
  try {
    ParseVersion(text, separator);
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return std::nullopt;
}

TEST(ParseVersionTest, AcceptsVersionNumberText) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"1.5", 1.5},
      {" 2 ", 2},
      {"1.6\r\n", 1.6},
      {"\t1.6\n", 1.6},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e2", 100},
      {"1.5E-1", 0.15},
      {"-1.5", -1.5},
      {"1E+2", 100},
      {"5.e1", 50},
      {".5e1", 5},
      {"0001.5000", 1.5},
      {"1.10", 1.1},
      {"0", 0},
      // Correct rounding, whatever the number of digits.
      {"0.1", 0.1},
      {"1.7976931348623157E308", std::numeric_limits<double>::max()},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9E-324", std::numeric_limits<double>::denorm_min()},
      {"0.30000000000000001665", 0.30000000000000001665},
      // Too small for a double: rounds to zero instead of failing.
      {"1E-400", 0},
      {"0e999999", 0},
      // Control characters other than NUL at the ends are trimmed like blanks.
      {"\x01\x1f" "1.6\x1f", 1.6},
      // Only the text before a NUL is the number.
      {"1.6\0garbage"s, 1.6},
      {"1.6\0,"s, 1.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.text));
    EXPECT_EQ(ParseVersion(c.text, ','), c.value);
  }
}

TEST(ParseVersionTest, KeepsTheSignOfValuesThatRoundToZero) {
  EXPECT_TRUE(std::signbit(ParseVersion("-1E-400", ',')));
  EXPECT_FALSE(std::signbit(ParseVersion("1E-400", ',')));
}

TEST(ParseVersionTest, RejectsTextThatIsNoNumber) {
  const std::string digits300(300, '7');
  const std::string digits255(255, '7');
  const std::string cases[] = {
      "",
      "   ",
      ".",
      "1.2a",
      "1.2.3",
      "0x10",
      "1e",
      "1 5",
      "1,5",
      "NaN",
      "Inf",
      "-Infinity",
      "-",
      "+",
      "+-1",
      "e5",
      ".e5",
      "1e+",
      "1e-",
      "1e5.5",
      "1.5f",
      "1_000",
      "1.5 ;comment",
      "1.6\x7f",        // DEL is not trimmed
      "\xA0" "1.5",     // a non-breaking space is no blank
      "\0" "1.5"s,      // nothing before the NUL
      digits300,        // 256 characters or more after trimming
      digits255 + "7",
      // Beyond the largest double.
      "1E400",
      "-1E400",
      "1.79769313486232E308",
      "1e99999999999999999999999",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(Printable(text));
    EXPECT_EQ(ParseError(text, ','), InvalidMessage(text));
  }
}

TEST(ParseVersionTest, LengthLimitCountsTrimmedText) {
  const std::string digits255(255, '7');
  EXPECT_NO_THROW(ParseVersion("  " + digits255.substr(1) + "  \r\n", ','));
  EXPECT_NE(ParseError(digits255 + "7", ','), std::nullopt);
}

TEST(ParseVersionTest, MessageCarriesTheTextAsPassedIn) {
  EXPECT_EQ(ParseError(" 1.6 x\r\n", ','), "\" 1.6 x\r\n\" is an invalid float");
  EXPECT_EQ(ParseError("\t1,6\t", ','), "\"\t1,6\t\" is an invalid float");
  // The whole text, also what follows a NUL.
  EXPECT_EQ(ParseError(" 1.6 x\r\n\0tail"s, ','), "\" 1.6 x\r\n\0tail\" is an invalid float"s);
}

TEST(ParseVersionTest, RejectsTheRegionalThousandsSeparator) {
  struct Case {
    std::string text;
    char separator;
    std::optional<double> value;  // nothing: invalid
  };
  const Case cases[] = {
      {"1,5", ',', std::nullopt},
      {"1,5", '.', std::nullopt},  // no thousands test, but the grammar has no ","
      {"1,5", ' ', std::nullopt},
      {"1.5", '.', 1.5},           // "." as separator never rejects the decimal point
      {"1.5", ',', 1.5},
      {"1.5", '\xA0', 1.5},
      {"1.5\xA0", '\xA0', std::nullopt},
      // A blank separator rejects blanks around the number, but not line breaks.
      {" 1.6 ", ' ', std::nullopt},
      {"1.6\r\n", ' ', 1.6},
      {" 1.6 ", ',', 1.6},
      {"1'000", '\'', std::nullopt},
      // The test looks only at the text before a NUL.
      {"1.6\0 "s, ' ', 1.6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.text) + " separator " + Printable(std::string(1, c.separator)));
    if (c.value) {
      EXPECT_EQ(ParseVersion(c.text, c.separator), *c.value);
    } else {
      EXPECT_EQ(ParseError(c.text, c.separator), InvalidMessage(c.text));
    }
  }
}

// The form without a separator asks the system only when the text could hold one: its
// outcome must be the one with the system's separator, for every kind of text.
TEST(ParseVersionTest, SystemSeparatorFormAgreesWithTheExplicitOne) {
  const char system = os::ThousandsSeparator();
  const std::string texts[] = {"1.6", "2", "1.6\r\n", "-1E3", "+0.5e-2", " 1.6 ", "1,6", "1\xC2\xA0" "600",
                               "1'000", "1.6\t", "1.6\0 "s, "abc", "", "1" + std::string(1, system) + "000"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(Printable(text));
    std::string implicit_error = "none", explicit_error = "none";
    double implicit_value = -7, explicit_value = -7;
    try {
      implicit_value = ParseVersion(text);
    } catch (const EConvertError& e) {
      implicit_error = e.Message();
    }
    try {
      explicit_value = ParseVersion(text, system);
    } catch (const EConvertError& e) {
      explicit_error = e.Message();
    }
    EXPECT_EQ(implicit_error, explicit_error);
    EXPECT_EQ(implicit_value, explicit_value);
  }
}

TEST(ParseVersionTest, ComparesAsNumbers) {
  EXPECT_LT(ParseVersion("1.10", ','), ParseVersion("1.9", ','));
  EXPECT_EQ(ParseVersion("2", ','), ParseVersion("2.0", ','));
  EXPECT_EQ(ParseVersion("1.50", ','), ParseVersion("1.5", ','));
}

TEST(FormatVersionTest, WritesFifteenSignificantDigits) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {2, "2"},
      {0, "0"},
      {-0.0, "0"},
      {0.05, "0.05"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1E-6"},
      {0.0000015, "1.5E-6"},
      {1e14, "100000000000000"},
      {1e15, "1E15"},
      {1.5e20, "1.5E20"},
      {-1.5, "-1.5"},
      {-1.5e20, "-1.5E20"},
      {-0.05, "-0.05"},
      {1.1, "1.1"},
      {0.1 + 0.2, "0.3"},                    // 0.30000000000000004 rounds away
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},           // rounding carries into the exponent
      {0.000009999999999999999, "0.00001"},  // and back into plain notation
      {12.5, "12.5"},
      {100, "100"},
      {1.25e-7, "1.25E-7"},
      {1e100, "1E100"},
      {1e-100, "1E-100"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatVersion(c.value), c.text);
  }
}

TEST(FormatVersionTest, IgnoresTheProcessLocale) {
  // A locale with "," as decimal point must not leak into version-number text.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  bool switched = false;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252", "de-DE"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      switched = true;
      break;
    }
  }
  const std::string formatted = FormatVersion(1.5);
  double parsed = 0;
  std::optional<std::string> error;
  try {
    parsed = ParseVersion("1.5", ' ');
  } catch (const EConvertError& e) {
    error = e.Message();
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
  EXPECT_EQ(formatted, "1.5");
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(parsed, 1.5);
}

TEST(FormatVersionTest, RoundTripsThroughParseVersion) {
  // What is written reads back as the same number rounded to 15 digits, and writing that
  // again gives the same text.
  const double values[] = {1.5, 1.6, 0.1, 2.675, 1e-5, 1e-6, 123.456, 1e14, 1e15, 3.14159265358979,
                           -7.25, 1e300, 2.2250738585072014e-308};
  for (double v : values) {
    SCOPED_TRACE(v);
    const std::string text = FormatVersion(v);
    const double back = ParseVersion(text, ',');
    EXPECT_EQ(FormatVersion(back), text);
    EXPECT_NEAR(back, v, std::abs(v) * 1e-14);
  }
}

// Sets an environment variable for the lifetime of the object. putenv keeps the string,
// so the texts live until the end of the test program.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name.c_str())) old_ = old;
    Put(name + "=" + value);
  }
  ~ScopedEnv() { Put(name_ + "=" + old_.value_or("")); }

 private:
  static void Put(std::string assignment) {
    static std::deque<std::string> keep;
    keep.push_back(std::move(assignment));
    putenv(keep.back().data());
  }
  std::string name_;
  std::optional<std::string> old_;
};

// Windows takes the separator from the regional settings, POSIX systems from the
// environment; paths tell the two apart without a build switch.
bool RegionalSettingsFromEnvironment() { return std::filesystem::path::preferred_separator == '/'; }

TEST(ThousandsSeparatorTest, LeavesTheProcessLocaleAlone) {
  const std::string before = std::setlocale(LC_ALL, nullptr);
  const std::string global_before = std::locale().name();
  const char sep = os::ThousandsSeparator();
  EXPECT_NE(sep, '\0');
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
  EXPECT_EQ(std::locale().name(), global_before);
  // Version-number text follows the separator the system reports.
  EXPECT_EQ(ParseError("1,5", sep), ParseError("1,5", ','));
  if (sep != '.') {
    EXPECT_NE(ParseError("1"s + sep + "5", sep), std::nullopt);
  }
}

TEST(ThousandsSeparatorTest, FallsBackToCommaWithoutARegionalSeparator) {
  if (!RegionalSettingsFromEnvironment()) GTEST_SKIP() << "the separator comes from the regional settings";
  struct Case {
    const char* locale;
  };
  // The C locale has no separator at all; an unknown locale cannot be read.
  const Case cases[] = {{"C"}, {"POSIX"}, {"xx_NOWHERE.UTF-8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ScopedEnv all("LC_ALL", c.locale);
    EXPECT_EQ(os::ThousandsSeparator(), ',');
    EXPECT_EQ(ParseError("1,5", ','), InvalidMessage("1,5"));
    EXPECT_EQ(ParseVersion(" 1.6 "), 1.6);
  }
}

TEST(ThousandsSeparatorTest, FollowsTheUsersNumericLocale) {
  if (!RegionalSettingsFromEnvironment()) GTEST_SKIP() << "the separator comes from the regional settings";
  // Any installed locale with a separator will do; C++ reads the same setting on its own.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "en_US.UTF-8", "en_US.utf8", "fr_FR.UTF-8", "de_CH.UTF-8"}) {
    char expected;
    try {
      const std::locale loc(name);
      expected = std::use_facet<std::numpunct<char>>(loc).thousands_sep();
    } catch (const std::exception&) {
      continue;
    }
    SCOPED_TRACE(name);
    ScopedEnv all("LC_ALL", "");
    ScopedEnv numeric("LC_NUMERIC", name);
    EXPECT_EQ(os::ThousandsSeparator(), expected);
    return;
  }
  GTEST_SKIP() << "no locale with a thousands separator is installed";
}

}  // namespace
}  // namespace tolvik
