// A signed release rolled out to a share of installations: each installation's bucket,
// kept in "tolvik-updater.state", decides whether it is offered the update.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "platform/os.h"
#include "program_harness.h"
#include "trust/signature.h"
#include "update/installation_bucket.h"

namespace tolvik::test {
namespace {

const std::string kIni = "[DEFAULT]\r\nVersion=1.0\r\nLANG=English\r\n";

std::string Sha256(const std::string& bytes) {
  TempDir dir;
  WriteAll(dir.File("f"), bytes);
  return trust::Sha256OfFile(dir.File("f"));
}

// A signed release 1.6; `rollout` empty: no Rollout line.
std::string SignedRelease(const std::string& rollout) {
  return "SIGNED BY Tolvik Test Publisher\n[Release]\r\nVersion=1.6\r\nExpires=2027-03-01T00:00:00Z\r\n"
         "tolvik.exe=sha256:" + Sha256("SIGNED NEW") + "\r\ntolvik.en.po=sha256:" + Sha256("new en") +
         "\r\ntolvik.po=sha256:" + Sha256("new default") + "\r\n" +
         (rollout.empty() ? "" : "Rollout=" + rollout + "\r\n");
}

void Install(ProgramRun& run, const std::string& rollout) {
  run.signed_release = true;
  run.Write("tolvik.ini", kIni);
  run.Write("tolvik.exe", "OLD LAUNCHER");
  run.Server().Serve("/app/release.p7", SignedRelease(rollout));
  run.Server().Serve("/app/tolvik.exe", "SIGNED NEW");
  run.Server().Serve("/app/tolvik.en.po", "new en");
  run.Server().Serve("/app/tolvik.po", "new default");
}

std::string StateWith(int bucket) { return "[State]\r\nBucket=" + std::to_string(bucket) + "\r\n"; }

int StoredBucket(ProgramRun& run) {
  int bucket = -1;
  return ReadInstallationBucket(run.File(kUpdaterStateFile), &bucket) ? bucket : -1;
}

// Runs the check; true when the update was offered (the window shown), else the launcher
// was started at once as it is.
bool Offered(ProgramRun& run) {
  run.Start();
  if (run.Form().Visible()) return true;
  EXPECT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.started, (std::vector<std::pair<std::string, std::string>>{{"tolvik.exe", "--lang en"}}));
  EXPECT_EQ(run.Read("tolvik.ini"), kIni);
  return false;
}

TEST(RolloutFlow, BucketBelowRolloutIsOffered) {
  struct Case {
    int bucket;
    std::string rollout;
    bool offered;
  } cases[] = {
      {0, "1", true},   {1, "1", false},  {24, "25", true}, {25, "25", false}, {99, "25", false},
      {98, "99", true}, {99, "99", false}, {99, "100", true}, {99, "", true},    {0, "100", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("bucket " + std::to_string(c.bucket) + ", Rollout " + c.rollout);
    ProgramRun run;
    Install(run, c.rollout);
    run.Write(kUpdaterStateFile, StateWith(c.bucket));
    EXPECT_EQ(Offered(run), c.offered);
    EXPECT_EQ(run.random_calls, 0);
    EXPECT_EQ(StoredBucket(run), c.bucket);
    if (!c.offered) {
      EXPECT_NE(run.Read("tolvik-updater.log")
                    .find("rollout " + c.rollout + "%: bucket " + std::to_string(c.bucket) +
                          " is not in, update not offered"),
                std::string::npos);
    }
  }
}

// Without a partial rollout nothing is read, drawn or written for it: starts stay as they were.
TEST(RolloutFlow, FullReleaseLeavesNoStateFile) {
  for (const std::string rollout : {"", "100"}) {
    SCOPED_TRACE(rollout);
    ProgramRun run;
    Install(run, rollout);
    EXPECT_TRUE(Offered(run));
    EXPECT_EQ(run.random_calls, 0);
    EXPECT_FALSE(std::filesystem::exists(run.File(kUpdaterStateFile)));
  }
}

// A state file that is missing or does not hold a bucket gets a new one, drawn evenly
// (draws above the last whole hundred of 2^32 are drawn again) and stored.
TEST(RolloutFlow, MissingOrCorruptStateFileDrawsANewBucket) {
  struct Case {
    const char* what;
    std::optional<std::string> state;
    std::vector<std::uint32_t> draws;
    int bucket;
    bool offered;  // with Rollout=10
  } cases[] = {
      {"missing", std::nullopt, {7}, 7, true},
      {"missing, draw above the last hundred", std::nullopt, {4294967295u, 4294967200u, 1234}, 34, false},
      {"empty", "", {9}, 9, true},
      {"bucket 100", StateWith(100), {10}, 10, false},
      {"not a number", "[State]\r\nBucket=x1\r\n", {205}, 5, true},
      {"negative", "[State]\r\nBucket=-1\r\n", {5}, 5, true},
      {"other bytes", std::string("\xff\xfe\0garbage", 10), {42}, 42, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    Install(run, "10");
    if (c.state) run.Write(kUpdaterStateFile, *c.state);
    size_t next = 0;
    run.random = [&] { return c.draws.at(next++); };
    EXPECT_EQ(Offered(run), c.offered);
    EXPECT_EQ(run.random_calls, static_cast<int>(c.draws.size()));
    EXPECT_EQ(run.Read(kUpdaterStateFile), StateWith(c.bucket));
  }
}

// A state file that cannot be written: the drawn bucket holds for this run, the start goes on.
TEST(RolloutFlow, StateFileInTheWayUsesTheDrawnBucket) {
  ProgramRun run;
  Install(run, "50");
  std::filesystem::create_directory(run.File(kUpdaterStateFile));
  run.random = [] { return 60u; };
  EXPECT_FALSE(Offered(run));
  EXPECT_TRUE(std::filesystem::is_directory(run.File(kUpdaterStateFile)));
  EXPECT_NE(run.Read("tolvik-updater.log").find("rollout bucket 60 drawn for this run only"), std::string::npos);
}

// Run again as an ordinary user when the tests run as root (root writes read-only files).
TEST(RolloutFlow, ReadOnlyStateFileOrFolderUsesTheDrawnBucket) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
  using std::filesystem::perms;
  struct Case {
    const char* what;
    bool read_only_folder;
    std::uint32_t draw;
    bool offered;  // with Rollout=50
  } cases[] = {
      {"read-only corrupt file", false, 40, true},
      {"read-only folder, no file", true, 70, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    Install(run, "50");
    const std::string target = c.read_only_folder ? run.File(".") : run.File(kUpdaterStateFile);
    if (!c.read_only_folder) run.Write(kUpdaterStateFile, "corrupt");
    run.random = [&] { return c.draw; };
    std::filesystem::permissions(target, perms::owner_write | perms::group_write | perms::others_write,
                                 std::filesystem::perm_options::remove);
    const bool offered = Offered(run);
    std::filesystem::permissions(target, perms::owner_write, std::filesystem::perm_options::add);
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(run.random_calls, 1);
    if (c.read_only_folder) EXPECT_FALSE(std::filesystem::exists(run.File(kUpdaterStateFile)));
    else EXPECT_EQ(run.Read(kUpdaterStateFile), "corrupt");
  }
}

// Without the operating system's random source no bucket can be drawn: the installation
// waits, as one left out, and the launcher starts without an error report.
TEST(RolloutFlow, NoRandomSourceOffersNothing) {
  ProgramRun run;
  Install(run, "99");
  run.random = []() -> std::uint32_t { throw std::runtime_error("random_device could not be read"); };
  EXPECT_FALSE(Offered(run));
  EXPECT_TRUE(run.Backend().Errors().empty());
  EXPECT_FALSE(std::filesystem::exists(run.File(kUpdaterStateFile)));
  EXPECT_NE(run.Read("tolvik-updater.log").find("no rollout bucket (random_device could not be read)"),
            std::string::npos);
}

// Raising Rollout between runs widens the audience; an installation keeps its bucket.
TEST(RolloutFlow, RaisedRolloutKeepsTheBucket) {
  TempDir dir;
  const std::string folder = dir.File("installation");
  {
    ProgramRun run(folder);
    Install(run, "5");
    run.random = [] { return 20u; };
    EXPECT_FALSE(Offered(run));
    EXPECT_EQ(StoredBucket(run), 20);
  }
  for (const std::string rollout : {"20", "25"}) {
    SCOPED_TRACE(rollout);
    ProgramRun run(folder);
    Install(run, rollout);
    run.random = [] { return 99u; };  // a new draw would stay out
    EXPECT_EQ(Offered(run), rollout == "25");
    EXPECT_EQ(run.random_calls, 0);
    EXPECT_EQ(StoredBucket(run), 20);
  }
}

// The plain version document cannot carry a rollout: a Rollout line in it changes nothing.
TEST(RolloutFlow, PlainVersionDocumentIgnoresRollout) {
  ProgramRun run;
  run.Write("tolvik.ini", kIni);
  run.Write(kUpdaterStateFile, StateWith(99));
  run.Server().Serve("/app/update.ini", "1.6");
  EXPECT_TRUE(Offered(run));
  EXPECT_EQ(run.random_calls, 0);
}

}  // namespace
}  // namespace tolvik::test
