// Replacing files on Linux: links, setuid and setgid bits.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "platform/os.h"
#include "support/temp_dir.h"

namespace tolvik {
namespace {

namespace fs = std::filesystem;

// Counts only the direct entries of `dir`, links included, without going into subfolders, so a
// leftover temporary file beside the target raises the count.
size_t CountEntries(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFilePosix, ReplacesTheFileALinkNamesAndKeepsTheLink) {
  struct Case {
    const char* name;
    bool absolute;
    bool chain;        // link -> link -> file
    bool file_exists;  // a dangling link gets its file created
  };
  const Case cases[] = {
      {"relative link", false, false, true},
      {"absolute link", true, false, true},
      {"chain of links", false, true, true},
      {"dangling link", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::create_directories(dir.Path() / "install");
    fs::create_directories(dir.Path() / "shared");
    const fs::path real = dir.Path() / "shared" / "tolvik.ini";
    if (c.file_exists) test::WriteAll(real.string(), "[DEFAULT]\nVersion=1\n");
    const fs::path link = dir.Path() / "install" / "tolvik.ini";
    // A relative first hop is resolved from the link's own folder, so "../shared/tolvik.ini" from
    // install reaches the real file in shared.
    const fs::path first_hop = c.absolute ? real : fs::path("../shared/tolvik.ini");
    if (c.chain) {
      fs::create_symlink(first_hop, dir.Path() / "install" / "middle.ini");
      // The outer link names "middle.ini" relative to install, and middle.ini holds the first hop,
      // so the write has to follow two links to reach the real file.
      fs::create_symlink("middle.ini", link);
    } else {
      fs::create_symlink(first_hop, link);
    }
    WriteFileAtomically(link.string(), "[DEFAULT]\nVersion=2\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(test::ReadAll(real.string()), "[DEFAULT]\nVersion=2\n");
    EXPECT_EQ(CountEntries(dir.Path() / "shared"), 1u) << "the temporary file was beside the real file";
    // install holds the link alone, or the link plus middle.ini when chained, so nothing written
    // there may stay behind.
    EXPECT_EQ(CountEntries(dir.Path() / "install"), c.chain ? 2u : 1u);
  }
}

TEST(AtomicFilePosix, NeverCarriesSetuidOrSetgidOver) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  // The mask 07777 keeps the permission bits and the three special bits; each special bit is
  // dropped while the rest stay, e.g. 06711 loses both setuid and setgid and ends as 0711, 01755
  // loses the sticky bit and ends as 0755, and 0640 has none to lose.
  for (const Case c : {Case{04755, 0755}, Case{02750, 0750}, Case{06711, 0711}, Case{0640, 0640}, Case{01755, 0755}}) {
    SCOPED_TRACE(c.before);
    test::TempDir dir;
    const std::string target = dir.File("tolvik.exe");
    test::WriteAll(target, "old");
    // The mode is set by chmod after the write, so the process umask cannot clear the special bits
    // before the move is tried.
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    const std::string source = dir.File("tolvik.exe.download");
    test::WriteAll(source, "new");
    ASSERT_TRUE(os::MoveIntoPlace(source, target));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(test::ReadAll(target), "new");
  }
}

TEST(AtomicFilePosix, MovesALauncherThroughItsLink) {
  test::TempDir dir;
  fs::create_directories(dir.Path() / "bin");
  test::WriteAll(dir.File("bin/tolvik-1.exe"), "old");
  // The link target is relative to the folder holding the link, so it names dir/bin/tolvik-1.exe.
  fs::create_symlink("bin/tolvik-1.exe", dir.Path() / "tolvik.exe");
  test::WriteAll(dir.File("tolvik.exe.download"), "new");
  ASSERT_TRUE(os::MoveIntoPlace(dir.File("tolvik.exe.download"), dir.File("tolvik.exe")));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "tolvik.exe"));
  // The new bytes land in the file the link names, the link itself stays a link, and the download
  // file is gone because it was moved rather than copied.
  EXPECT_EQ(test::ReadAll(dir.File("bin/tolvik-1.exe")), "new");
  EXPECT_FALSE(fs::exists(dir.Path() / "tolvik.exe.download"));
}

}  // namespace
}  // namespace tolvik
