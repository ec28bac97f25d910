#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/follow_links.h"
#include "base/write_steps.h"
#include "platform/os.h"
#include "platform/os_files.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

namespace tolvik::os {

std::FILE* CreateNewFile(const std::string& path, bool* exists) {
  const std::wstring wide = Widen(path);
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  *exists = h == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS;
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    ::DeleteFileW(wide.c_str());
    return nullptr;
  }
  std::FILE* f = ::_fdopen(fd, "wb");
  if (!f) {
    ::_close(fd);
    ::DeleteFileW(wide.c_str());
  }
  return f;
}

bool SyncFile(std::FILE* f) {
  return ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)))) != 0;
}

void RemoveUnusedTempFile(const std::string& path) {
  WriteStep("unlink", path);
  // The writer opened the file without sharing, so the removal fails while it writes.
  ::DeleteFileW(Widen(path).c_str());
}

FileRead ReadRegularFile(const std::string& path, size_t max_bytes, std::string* content) {
  content->clear();
  // The name itself, never what a link or junction points at.
  const UniqueHandle file(::CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const HANDLE h = file.get();
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? FileRead::kMissing : FileRead::kFailed;
  }
  FileRead result = FileRead::kRead;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    result = FileRead::kNotRegular;
  } else if (!::GetFileInformationByHandle(h, &info)) {
    result = FileRead::kFailed;
  } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
    result = FileRead::kNotRegular;
  } else {
    const uint64_t size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size > max_bytes ? size - max_bytes : 0);
    content->resize(size_t(size < max_bytes ? size : max_bytes));
    size_t got = 0;
    if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) result = FileRead::kFailed;
    while (result == FileRead::kRead && got < content->size()) {
      DWORD n = 0;
      const DWORD want = DWORD(std::min<size_t>(content->size() - got, 1u << 20));
      if (!::ReadFile(h, content->data() + got, want, &n, nullptr)) result = FileRead::kFailed;
      if (n == 0) break;  // shorter than it was: what was there is what counts
      got += n;
    }
    content->resize(result == FileRead::kRead ? got : 0);
  }
  return result;
}

namespace {
// ReplaceFileW wants full paths (Wine's fails with ERROR_DIRECTORY for relative ones).
std::wstring FullPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n >= full.size()) {
    full.resize(n);
    n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  return full;
}
}  // namespace

bool MoveIntoPlace(const std::string& source, const std::string& target) {
  WriteStep("rename", target);
  const std::wstring from = FullPath(source);
  const std::wstring to = FullPath(FollowLinks(target));
  // ReplaceFileW keeps the replaced file's security descriptor, attributes and streams.
  // It is not available everywhere (some file systems, Wine versions), and it fails for
  // a missing target: then a plain move, written through.
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  // A folder of the target's name is never replaced (Wine's ReplaceFileW would try).
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ::ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace tolvik::os
