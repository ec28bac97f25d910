// The user's regional number format, as set in the Windows regional settings.
#include <windows.h>

#include "platform/os.h"

namespace tolvik::os {

char ThousandsSeparator() {
  // The ANSI form gives the separator in the user's code page, one byte per character for
  // the separators in use; only the first byte matters.
  char buf[16] = {};
  if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, buf, sizeof buf) == 0 || buf[0] == '\0')
    return ',';
  return buf[0];
}

}  // namespace tolvik::os
