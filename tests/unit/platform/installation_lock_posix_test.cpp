// The installation lock cannot be held against the player: made owner-only, and a lock
// file that another user could hold (theirs, or not a regular file) is not used at all.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/os.h"
#include "support/temp_dir.h"

namespace tolvik {
namespace {

using Result = os::InstallationLock::Result;
using test::TempDir;
using test::WriteAll;
namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(InstallationLock, CreatedOwnerOnlyAndBusyForASecondUpdater) {
  TempDir dir;
  const std::string lock_file = dir.File("tolvik-updater.lock");
  const mode_t old_mask = ::umask(0);  // whatever the user's umask allows
  os::InstallationLock first;
  const Result got = first.TryAcquire(dir.Path().string());
  ::umask(old_mask);
  ASSERT_EQ(got, Result::kAcquired);
  EXPECT_EQ(ModeOf(lock_file), 0600u);
  os::InstallationLock second;
  EXPECT_EQ(second.TryAcquire(dir.Path().string()), Result::kBusy);
  EXPECT_EQ(second.Reason(), "");
}

TEST(InstallationLock, OwnLockFileOfAnEarlierVersionIsClosedToOthers) {
  TempDir dir;
  const std::string lock_file = dir.File("tolvik-updater.lock");
  WriteAll(lock_file, "");
  ASSERT_EQ(::chmod(lock_file.c_str(), 0644), 0);
  os::InstallationLock lock;
  EXPECT_EQ(lock.TryAcquire(dir.Path().string()), Result::kAcquired);
  EXPECT_EQ(ModeOf(lock_file), 0600u);
}

TEST(InstallationLock, LockFileAnotherUserCouldHoldIsNotUsed) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& lock_file)> make;  // false: cannot be made here
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& f) { return ::mkfifo(f.c_str(), 0666) == 0; },
       "tolvik-updater.lock is not a regular file"},
      {"a folder", [](const std::string& f) { return fs::create_directory(f); },
       "tolvik-updater.lock is not a regular file"},
      {"a link to a file of the user",
       [](const std::string& f) {
         WriteAll(f + ".target", "");
         fs::create_symlink(f + ".target", f);
         return true;
       },
       "tolvik-updater.lock is a symbolic link"},
      {"owned by another user, who holds it",
       [](const std::string& f) {
         WriteAll(f, "");
         // Only root can give a file away (last: the case is skipped as any other user).
         return ::geteuid() == 0 && ::chown(f.c_str(), 65534, 65534) == 0 && ::chmod(f.c_str(), 0644) == 0;
       },
       "tolvik-updater.lock belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string lock_file = dir.File("tolvik-updater.lock");
    if (!c.make(lock_file)) {
      GTEST_SKIP() << "cannot make the case here: " << c.name;
    }
    // Whoever made it holds it, as `flock -x tolvik-updater.lock sleep 30` would.
    const int held = ::open(lock_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (held >= 0) ::flock(held, LOCK_EX | LOCK_NB);
    const auto start = std::chrono::steady_clock::now();
    os::InstallationLock lock;
    EXPECT_EQ(lock.TryAcquire(dir.Path().string()), Result::kNotUsed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(lock.Reason(), c.reason);
    if (held >= 0) ::close(held);
  }
}

}  // namespace
}  // namespace tolvik
