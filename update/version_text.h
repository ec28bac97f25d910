// Version-number text: a version number is a double, and its text always uses "." as the
// decimal separator whatever the user's regional settings. Neither function keeps state,
// so any thread may call them; the program calls them from the main thread only.
#pragma once

#include <string>
#include <string_view>

namespace tolvik {

// Reads version-number text, rejecting it when it holds the user's regional thousands
// separator (os::ThousandsSeparator). Any thread. Throws EConvertError
// "\"<text>\" is an invalid float" naming the text as passed in.
double ParseVersion(std::string_view text);

// The same with the thousands separator given, so that callers and tests need not depend
// on the machine's regional settings. Any thread. Throws EConvertError as above.
double ParseVersion(std::string_view text, char thousands_separator);

// Writes a version number with 15 significant digits: plain decimal notation for decimal
// exponents -5 to 14, otherwise scientific ("1E-6", "1.5E20"). Any thread. Never throws
// (allocation failure aside).
std::string FormatVersion(double value);

}  // namespace tolvik
