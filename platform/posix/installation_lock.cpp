#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/os.h"

namespace tolvik::os {

InstallationLock::~InstallationLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing releases the flock
}

InstallationLock::Result InstallationLock::TryAcquire(const std::string& folder) {
  const std::string path = folder + "/tolvik-updater.lock";
  reason_.clear();
  // Owner-only, so that no other user can even open it to hold it. Never through a link,
  // and never waiting on a FIFO put in its place.
  const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | flags, 0600);
  // A lock file that exists but may not be written still serves: flock needs only an open file.
  if (fd < 0 && errno != ELOOP) fd = ::open(path.c_str(), O_RDONLY | flags);
  if (fd < 0 && errno == ELOOP) {
    reason_ = "tolvik-updater.lock is a symbolic link";
    return Result::kNotUsed;
  }
  if (fd < 0) return Result::kUnavailable;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Result::kUnavailable;
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    reason_ = !S_ISREG(st.st_mode) ? "tolvik-updater.lock is not a regular file"
                                   : "tolvik-updater.lock belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    ::close(fd);
    return Result::kNotUsed;
  }
  // A lock file made by an earlier version may still be open to others.
  if ((st.st_mode & 077) != 0) ::fchmod(fd, st.st_mode & 0700);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EWOULDBLOCK ? Result::kBusy : Result::kUnavailable;
  }
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = fd;
  return Result::kAcquired;
}

}  // namespace tolvik::os
