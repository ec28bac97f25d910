/*
 * Tests RunLog, which keeps notes in memory and writes them only on Save, as one run under a UTC
 * stamp header with each note prefixed by its time. Saving keeps earlier runs from the file,
 * dropping the oldest whole runs to stay under a size limit. A later Save rewrites its own run
 * rather than adding another. The tests also cover escaping and bounding outside values, and
 * failing without changes when a folder takes the log's place or the folder is read-only.
 */
#include "update/run_log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace tolvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The log with the times taken out, which differ from run to run.
std::string WithoutTimes(const std::string& log) {
  // ECMAScript ^ matches only at the start of the input, so line stamps are also sought after each
  // newline, and $1 puts that newline back.
  static const std::regex kHeaderTime(R"(=== \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)");
  static const std::regex kLineTime(R"((^|\n)\d\d:\d\d:\d\d )");
  return std::regex_replace(std::regex_replace(log, kHeaderTime, "=== T"), kLineTime, "$1");
}

TEST(RunLog, WritesOnlyWhenSavedAndRewritesItsOwnRun) {
  TempDir dir;
  const std::string file = dir.File("tolvik-updater.log");
  {
    RunLog log(file);
    log.Note("installed version 1.0");
    EXPECT_FALSE(std::filesystem::exists(file)) << "noting alone must not touch the disk";
  }
  // Destroying a log that was never saved writes nothing either.
  EXPECT_FALSE(std::filesystem::exists(file));

  RunLog log(file);
  // Quoted escapes the CR and LF and adds quotes; Note itself escapes a bare line break, as the
  // second note shows.
  log.Note("latest version " + RunLog::Quoted("1.6\r\n") + ": update offered");
  ASSERT_TRUE(log.Save());
  EXPECT_TRUE(log.Saved());
  log.Note("a value\nwith a break");
  // The second Save leaves one header holding both notes instead of appending a second run.
  ASSERT_TRUE(log.Save());
  EXPECT_EQ(WithoutTimes(ReadAll(file)),
            "=== T tolvik-updater\r\n"
            "latest version \"1.6\\r\\n\": update offered\r\n"
            "a value\\nwith a break\r\n");
}

// The stamps are UTC, as the C library tells it, taken while the note was made.
TEST(RunLog, StampsAreTheTimeInUtc) {
  // Formats the current time through gmtime, the C library's UTC view that the stamps must match.
  auto utc = [](const char* format) {
    const std::time_t t = std::time(nullptr);
    char text[64] = "";
    std::strftime(text, sizeof text, format, std::gmtime(&t));
    return std::string(text);
  };
  TempDir dir;
  const std::string file = dir.File("tolvik-updater.log");
  RunLog log(file);
  std::string before_header, before_line, after_header, after_line;
  // Taken again when the second changed meanwhile.
  do {
    before_header = utc("=== %Y-%m-%d %H:%M:%S UTC tolvik-updater\r\n");
    before_line = utc("%H:%M:%S one\r\n");
    // A fresh RunLog on each pass keeps the run to the single note.
    log = RunLog(file);
    log.Note("one");
    ASSERT_TRUE(log.Save());
    after_header = utc("=== %Y-%m-%d %H:%M:%S UTC tolvik-updater\r\n");
    after_line = utc("%H:%M:%S one\r\n");
  } while (before_header != after_header);
  EXPECT_EQ(ReadAll(file), before_header + before_line);
}

