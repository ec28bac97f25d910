// Text from outside (a server's status line, a certificate's name, a version document)
// made safe for a terminal or a log viewer: control characters are shown escaped, so such
// text can neither move the cursor, clear a screen, reorder what follows it, nor break a
// line. Any thread; never throws but std::bad_alloc.
#pragma once

#include <string>
#include <string_view>

namespace tolvik {

// Printable ASCII and well-formed UTF-8 stay as they are. Escaped: CR, LF and TAB as
// "\r", "\n", "\t"; every other C0 control and DEL as "\xNN"; C1 controls (U+0080 to
// U+009F), bidirectional marks and overrides, zero-width and line/paragraph separators
// and the byte-order mark as "\u{XXXX}"; each byte that is not part of well-formed UTF-8
// as "\xNN" (a terminal in 8-bit mode takes a lone 0x9B for a control sequence).
std::string EscapeControls(std::string_view text);

}  // namespace tolvik
