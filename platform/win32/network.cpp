/*
 * Asks WinINet whether the system reports any internet connection; the returned connection flags
 * are ignored.
 */
#include <windows.h>
#include <wininet.h>

#include "platform/os.h"

namespace tolvik::os {

bool InternetConnected() {
  DWORD flags = 0;
  return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

}  // namespace tolvik::os
