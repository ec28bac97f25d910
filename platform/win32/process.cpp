#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/os.h"
#include "platform/win32/wide.h"

namespace tolvik::os {

bool StartProgram(const std::string& file, const std::string& parameters) {
  // The shell starts the program with its default verb and does not wait for it.
  const HINSTANCE h = ::ShellExecuteA(nullptr, nullptr, file.c_str(), parameters.c_str(), nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(h) > 32;
}

void BringOtherUpdaterToFront(const std::string& window_caption) {
  HWND window = ::FindWindowW(nullptr, Widen(window_caption).c_str());
  if (!window) return;
  if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
  ::SetForegroundWindow(window);
}

}  // namespace tolvik::os
