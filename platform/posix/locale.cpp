// The user's regional number format. The process locale is never touched: the program
// sets its own decimal separator, but the thousands separator must stay the user's.
#include <langinfo.h>
#include <locale.h>

#include "platform/os.h"

namespace tolvik::os {

char ThousandsSeparator() {
  // A private locale object built from the environment (LC_ALL, LC_NUMERIC, LANG) answers
  // without changing what setlocale reports for the process or its other threads.
  locale_t user = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (user == static_cast<locale_t>(0)) return ',';
  const char* sep = ::nl_langinfo_l(THOUSEP, user);
  // The C locale has no separator at all; the program then uses the customary ",".
  const char result = (sep != nullptr && sep[0] != '\0') ? sep[0] : ',';
  ::freelocale(user);
  return result;
}

}  // namespace tolvik::os