TEST(RunLog, KeepsEarlierRunsAndDropsTheOldestBelowTheLimit) {
  struct Case {
    const char* name;
    std::string existing;
    size_t limit;
    std::string kept;  // what must stay of the existing log
  };
  // Each earlier run is 58 bytes; the new run, a 44-byte header plus the 16-byte three line, is
  // 60.
  const std::string run1 = "=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 one\r\n";
  const std::string run2 = "=== 2026-01-02 10:00:00 UTC tolvik-updater\r\n10:00:00 two\r\n";
  // With limit run2.size() + 65 = 123, run2 plus the new run make 118 bytes, while also keeping
  // run1 or the 8-byte garbage line would pass 123, so only run2 stays. With limit 60 the new run
  // alone fills it.
  const Case cases[] = {
      {"room for all", run1 + run2, 64 * 1024, run1 + run2},
      {"the oldest run goes", run1 + run2, run2.size() + 65, run2},
      {"every earlier run goes", run1 + run2, 60, ""},
      {"a cut-off run gets its line end", "=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 cut", 64 * 1024,
       "=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 cut\r\n"},
      {"text that is no run counts as one", "garbage\n" + run2, run2.size() + 65, run2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("tolvik-updater.log");
    WriteAll(file, c.existing);
    RunLog log(file, c.limit);
    log.Note("three");
    ASSERT_TRUE(log.Save());
    const std::string now = ReadAll(file);
    // What is kept must come first, unchanged, followed by exactly the new run.
    EXPECT_EQ(now.substr(0, c.kept.size()), c.kept);
    EXPECT_EQ(WithoutTimes(now.substr(c.kept.size())), "=== T tolvik-updater\r\nthree\r\n");
    // Checked only when something is kept, since with limit 60 the new run alone is exactly the
    // limit.
    if (!c.kept.empty()) EXPECT_LT(now.size(), c.limit);
  }
}

TEST(RunLog, BoundsValuesFromOutside) {
  const std::string page(5000, 'x');
  // Within the bound a value is only escaped and quoted; beyond it only the first bytes are kept
  // and the full length is added.
  EXPECT_EQ(RunLog::Quoted("ab\x01", 120), "\"ab\\x01\"");
  EXPECT_EQ(RunLog::Quoted(page, 10), "\"xxxxxxxxxx\"... (5000 bytes)");
  TempDir dir;
  RunLog log(dir.File("log"));
  log.Note(page);
  ASSERT_TRUE(log.Save());
  // Note bounds its own text, so a 5000-byte note leaves a far smaller file.
  EXPECT_LT(ReadAll(dir.File("log")).size(), 1200u);
}

TEST(RunLog, AFileThatCannotBeWrittenIsLeftAlone) {
  TempDir dir;
  // A folder in the log's place: it can be neither replaced nor read as a file.
  const std::string file = dir.File("tolvik-updater.log");
  std::filesystem::create_directory(file);
  WriteAll(dir.File("tolvik-updater.log/inside"), "mine");
  RunLog log(file);
  log.Note("offered");
  EXPECT_FALSE(log.Save());
  EXPECT_FALSE(log.Saved());
  EXPECT_EQ(ReadAll(dir.File("tolvik-updater.log/inside")), "mine");
  // Only the folder itself may remain in dir: the save neither replaced it nor left a temporary
  // file beside it.
  size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "no temporary file may stay behind";
}

// Runs again as an ordinary user (CTest "unit_unprivileged"): root writes anywhere.
TEST(RunLog, ReadOnlyFolderKeepsTheOldLog) {
  TempDir dir;
  const std::string old_log = "=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 earlier\r\n";
  WriteAll(dir.File("tolvik-updater.log"), old_log);
  // With every write bit gone, an ordinary user can neither create nor rename entries in the
  // folder.
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                               std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  // The probe shows whether this user can write anyway, as root can.
  const bool writable = static_cast<bool>(std::ofstream(dir.File("probe")));
  RunLog log(dir.File("tolvik-updater.log"));
  log.Note("offered");
  const bool saved = log.Save();
  // Write access is restored before the skip or any check, so the temporary folder can still be
  // removed.
  std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  if (writable) GTEST_SKIP() << "this user may write into read-only folders";
  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadAll(dir.File("tolvik-updater.log")), old_log);
}

}  // namespace
}  // namespace tolvik
