#include "files/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tolvik {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Two writers of one target at once (two updaters where no lock could be had): the
// second's clean-up of leftovers must not take the first's file away under it.
TEST(AtomicFile, LeavesTheTemporaryFileOfAWriterStillAtWork) {
  test::TempDir dir;
  const std::string target = dir.File("tolvik.ini");
  test::WriteAll(target, "old");
  AtomicFile first(target);
  first.Write("first", 5);
  AtomicFile second(target);
  EXPECT_TRUE(fs::exists(first.TempPath()));
  second.Write("second", 6);
  EXPECT_NO_THROW(first.Commit());
  EXPECT_EQ(test::ReadAll(target), "first");
  EXPECT_NO_THROW(second.Commit());
  EXPECT_EQ(test::ReadAll(target), "second");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"tolvik.ini"});
}

TEST(AtomicFile, RemovesTheLeftoversOfAnEndedWriter) {
  test::TempDir dir;
  const std::string target = dir.File("tolvik.ini");
  test::WriteAll(dir.File(".tolvik.ini.0123456789abcdef.tmp"), "partial");
  test::WriteAll(dir.File(".tolvik.ini.notes.tmp"), "not ours");
  WriteFileAtomically(target, "new");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{".tolvik.ini.notes.tmp", "tolvik.ini"}));
}

}  // namespace
}  // namespace tolvik
