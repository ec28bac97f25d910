// SIGKILL at every step of the update road that writes, and a second updater started
// while one runs. The updater runs as a child process (tests/faults/update_runner.cpp).
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "fault_harness.h"
#include "platform/os.h"
#include "trust/signature.h"

namespace tolvik::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// At a kill: the old installation whole, the new one whole, or the commit under way with
// its journal, every file old or new. Nothing of the new version counts before the journal.
void ExpectOldNewOrCommitting(const DiskState& s) {
  for (const std::string* file : {&s.launcher, &s.english, &s.default_catalogue, &s.settings})
    EXPECT_TRUE(*file == "old" || *file == "new") << s.Describe();
  EXPECT_TRUE(s.version == "1" || s.version == "1.6") << s.version;
  if (s.journal) return;
  const std::string whole = s.launcher;
  EXPECT_TRUE(s.english == whole && s.default_catalogue == whole && s.settings == whole) << s.Describe();
}

void ExpectComplete(const DiskState& s) {
  EXPECT_EQ(s.launcher, "new");
  EXPECT_EQ(s.english, "new");
  EXPECT_EQ(s.default_catalogue, "new");
  EXPECT_EQ(s.settings, "new");
  EXPECT_EQ(s.version, "1.6");
  EXPECT_FALSE(s.journal);
  EXPECT_TRUE(s.temporary.empty()) << s.Describe();
}

// Kills the updater before each step of the update that writes, then starts it again:
// every step once on Linux; under Wine (slower to start) the first of each description
// and every step of the commit. Returns the steps killed at, in order ("step #n").
std::vector<std::string> KillTable(FaultBed& bed, bool first_of_each_only) {
  TempDir work;
  // The whole road once, every step that writes listed.
  const std::string road = work.File("road");
  bed.Install(road);
  const std::string road_trace = work.File("road.trace");
  const ChildResult full = bed.RunWithShim(road, "", 0, road_trace);
  EXPECT_EQ(full.exit_code, 0) << full.out;
  EXPECT_NE(full.out.find("started tolvik.exe --lang en"), std::string::npos) << full.out;
  ExpectComplete(Inspect(road, bed.Old(), bed.New()));
  const std::vector<std::string> steps = Lines(road_trace);
  EXPECT_GE(steps.size(), 10u);

  std::ostringstream table;
  std::vector<std::string> reached;
  std::map<std::string, int> seen;
  bool committing = false;
  for (const std::string& line : steps) {
    const std::string step = line.substr(line.find(' ') + 1);
    const int nth = ++seen[step];
    committing = committing || step == "rename tolvik-updater.journal";
    if (first_of_each_only && nth > 1 && !committing) continue;
    const std::string name = step + " #" + std::to_string(nth);
    SCOPED_TRACE("killed before " + name);
    const std::string dir = work.File("kill");
    bed.Install(dir);
    const ChildResult killed = bed.RunWithShim(dir, step, nth);
    if (!FaultBed::Killed(killed)) {
      // How many pieces a body arrives in varies from run to run; every other step is
      // the same in each.
      EXPECT_TRUE(step.rfind("fwrite ", 0) == 0 || step.rfind("fflush ", 0) == 0) << "not reached";
      ExpectComplete(Inspect(dir, bed.Old(), bed.New()));
      table << "  " << name << ": not reached in this run\n";
      fs::remove_all(dir);
      continue;
    }
    reached.push_back(name);
    EXPECT_EQ(killed.out.find("started"), std::string::npos) << "the launcher starts after the last write";
    const DiskState at_kill = Inspect(dir, bed.Old(), bed.New());
    ExpectOldNewOrCommitting(at_kill);
    // The next start finishes the commit (or the whole update) and clears what is left.
    const ChildResult next = bed.Run(dir);
    EXPECT_NE(next.out.find("started tolvik.exe --lang en"), std::string::npos) << next.out;
    EXPECT_EQ(next.out.find("error"), std::string::npos) << next.out;
    const DiskState after = Inspect(dir, bed.Old(), bed.New());
    ExpectComplete(after);
    table << "  " << name << "\n      at the kill: " << at_kill.Describe()
          << "\n      after the next run: " << after.Describe() << "\n";
    fs::remove_all(dir);
  }
  std::cout << "Kill points" << (bed.UnderWine() ? " under Wine" : "") << " (" << reached.size()
            << " runs killed; the whole road took " << steps.size() << " steps that write):\n"
            << table.str();
  return reached;
}

