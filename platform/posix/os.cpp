#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.h"

extern char** environ;

namespace tolvik::os {

namespace {

// A default route in /proc/net/route has destination 00000000; in /proc/net/ipv6_route
// the destination and prefix length are all zeros. Loopback routes do not count.
bool HasDefaultRouteV4() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest;
    if (fields >> iface >> dest && dest == "00000000" && iface != "lo") return true;
  }
  return false;
}

bool HasDefaultRouteV6() {
  std::ifstream in("/proc/net/ipv6_route");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dest, plen, src, splen, next, metric, ref, use, flags, iface;
    if (!(fields >> dest >> plen >> src >> splen >> next >> metric >> ref >> use >> flags >> iface)) continue;
    if (dest == std::string(32, '0') && plen == "00" && iface != "lo") {
      // Skip the "unreachable" default route the kernel keeps (flag RTF_REJECT 0x0200).
      const unsigned long f = std::strtoul(flags.c_str(), nullptr, 16);
      if (!(f & 0x0200)) return true;
    }
  }
  return false;
}

}  // namespace

bool InternetConnected() { return HasDefaultRouteV4() || HasDefaultRouteV6(); }

bool StartProgram(const std::string& file, const std::string& parameters) {
  // The program is named relative to the working directory: "./" keeps posix_spawn from
  // any PATH search, and no shell ever sees the parameters.
  const std::string path = file.find('/') == std::string::npos ? "./" + file : file;
  std::vector<std::string> words{file};
  std::istringstream split(parameters);
  for (std::string w; split >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The launcher must not inherit signal masks or ignored signals of ours.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  // Reap the child when it ends so no zombie remains while we still run; the updater
  // never waits for the launcher itself.
  std::thread([pid] { int status; while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {} }).detach();
  return true;
}

}  // namespace tolvik::os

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

void BringOtherUpdaterToFront(const std::string&) {}

}  // namespace tolvik::os
