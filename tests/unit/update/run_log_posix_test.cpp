// The run log read safely: whatever another user or program put in its place, saving
// takes no longer than writing a file, and reads at most the log's bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "support/temp_dir.h"
#include "update/run_log.h"

namespace tolvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;
namespace fs = std::filesystem;

TEST(RunLog, WhatIsNotARegularFileIsSetAsideWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&, const std::string& log)> make;
  };
  const Case cases[] = {
      {"a FIFO nobody writes to", [](const TempDir&, const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }},
      {"a link to /dev/zero", [](const TempDir&, const std::string& log) { fs::create_symlink("/dev/zero", log); }},
      {"a link to a file of the user elsewhere",
       [](const TempDir& dir, const std::string& log) {
         WriteAll(dir.File("elsewhere"), "the user's own file");
         fs::create_symlink(dir.File("elsewhere"), log);
       }},
      {"a dangling link", [](const TempDir&, const std::string& log) { fs::create_symlink("/nonexistent/log", log); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.File("tolvik-updater.log");
    c.make(dir, file);
    RunLog log(file);
    log.Note("offered");
    auto saving = std::async(std::launch::async, [&] { return log.Save(); });
    if (saving.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "saving the log waits on what is in its place";
      // Let a reader blocked on the FIFO go, so that the test can end.
      const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_TRUE(saving.get());
    // Replaced by a plain file holding this run, which says what happened.
    const fs::file_status status = fs::symlink_status(file);
    EXPECT_TRUE(fs::is_regular_file(status));
    const std::string text = ReadAll(file);
    EXPECT_NE(text.find("earlier log set aside: not a regular file"), std::string::npos) << text;
    EXPECT_NE(text.find("offered"), std::string::npos) << text;
    if (fs::exists(dir.File("elsewhere"))) EXPECT_EQ(ReadAll(dir.File("elsewhere")), "the user's own file");
  }
}

TEST(RunLog, ReadsAtMostItsBoundOfAnOversizedLog) {
  TempDir dir;
  const std::string file = dir.File("tolvik-updater.log");
  // 1 MiB of earlier runs, as another program might leave; the newest must stay.
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024; ++i)
    big += "=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 run " + std::to_string(i) + "\r\n";
  const size_t last_run = big.rfind("=== ");
  const std::string newest = big.substr(last_run);
  WriteAll(file, big);
  RunLog log(file);
  log.Note("offered");
  ASSERT_TRUE(log.Save());
  const std::string text = ReadAll(file);
  EXPECT_LT(text.size(), kRunLogLimit);
  EXPECT_GT(text.size(), kRunLogLimit / 2);
  EXPECT_EQ(text.rfind("=== ", 0), 0u) << "starts with a whole run";
  EXPECT_NE(text.find(newest + "=== "), std::string::npos) << "the newest earlier run is kept whole";
  EXPECT_EQ(text.find("earlier log set aside"), std::string::npos);
}

}  // namespace
}  // namespace tolvik
