#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/os.h"
#include "platform/os_files.h"
#include "platform/win32/wide.h"

namespace tolvik::os {

std::FILE* CreateUniqueTempFile(const std::string& dir, const std::string& prefix, std::string* path) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    std::string candidate = dir + "/" + prefix + suffix + ".tmp";
    HANDLE h = ::CreateFileW(Widen(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(h);
      ::DeleteFileW(Widen(candidate).c_str());
      return nullptr;
    }
    std::FILE* f = ::_fdopen(fd, "wb");
    if (!f) {
      ::_close(fd);
      ::DeleteFileW(Widen(candidate).c_str());
      return nullptr;
    }
    *path = std::move(candidate);
    return f;
  }
  return nullptr;
}

bool SyncFile(std::FILE* f) {
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)))) != 0;
}

bool MoveIntoPlace(const std::string& source, const std::string& target) {
  return ::MoveFileExW(Widen(source).c_str(), Widen(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace tolvik::os
