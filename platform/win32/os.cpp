#include <windows.h>
#include <shellapi.h>
#include <wininet.h>

#include <string>

#include "platform/os.h"

namespace tolvik::os {

bool InternetConnected() {
  DWORD flags = 0;
  return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

bool StartProgram(const std::string& file, const std::string& parameters) {
  // The shell starts the program with its default verb and does not wait for it.
  const HINSTANCE h = ::ShellExecuteA(nullptr, nullptr, file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(h) > 32;
}

}  // namespace tolvik::os
