#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "platform/os.h"
#include "platform/os_files.h"

namespace tolvik::os {

std::FILE* CreateUniqueTempFile(const std::string& dir, const std::string& prefix, std::string* path) {
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", rd(), rd());
    std::string candidate = dir + "/" + prefix + suffix + ".tmp";
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      ::unlink(candidate.c_str());
      return nullptr;
    }
    *path = std::move(candidate);
    return f;
  }
  return nullptr;
}

bool SyncFile(std::FILE* f) { return ::fsync(::fileno(f)) == 0; }

bool MoveIntoPlace(const std::string& source, const std::string& target) {
  // Keep the permission bits of the file being replaced (the launcher must stay executable).
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    ::chmod(source.c_str(), st.st_mode & 07777);
  }
  return ::rename(source.c_str(), target.c_str()) == 0;
}

}  // namespace tolvik::os
