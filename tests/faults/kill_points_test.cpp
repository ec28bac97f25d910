// SIGKILL at every step of the update road that writes, and a second updater started
// while one runs. The updater runs as a child process (tests/faults/update_runner.cpp).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "fault_harness.h"

namespace tolvik::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ExpectOldOrNew(const DiskState& s) {
  for (const std::string* file : {&s.launcher, &s.english, &s.default_catalogue, &s.settings})
    EXPECT_TRUE(*file == "old" || *file == "new") << *file;
  EXPECT_TRUE(s.version == "1" || s.version == "1.6") << s.version;
  // The new version is recorded only once everything it names is in place.
  if (s.version == "1.6") {
    EXPECT_EQ(s.launcher, "new");
    EXPECT_EQ(s.english, "new");
    EXPECT_EQ(s.default_catalogue, "new");
  }
}

void ExpectComplete(const DiskState& s) {
  EXPECT_EQ(s.launcher, "new");
  EXPECT_EQ(s.english, "new");
  EXPECT_EQ(s.default_catalogue, "new");
  EXPECT_EQ(s.settings, "new");
  EXPECT_EQ(s.version, "1.6");
  EXPECT_TRUE(s.temporary.empty()) << s.Describe();
}

TEST(KillPoints, EveryStepThatWritesLeavesTheOldOrTheNewInstallation) {
  FaultBed bed;
  TempDir work;
  // The whole road once, every step that writes listed.
  const std::string road = work.File("road");
  bed.Install(road);
  const std::string road_trace = work.File("road.trace");
  const ChildResult full = bed.RunWithShim(road, "", 0, road_trace);
  ASSERT_EQ(full.exit_code, 0) << full.out;
  EXPECT_NE(full.out.find("started tolvik.exe --lang en"), std::string::npos) << full.out;
  ExpectComplete(Inspect(road, bed.Old(), bed.New()));
  const std::vector<std::string> steps = Lines(road_trace);
  ASSERT_GE(steps.size(), 10u);

  std::ostringstream table;
  std::vector<std::string> reached;
  std::map<std::string, int> seen;
  for (const std::string& line : steps) {
    const std::string step = line.substr(line.find(' ') + 1);
    const int nth = ++seen[step];
    const std::string name = step + " #" + std::to_string(nth);
    SCOPED_TRACE("killed before " + name);
    const std::string dir = work.File("kill");
    bed.Install(dir);
    const ChildResult killed = bed.RunWithShim(dir, step, nth);
    if (killed.signal != SIGKILL) {
      // How many pieces a body arrives in varies from run to run; every other step is
      // the same in each.
      EXPECT_TRUE(step.rfind("fwrite ", 0) == 0 || step.rfind("fflush ", 0) == 0) << "not reached";
      ExpectComplete(Inspect(dir, bed.Old(), bed.New()));
      table << "  " << name << ": not reached in this run\n";
      fs::remove_all(dir);
      continue;
    }
    reached.push_back(step);
    EXPECT_EQ(killed.out.find("started"), std::string::npos) << "the launcher starts after the last write";
    const DiskState at_kill = Inspect(dir, bed.Old(), bed.New());
    ExpectOldOrNew(at_kill);
    // The next start finishes the update (or finds it finished) and clears what is left.
    const ChildResult next = bed.Run(dir);
    EXPECT_NE(next.out.find("started tolvik.exe --lang en"), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find("error"), std::string::npos) << next.out;
    const DiskState after = Inspect(dir, bed.Old(), bed.New());
    ExpectComplete(after);
    table << "  " << name << "\n      at the kill: " << at_kill.Describe()
          << "\n      after the next run: " << after.Describe() << "\n";
    fs::remove_all(dir);
  }
  // The steps that matter most are on the road and were killed at.
  for (const char* step : {
           "fwrite .tolvik.exe.download.*.tmp",  // inside the launcher download
           "rename tolvik.exe.download",         // the download complete, not yet verified
           "chmod tolvik.exe.download",          // verified, not yet moved
           "rename tolvik.exe",                  // the launcher's move
           "fwrite languages/.tolvik.en.po.*.tmp",
           "rename languages/tolvik.en.po",
           "fwrite languages/.tolvik.po.*.tmp",
           "rename languages/tolvik.po",
           "fsync .tolvik.ini.*.tmp",  // inside the settings write
           "rename tolvik.ini",
       })
    EXPECT_NE(std::find(reached.begin(), reached.end(), step), reached.end()) << "no kill before " << step;
  EXPECT_GE(reached.size(), 10u);
  std::cout << "Kill points (" << reached.size() << " runs killed; the whole road took " << steps.size()
            << " steps that write):\n" << table.str();
}

TEST(SecondUpdater, EndsAtOnceAndTouchesNothing) {
  FaultBed bed;
  TempDir work;
  const std::string dir = work.File("installation");
  bed.Install(dir);
  // The first updater shows its window and waits there, holding the installation.
  auto first = std::async(std::launch::async, [&] { return bed.Run(dir, {}, {}, "wait", 30); });
  ASSERT_TRUE(bed.Server().WaitForRequests(1, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string trace = work.File("second.trace");
  const auto start = std::chrono::steady_clock::now();
  const ChildResult second = bed.RunWithShim(dir, "", 0, trace);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "busy\n") << "no window, no launcher start";
  EXPECT_LT(took, std::chrono::seconds(2));
  for (const std::string& step : Lines(trace))
    EXPECT_NE(step.find("tolvik-updater.lock"), std::string::npos) << "wrote " << step;
  EXPECT_EQ(bed.Server().RequestCount(), 1u) << "the second asked the server nothing";

  const ChildResult first_result = first.get();
  EXPECT_NE(first_result.out.find("window"), std::string::npos) << first_result.out;
  const DiskState s = Inspect(dir, bed.Old(), bed.New());
  EXPECT_EQ(s.Describe(), "exe=old en=old po=old ini=old Version=1 temporary=0");

  // The lock went with the first: the next updater does the update.
  const ChildResult third = bed.Run(dir);
  EXPECT_NE(third.out.find("started tolvik.exe --lang en"), std::string::npos) << third.out;
  ExpectComplete(Inspect(dir, bed.Old(), bed.New()));
}

}  // namespace
}  // namespace tolvik::test
