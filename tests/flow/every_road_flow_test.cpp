// Every road ends at the launcher, promptly: the rows of the README's table of states that
// the other flow tests do not already cover. The whole program on the headless back-end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "program_harness.h"
#include "support/tls_scenarios.h"

namespace tolvik::test {
namespace {

using Started = std::vector<std::pair<std::string, std::string>>;
using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// With an update available and no window to offer it in, the updater must not wait for
// a click that cannot come: it starts the launcher at once, as after a failed check.
TEST(EveryRoad, NoWindowCanBeShownHandsOverAtOnce) {
  const char* reasons[] = {"no display (DISPLAY is not set)",
                           "cannot load the window back-end tolvik-gtk.so: tolvik-gtk.so: cannot open shared object file",
                           "cannot create the window (error 1400)"};
  for (const char* reason : reasons) {
    SCOPED_TRACE(reason);
    ProgramRun run;
    const std::string ini = "[DEFAULT]\r\nVersion=1.0\r\nLANG=English\r\n";
    run.Write("tolvik.ini", ini);
    run.Server().Serve("/app/update.ini", "1.6");
    run.window_unavailable = reason;
    const auto start = Clock::now();
    run.Start();
    run.App().Run();  // ends at once: termination was requested before the loop
    EXPECT_LT(MillisecondsSince(start), 2000);
    EXPECT_TRUE(run.App().Terminated());
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
    EXPECT_FALSE(run.Backend().WindowShown());
    EXPECT_TRUE(run.Backend().Errors().empty());
    EXPECT_EQ(run.Read("tolvik.ini"), ini);
    EXPECT_EQ(run.Server().RequestCount(), 1u);
    const std::string log = run.Read("tolvik-updater.log");
    EXPECT_NE(log.find("latest version 1.6: update offered"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("no window can be shown (") + reason + "): launcher started without the offer"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("starting tolvik.exe --lang en"), std::string::npos) << log;
  }
}

// A lock file the entry point did not use is told to support even when the run does
// nothing but hand over, which otherwise writes no log.
TEST(EveryRoad, ANoteAtStartReachesTheLogOfAPlainHandOver) {
  ProgramRun run;
  run.Write("tolvik.ini", "[DEFAULT]\r\nVersion=2\r\n");
  run.Server().Serve("/app/update.ini", "2");
  run.note_at_start = "installation lock not used: tolvik-updater.lock belongs to another user (uid 1001); running without it";
  run.Start();
  EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang cz"}}));
  const std::string log = run.Read("tolvik-updater.log");
  EXPECT_NE(log.find(run.note_at_start), std::string::npos) << log;
  EXPECT_NE(log.find("starting tolvik.exe --lang cz"), std::string::npos) << log;
}

// An https server that sends a part of the session one byte every 200 ms: with a 1 s
// budget the launcher starts after about a second, whichever part trickles.
TEST(EveryRoad, TricklingHttpsServerStartsTheLauncherWithinTheBudget) {
  const auto servers = StartTlsScenarioServers();
  ASSERT_TRUE(servers);
  for (const char* scenario : {"trickle-handshake", "trickle-response", "trickle-ticket"}) {
    SCOPED_TRACE(scenario);
    ProgramRun run;
    run.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1.0\r\nLANG=Deutsch\r\n");
    run.server_url = "https://127.0.0.1:" + std::to_string(servers->Description().ports.at(scenario));
    run.tls_trust_anchors = servers->Description().anchors;
    run.check_timeout_s = 1;
    const auto start = Clock::now();
    run.Start();
    const long long ms = MillisecondsSince(start);
    std::printf("    [%s] launcher started after %lld ms\n", scenario, ms);
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 1600);
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang de"}}));
    EXPECT_TRUE(run.App().Terminated());
    EXPECT_FALSE(run.Backend().WindowShown());
    EXPECT_TRUE(run.Backend().Errors().empty());
  }
}

// Whatever stands where the run log should be never delays the launcher, and is replaced
// by a plain log.
TEST(EveryRoad, RunLogInTheWayNeverDelaysTheLauncher) {
  struct Case {
    const char* name;
    void (*make)(const std::string& log);
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& log) { ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0); }},
      {"link to /dev/zero", [](const std::string& log) { std::filesystem::create_symlink("/dev/zero", log); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    run.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1.0\r\nLANG=English\r\n");
    run.Server().Serve("/app/update.ini", "1.6");
    c.make(run.File("tolvik-updater.log"));
    const auto start = Clock::now();
    run.Start();
    ASSERT_TRUE(run.Form().Visible());
    run.ClickSkip();
    ASSERT_TRUE(run.RunToEnd(5000));
    EXPECT_LT(MillisecondsSince(start), 2000);
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(run.File("tolvik-updater.log"))));
    const std::string log = run.Read("tolvik-updater.log");
    EXPECT_NE(log.find("earlier log set aside: not a regular file"), std::string::npos) << log;
    EXPECT_NE(log.find("Skip clicked"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace tolvik::test
