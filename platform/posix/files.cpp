#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/follow_links.h"
#include "base/write_steps.h"
#include "platform/os.h"
#include "platform/os_files.h"

namespace tolvik::os {

std::FILE* CreateNewFile(const std::string& path, bool* exists) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  *exists = fd < 0 && errno == EEXIST;
  if (fd < 0) return nullptr;
  // Held while the file is open, so that another updater's clean-up passes it by.
  ::flock(fd, LOCK_EX | LOCK_NB);
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    ::close(fd);
    ::unlink(path.c_str());
  }
  return f;
}

bool SyncFile(std::FILE* f) { return ::fsync(::fileno(f)) == 0; }

void RemoveUnusedTempFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  // Removed while holding the writer's lock: no writer can be between its lock and ours.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

FileRead ReadRegularFile(const std::string& path, size_t max_bytes, std::string* content) {
  content->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? FileRead::kMissing : errno == ELOOP ? FileRead::kNotRegular : FileRead::kFailed;
  struct stat st {};
  FileRead result = FileRead::kRead;
  if (::fstat(fd, &st) != 0) {
    result = FileRead::kFailed;
  } else if (!S_ISREG(st.st_mode)) {
    result = FileRead::kNotRegular;
  } else {
    const uint64_t size = uint64_t(st.st_size);
    off_t at = size > max_bytes ? off_t(size - max_bytes) : 0;
    content->resize(size_t(std::min<uint64_t>(size, max_bytes)));
    size_t got = 0;
    while (got < content->size()) {
      const ssize_t n = ::pread(fd, content->data() + got, content->size() - got, at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) result = FileRead::kFailed;
      if (n <= 0) break;  // shorter than it was: what was there is what counts
      got += size_t(n);
      at += n;
    }
    content->resize(result == FileRead::kRead ? got : 0);
  }
  ::close(fd);
  return result;
}

bool MoveIntoPlace(const std::string& source, const std::string& target) {
  WriteStep("rename", target);
  const std::string real = FollowLinks(target);
  struct stat st;
  if (::stat(real.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    // The launcher must stay executable; setuid and setgid are never handed to new bytes.
    if (::chmod(source.c_str(), st.st_mode & 0777) != 0) return false;
  }
  if (::rename(source.c_str(), real.c_str()) != 0) return false;
  // The new name must survive a power cut as the new bytes did (flushed by the caller).
  // The move has happened either way, so a folder that refuses the flush changes nothing.
  std::filesystem::path folder = std::filesystem::path(real).parent_path();
  if (folder.empty()) folder = std::filesystem::path(".");
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace tolvik::os