// The steps that matter most, described alike on both builds: inside each download,
// between download and check, the journal, each move of the commit, the settings write
// and the journal's removal.
const char* const kKeySteps[] = {
    "fwrite .tolvik.exe.download.*.tmp",  // inside the launcher download
    "rename tolvik.exe.download",         // the download complete, not yet checked
    "fwrite languages/.tolvik.en.po.download.*.tmp",
    "rename languages/tolvik.po.download",  // the last download complete
    "rename tolvik-updater.journal",        // the commit decided
    "rename tolvik.exe",                    // the commit's first move
    "rename languages/tolvik.en.po",
    "rename languages/tolvik.po",
    "fsync .tolvik.ini.*.tmp",  // inside the settings write
    "rename tolvik.ini",
    "remove tolvik-updater.journal",  // the commit's end
};

// A commit killed before its first move, then the next start killed before each step of
// its roll-forward (up to the journal's removal), then one more start. Returns the steps
// killed at.
std::vector<std::string> RollForwardTable(FaultBed& bed) {
  TempDir work;
  auto interrupted = [&](const std::string& dir) {
    bed.Install(dir);
    EXPECT_TRUE(FaultBed::Killed(bed.RunWithShim(dir, "rename tolvik.exe", 1)));
    EXPECT_TRUE(Inspect(dir, bed.Old(), bed.New()).journal);
  };
  const std::string road = work.File("road");
  interrupted(road);
  const std::string trace = work.File("road.trace");
  const ChildResult finished = bed.RunWithShim(road, "", 0, trace);
  EXPECT_NE(finished.out.find("started tolvik.exe --lang en"), std::string::npos) << finished.out;
  ExpectComplete(Inspect(road, bed.Old(), bed.New()));
  EXPECT_NE(ReadAll(road + "/tolvik-updater.log").find("unfinished update finished"), std::string::npos);

  std::ostringstream table;
  std::vector<std::string> reached;
  std::map<std::string, int> seen;
  for (const std::string& line : Lines(trace)) {
    const std::string step = line.substr(line.find(' ') + 1);
    const int nth = ++seen[step];
    const std::string name = step + " #" + std::to_string(nth);
    SCOPED_TRACE("roll-forward killed before " + name);
    const std::string dir = work.File("kill");
    interrupted(dir);
    const ChildResult killed = bed.RunWithShim(dir, step, nth);
    EXPECT_TRUE(FaultBed::Killed(killed)) << killed.out;
    reached.push_back(name);
    const DiskState at_kill = Inspect(dir, bed.Old(), bed.New());
    ExpectOldNewOrCommitting(at_kill);
    const ChildResult next = bed.Run(dir);
    EXPECT_NE(next.out.find("started tolvik.exe --lang en"), std::string::npos) << next.out;
    const DiskState after = Inspect(dir, bed.Old(), bed.New());
    ExpectComplete(after);
    table << "  " << name << "\n      at the kill: " << at_kill.Describe()
          << "\n      after the next run: " << after.Describe() << "\n";
    fs::remove_all(dir);
    if (step == "remove tolvik-updater.journal") break;  // the roll-forward's last step
  }
  std::cout << "Kill points inside the roll-forward" << (bed.UnderWine() ? " under Wine" : "") << " ("
            << reached.size() << " runs killed):\n" << table.str();
  return reached;
}

void ExpectRollForwardStepsReached(const std::vector<std::string>& reached) {
  for (const char* step : {"rename tolvik.exe #1", "rename languages/tolvik.en.po #1", "rename languages/tolvik.po #1",
                           "rename tolvik.ini #1", "remove tolvik-updater.journal #1"})
    EXPECT_NE(std::find(reached.begin(), reached.end(), step), reached.end()) << "no kill before " << step;
}

void ExpectKeyStepsReached(const std::vector<std::string>& reached) {
  auto find = [&](const std::string& step, std::vector<std::string>::const_iterator from) {
    return std::find_if(from, reached.end(), [&](const std::string& name) { return name.rfind(step + " #", 0) == 0; });
  };
  for (const char* step : kKeySteps) EXPECT_NE(find(step, reached.begin()), reached.end()) << "no kill before " << step;
  // The journal's removal that ends the commit, not only the clean-up before the downloads.
  EXPECT_NE(find("remove tolvik-updater.journal", find("rename tolvik.ini", reached.begin())), reached.end());
}

