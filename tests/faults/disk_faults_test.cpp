// The update under faults of the file system: a full disk, a read-only folder, a
// read-only settings file, a launcher that is running. The updater runs as a child process.
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "fault_harness.h"

namespace tolvik::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// In the child: run as an ordinary user when the tests run as root (root writes anywhere).
void BecomeOrdinaryUser() {
  if (::getuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(125);
}

void GiveToOrdinaryUser(const std::string& dir) {
  if (::getuid() != 0) return;
  ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
  for (const auto& e : fs::recursive_directory_iterator(dir)) ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0);
}

TEST(DiskFaults, FullDiskLeavesTheOldFiles) {
  FaultBed bed;
  struct Case {
    const char* name;
    std::function<bool(const std::string& dir, std::function<void()>* in_child)> set_up;  // false: cannot here
    const char* expected;
  };
  const Case cases[] = {
      // 200 KB per file: the launcher (300 KB) cannot be written, the catalogues (150 KB)
      // can, but nothing is installed without the launcher.
      {"file size limit (RLIMIT_FSIZE)",
       [](const std::string&, std::function<void()>* in_child) {
         *in_child = [] {
           ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
           const rlimit limit{200 * 1000, 200 * 1000};
           ::setrlimit(RLIMIT_FSIZE, &limit);
         };
         return true;
       },
       "exe=old en=old po=old ini=old Version=1 temporary=0"},
      // A 240 KiB tmpfs: the launcher does not fit (and is removed), the catalogues do;
      // still nothing is installed without the launcher.
      {"full tmpfs",
       [](const std::string& dir, std::function<void()>*) {
         fs::create_directories(dir);
         return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=240k") == 0;
       },
       "exe=old en=old po=old ini=old Version=1 temporary=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string dir = work.File("installation");
    std::function<void()> in_child;
    if (!c.set_up(dir, &in_child)) {
      std::cout << "  " << c.name << ": cannot be set up here (mount refused), not run\n";
      continue;
    }
    bed.Install(dir);
    const ChildResult r = bed.Run(dir, {}, in_child);
    EXPECT_EQ(r.exit_code, 0);
    // The user gets their launcher; the failed download is not reported, only not recorded.
    EXPECT_NE(r.out.find("started tolvik.exe --lang en"), std::string::npos) << r.out;
    const DiskState s = Inspect(dir, bed.Old(), bed.New());
    EXPECT_EQ(s.Describe(), c.expected);
    std::cout << "  " << c.name << ": " << s.Describe() << "\n";
    ::umount2(dir.c_str(), MNT_DETACH);
  }
}

TEST(DiskFaults, ReadOnlyFolderOrSettings) {
  FaultBed bed;
  struct Case {
    const char* name;
    bool folder_read_only;
    const char* expected;
    const char* error;  // the report shown, empty for none
  };
  const Case cases[] = {
      // Nothing can be written: nothing is, and the launcher starts.
      {"read-only folder", true, "exe=old en=old po=old ini=old Version=1 temporary=0", ""},
      // The settings file would refuse the new version: found before anything moves, so
      // nothing is installed; the error is reported, then the launcher starts, and the
      // update is offered again at the next start.
      {"read-only tolvik.ini", false, "exe=old en=old po=old ini=old Version=1 temporary=0",
       "error Unable to create file \"tolvik.ini\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const std::string dir = work.File("installation");
    bed.Install(dir);
    GiveToOrdinaryUser(dir);
    if (c.folder_read_only) {
      for (const char* sub : {"", "/languages"}) ASSERT_EQ(::chmod((dir + sub).c_str(), 0555), 0);
    } else {
      ASSERT_EQ(::chmod((dir + "/tolvik.ini").c_str(), 0444), 0);
    }
    const ChildResult r = bed.Run(dir, {}, BecomeOrdinaryUser);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const DiskState s = Inspect(dir, bed.Old(), bed.New());
    EXPECT_EQ(s.Describe(), c.expected);
    if (*c.error) {
      EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out.find("error"), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("started tolvik.exe --lang en"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir + "/tolvik-updater.lock") && c.folder_read_only);
    std::cout << "  " << c.name << ": " << s.Describe() << (*c.error ? std::string(", ") + c.error : "") << "\n";
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir + "/languages").c_str(), 0755);
  }
}

// On Linux a running program's file may be replaced by a move: the running process keeps
// its own copy, the next start gets the new launcher.
TEST(DiskFaults, RunningLauncherIsReplaced) {
  FaultBed bed;
  TempDir work;
  const std::string dir = work.File("installation");
  bed.Install(dir);
  fs::copy_file("/bin/sleep", dir + "/tolvik.exe", fs::copy_options::overwrite_existing);
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execl("./tolvik.exe", "tolvik.exe", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const ChildResult r = bed.Run(dir);
  EXPECT_NE(r.out.find("started tolvik.exe --lang en"), std::string::npos) << r.out;
  EXPECT_EQ(ReadAll(dir + "/tolvik.exe"), bed.New().launcher);
  EXPECT_EQ(::kill(launcher, 0), 0) << "the running launcher goes on";
  const std::string exe = fs::read_symlink("/proc/" + std::to_string(launcher) + "/exe").string();
  EXPECT_NE(exe.find("(deleted)"), std::string::npos) << exe;
  ::kill(launcher, SIGKILL);
  ::waitpid(launcher, nullptr, 0);
  EXPECT_EQ(Inspect(dir, bed.Old(), bed.New()).Describe(), "exe=new en=new po=new ini=new Version=1.6 temporary=0");
}

}  // namespace
}  // namespace tolvik::test
