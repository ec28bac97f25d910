/*
 * Checks EscapeControls against a table of inputs. Terminal escapes, direction overrides and
 * invisible characters in outside text must become visible escapes, while ordinary printable UTF-8
 * stays byte for byte. The file also checks that RunLog's Quoted and Printable escape the same
 * way.
 */
#include "update/printable_text.h"

#include <gtest/gtest.h>

#include <string>

#include "update/run_log.h"

namespace tolvik {
namespace {

TEST(EscapeControls, ShowsEveryControlAndKeepsText) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain ASCII", "HTTP/1.1 200 OK", "HTTP/1.1 200 OK"},
      {"line ends and tab", "1.6\r\n\tx", "1.6\\r\\n\\tx"},
      {"ANSI clear screen and a fake line", "\x1b[2J\x1b[HOK: fine", "\\x1B[2J\\x1B[HOK: fine"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"C1 CSI, UTF-8 encoded", "\xC2\x9B" "2J", "\\u{009B}2J"},
      {"C1 next line", "a\xC2\x85" "b", "a\\u{0085}b"},
      {"right-to-left override", "Evil \xE2\x80\xAE" "exe.txt", "Evil \\u{202E}exe.txt"},
      {"isolate and pop", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u{2066}x\\u{2069}"},
      {"zero-width space and LRM", "a\xE2\x80\x8B\xE2\x80\x8E", "a\\u{200B}\\u{200E}"},
      {"line separator", "a\xE2\x80\xA8" "b", "a\\u{2028}b"},
      {"byte-order mark", "\xEF\xBB\xBFx", "\\u{FEFF}x"},
      {"lone 8-bit CSI byte", "\x9B" "2J", "\\x9B2J"},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"UTF-16 surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"cut-off sequence at the end", "ok\xE2\x80", "ok\\xE2\\x80"},
      {"letters with accents stay", "\xC5\xA0koda Games s.r.o.", "\xC5\xA0koda Games s.r.o."},
      {"four-byte character stays", "\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
      {"no-break space stays", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeControls(c.in), c.out);
  }
}

TEST(EscapeControls, TheRunLogEscapesTheSame) {
  // Quoted wraps the escaped text in double quotes; Printable gives the same escapes without them.
  EXPECT_EQ(RunLog::Quoted("A\xC2\x9B" "B\xE2\x80\xAE"), "\"A\\u{009B}B\\u{202E}\"");
  EXPECT_EQ(RunLog::Printable("\x1b]0;title\x07"), "\\x1B]0;title\\x07");
}

}  // namespace
}  // namespace tolvik