TEST(KillPoints, EveryStepThatWritesLeavesTheOldOrTheNewInstallation) {
  FaultBed bed;
  const std::vector<std::string> reached = KillTable(bed, false);
  ExpectKeyStepsReached(reached);
  EXPECT_GE(reached.size(), 15u);
}

TEST(KillPoints, InsideTheRollForward) {
  FaultBed bed;
  ExpectRollForwardStepsReached(RollForwardTable(bed));
}

// The same table against the Windows test variant of the updater under Wine, when the
// Windows build gives its path (its ctest does; see tests/CMakeLists.txt).
TEST(KillPointsWine, EveryStepKindLeavesTheOldOrTheNewInstallation) {
  const char* runner = std::getenv("TOLVIK_WINE_RUNNER");
  if (!runner || !*runner) GTEST_SKIP() << "TOLVIK_WINE_RUNNER not set: the Windows build runs this test";
  // The prefix made first (a fresh one takes a while), then one server for all runs,
  // started apart, so that no run waits for it to go away while it holds the output pipe.
  // (-p on a server that already runs makes it persistent too, and fails harmlessly.)
  ASSERT_EQ(std::system("wineboot -i >/dev/null 2>&1"), 0);
  (void)std::system("wineserver -p >/dev/null 2>&1");
  FaultBed bed;
  bed.UseWineRunner(runner);
  ExpectKeyStepsReached(KillTable(bed, true));
  ExpectRollForwardStepsReached(RollForwardTable(bed));
  (void)std::system("wineserver -k >/dev/null 2>&1");
}

// A journal that cannot be trusted is discarded: the staged files go, the installation
// stays whole (old), and the launcher starts; a good one is finished before anything else.
TEST(KillPoints, JournalFoundAtStart) {
  FaultBed bed;
  TempDir work;
  const std::string sha_new_launcher = [&] {
    WriteAll(work.File("exe"), bed.New().launcher);
    return trust::Sha256OfFile(work.File("exe"));
  }();
  const std::string zeros(64, '0');
  struct Case {
    const char* name;
    std::string journal;
    const char* expected;
  };
  const Case cases[] = {
      {"good", "tolvik-updater journal 1\nmove tolvik.exe.download tolvik.exe " + sha_new_launcher +
                   "\nversion 1.6\nend\n",
       "exe=new en=old po=old ini=new Version=1.6 temporary=0"},
      {"truncated", "tolvik-updater journal 1\nmove tolvik.exe.download tolvik.exe " + sha_new_launcher + "\nvers",
       "exe=old en=old po=old ini=old Version=1 temporary=0"},
      {"hash mismatch", "tolvik-updater journal 1\nmove tolvik.exe.download tolvik.exe " + zeros +
                            "\nversion 1.6\nend\n",
       "exe=old en=old po=old ini=old Version=1 temporary=0"},
      {"outside the installation", "tolvik-updater journal 1\nmove tolvik.exe.download ../tolvik.exe " +
                                       sha_new_launcher + "\nversion 1.6\nend\n",
       "exe=old en=old po=old ini=old Version=1 temporary=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = work.File(std::string("j-") + c.name);
    bed.Install(d);
    WriteAll(d + "/tolvik.exe.download", bed.New().launcher);
    WriteAll(d + "/tolvik-updater.journal", c.journal);
    // No update on offer: the start ends at the launcher once the journal is dealt with.
    WriteAll(d + "/tolvik-updater.ini", "[Updater]\r\nServerURL=http://127.0.0.1:9\r\nCheckTimeout=2\r\n");
    const ChildResult r = bed.Run(d, {}, {}, "wait");
    EXPECT_NE(r.out.find("started tolvik.exe --lang en"), std::string::npos) << r.out;
    EXPECT_EQ(Inspect(d, bed.Old(), bed.New()).Describe(), c.expected);
    const std::string log = ReadAll(d + "/tolvik-updater.log");
    EXPECT_NE(log.find(std::string(c.name) == "good" ? "unfinished update finished" : "unfinished update discarded"),
              std::string::npos)
        << log;
  }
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
