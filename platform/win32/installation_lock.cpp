#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <string>

#include "platform/os.h"
#include "platform/win32/wide.h"

namespace tolvik::os {

namespace {
// The folder's full path, lower-cased, hashed (FNV-1a, 64 bits): mutex names may not
// hold backslashes and are limited in length.
std::wstring MutexName(const std::string& folder) {
  const std::wstring wide = Widen(folder);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(n < full.size() ? n : 0);
  if (full.empty()) full = wide;
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : full) {
    const wchar_t lower = c == L'/' ? L'\\' : static_cast<wchar_t>(::towlower(c));
    hash = (hash ^ static_cast<uint64_t>(lower)) * 1099511628211ull;
  }
  std::wstring name = L"Local\\tolvik-updater-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(hash >> shift) & 15];
  return name;
}
}  // namespace

InstallationLock::~InstallationLock() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

InstallationLock::Result InstallationLock::TryAcquire(const std::string& folder) {
  // The mutex is never waited for: its existence is the lock, and it lives as long as
  // a handle to it, so a killed updater leaves no stale lock behind.
  HANDLE h = ::CreateMutexW(nullptr, FALSE, MutexName(folder).c_str());
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED ? Result::kBusy : Result::kUnavailable;
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    return Result::kBusy;
  }
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = reinterpret_cast<intptr_t>(h);
  return Result::kAcquired;
}

}  // namespace tolvik::os
