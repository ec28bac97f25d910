// The update sequence, the whole program on the headless back-end against a loopback server.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/exception.h"
#include "program_harness.h"

namespace tolvik::test {
namespace {

using Started = std::vector<std::pair<std::string, std::string>>;

const std::string kOldLauncher = "OLD LAUNCHER";
const std::string kNewLauncher = "SIGNED NEW LAUNCHER";
const std::string kIni = "; head\r\n[DEFAULT]\r\nVersion=1.0\r\nLANG=Slovensky\r\n\r\n[Other]\r\nkey=value\r\n";

struct Offer {
  explicit Offer(ProgramRun& run, const std::string& latest = "1.60", bool languages = true) {
    run.Write("tolvik.ini", kIni);
    run.Write("tolvik.exe", kOldLauncher);
    if (languages) {
      run.Write("languages/tolvik.en.po", "old en");
      run.Write("languages/tolvik.po", "old default");
    }
    run.Server().Serve("/app/update.ini", latest);
  }
};

void ServeAll(ProgramRun& run, const std::string& launcher = kNewLauncher) {
  run.Server().Serve("/app/tolvik.exe", launcher);
  run.Server().Serve("/app/tolvik.en.po", "new en");
  run.Server().Serve("/app/tolvik.po", "new default");
}

std::vector<std::string> Targets(ProgramRun& run) {
  std::vector<std::string> t;
  for (const auto& r : run.Server().Requests()) t.push_back(r.target);
  return t;
}

TEST(UpdateFlow, CompleteUpdate) {
  ProgramRun run;
  Offer offer(run);
  ServeAll(run);
  run.Write("tolvik.exe.download", "stale from an earlier run");
  // Temporary files of an earlier run that was closed mid-way go; look-alikes stay.
  const char* leftovers[] = {".tolvik.exe.download.0123456789abcdef.tmp", "languages/.tolvik.en.po.fedcba9876543210.tmp",
                             "languages/.tolvik.po.00000000ffffffff.tmp", ".tolvik.ini.a1b2c3d4e5f60718.tmp"};
  const char* kept[] = {".tolvik.exe.download.notes.tmp", "languages/.tolvik.po.0123456789abcdef.bak",
                        ".tolvik.exe.0123456789abcdef.tmp", "languages/tolvik.po.0123456789abcdef.tmp"};
  for (const char* f : leftovers) run.Write(f, "partial");
  for (const char* f : kept) run.Write(f, "mine");
  run.Start();
  ASSERT_TRUE(run.Form().Visible());
  run.ClickUpdate();
  // Busy state within the one click, with the first download already under way.
  EXPECT_FALSE(run.Form().BCButton2->Visible());
  EXPECT_FALSE(run.Form().BCButton1->Enabled());
  EXPECT_TRUE(run.Form().PaintBox1->Visible());
  EXPECT_EQ(THTTPDownload::LiveCount(), 1);
  // A second click on the disabled button does nothing.
  run.ClickUpdate();
  ASSERT_TRUE(run.RunToEnd());

  EXPECT_EQ(Targets(run), (std::vector<std::string>{"/app/update.ini", "/app/tolvik.exe", "/app/tolvik.en.po",
                                                    "/app/tolvik.po"}));
  EXPECT_EQ(run.Read("tolvik.exe"), kNewLauncher);
  EXPECT_FALSE(std::filesystem::exists(run.File("tolvik.exe.download")));
  EXPECT_EQ(run.verified_paths, (std::vector<std::string>{"tolvik.exe.download"}));
  // Both anchors settings reach the check, each in its place.
  EXPECT_EQ(run.verified_anchors,
            (std::vector<std::pair<std::string, std::string>>{{"roots.pem", "time-stamp-roots.pem"}}));
  EXPECT_EQ(run.Read("languages/tolvik.en.po"), "new en");
  EXPECT_EQ(run.Read("languages/tolvik.po"), "new default");
  // The formatted latest version, every other line kept.
  EXPECT_EQ(run.Read("tolvik.ini"), "; head\r\n[DEFAULT]\r\nVersion=1.6\r\nLANG=Slovensky\r\n\r\n[Other]\r\nkey=value\r\n");
  EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang sk"}}));
  EXPECT_TRUE(run.Backend().Errors().empty());
  for (const char* f : leftovers) EXPECT_FALSE(std::filesystem::exists(run.File(f))) << f;
  for (const char* f : kept) EXPECT_EQ(run.Read(f), "mine") << f;
}

// Whatever went wrong, the user gets their launcher; "Version" moves only when the
// update was really installed.
TEST(UpdateFlow, VersionRecordedOnlyForARealUpdate) {
  struct Case {
    const char* name;
    bool languages;
    std::function<void(ProgramRun&)> serve;
    std::string launcher_after;
    std::string en_after, default_after;
    bool version_written;
  };
  const Case cases[] = {
      {"rejected signature", true, [](ProgramRun& r) { ServeAll(r, "UNSIGNED EVIL"); }, kOldLauncher, "new en",
       "new default", false},
      {"launcher download fails", true,
       [](ProgramRun& r) {
         r.Server().Route("/app/tolvik.exe", {ServerAction::Send("HTTP/1.0 200 OK\r\nContent-Length: 99\r\n\r\nSIGNED"),
                                              ServerAction::Close()});
         r.Server().Serve("/app/tolvik.en.po", "new en");
         r.Server().Serve("/app/tolvik.po", "new default");
       },
       kOldLauncher, "new en", "new default", false},
      {"catalogue answered with an error page", true,
       [](ProgramRun& r) {
         r.Server().Serve("/app/tolvik.exe", kNewLauncher);
         r.Server().Serve("/app/tolvik.en.po", "<html>not found</html>", 404);
         r.Server().Serve("/app/tolvik.po", "new default");
       },
       kNewLauncher, "old en", "new default", false},
      {"server gone after the offer", true,
       [](ProgramRun& r) {
         for (const char* p : {"/app/tolvik.exe", "/app/tolvik.en.po", "/app/tolvik.po"})
           r.Server().Route(p, {ServerAction::Reset()});
       },
       kOldLauncher, "old en", "old default", false},
      {"installation without catalogues", false, [](ProgramRun& r) { ServeAll(r); }, kNewLauncher, "", "", true},
      {"catalogue streamed past its 16 MiB bound", true,
       [](ProgramRun& r) {
         ServeAll(r);
         r.Server().Route("/app/tolvik.po", {ServerAction::Send("HTTP/1.0 200 OK\r\n\r\n"),
                                             ServerAction::Send(std::string(kCatalogueMaxBytes + 1, 'p')),
                                             ServerAction::Close()});
       },
       kNewLauncher, "new en", "old default", false},
      {"launcher announced past its 256 MiB bound", true,
       [](ProgramRun& r) {
         ServeAll(r);
         r.Server().Route("/app/tolvik.exe",
                          {ServerAction::Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kLauncherMaxBytes + 1) +
                                              "\r\n\r\nSIGNED"),
                           ServerAction::HoldOpen()});
       },
       kOldLauncher, "new en", "new default", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    Offer offer(run, "1.60", c.languages);
    c.serve(run);
    run.Start();
    run.ClickUpdate();
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.Server().RequestCount(), 4u);
    EXPECT_EQ(run.Read("tolvik.exe"), c.launcher_after);
    EXPECT_EQ(run.Read("languages/tolvik.en.po"), c.en_after);
    EXPECT_EQ(run.Read("languages/tolvik.po"), c.default_after);
    EXPECT_EQ(std::filesystem::exists(run.File("languages")), c.languages);  // never created
    EXPECT_FALSE(std::filesystem::exists(run.File("tolvik.exe.download")));
    const std::string ini = run.Read("tolvik.ini");
    EXPECT_EQ(ini.find("Version=1.6\r\n") != std::string::npos, c.version_written) << ini;
    if (!c.version_written) EXPECT_EQ(ini, kIni);
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang sk"}}));
    // Nothing but the expected files is left in the folder.
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.File("."))) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.find(".tmp") == std::string::npos) << e.path();
    }
  }
}

TEST(UpdateFlow, RequestsStrictlyOneAfterTheOther) {
  ProgramRun run;
  Offer offer(run);
  ServeAll(run);
  // Each download is slow: the next request must still wait for it.
  run.Server().Route("/app/tolvik.exe", {ServerAction::Sleep(300), ServerAction::Send(LoopbackServer::Response(200, kNewLauncher))});
  run.Server().Route("/app/tolvik.en.po", {ServerAction::Sleep(300), ServerAction::Send(LoopbackServer::Response(200, "new en"))});
  run.Start();
  run.ClickUpdate();
  // While the first download runs the window keeps being served: timers tick, paints happen.
  const int paints_before = run.Backend().PaintCount();
  ASSERT_TRUE(run.PumpUntil([&] { return run.Server().RequestCount() >= 3; }));
  EXPECT_GT(run.Backend().PaintCount(), paints_before);
  EXPECT_EQ(run.Server().RequestCount(), 3u);  // the third waits for the second
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(Targets(run).back(), "/app/tolvik.po");
}

TEST(UpdateFlow, ClosingDuringTheUpdateKeepsTheOldVersion) {
  ProgramRun run;
  Offer offer(run);
  ServeAll(run);
  run.Server().Route("/app/tolvik.en.po", {ServerAction::Sleep(800), ServerAction::Send(LoopbackServer::Response(200, "new en"))});
  run.Start();
  run.ClickUpdate();
  ASSERT_TRUE(run.PumpUntil([&] { return run.Server().RequestCount() >= 3; }));
  run.Backend().InjectClose();
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.Read("tolvik.exe"), kNewLauncher);  // step 1 had finished
  EXPECT_EQ(run.Read("tolvik.ini"), kIni);
  EXPECT_TRUE(run.started.empty());
  run.Form().ProgramEnding();
  const std::string log = run.Read("tolvik-updater.log");
  EXPECT_NE(log.find("window closed: launcher not started"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting tolvik.exe"), std::string::npos) << log;
}

TEST(UpdateFlow, FailedVersionWriteIsReportedAndStartsNothing) {
  ProgramRun run;
  Offer offer(run);
  ServeAll(run);
  run.Start();
  // The settings file becomes impossible to replace: a folder takes its name.
  std::filesystem::remove(run.File("tolvik.ini"));
  std::filesystem::create_directory(run.File("tolvik.ini"));
  run.ClickUpdate();
  ASSERT_TRUE(run.PumpUntil([&] { return !run.Backend().Errors().empty(); }));
  EXPECT_EQ(run.Backend().Errors()[0].text.substr(0, 34), "Unable to create file \"tolvik.ini\"");
  EXPECT_TRUE(run.started.empty());
  EXPECT_FALSE(run.App().Terminated());
}

// The run log tells support what happened; it never changes what happens.
TEST(UpdateFlow, RunLogNamesWhatHappened) {
  struct Case {
    const char* name;
    std::string launcher;
    bool log_writable;
    std::vector<std::string> lines;  // in this order in the log
    std::string launcher_after;
    bool version_written;
  };
  const Case cases[] = {
      {"refused launcher", "UNSIGNED EVIL", true,
       {"installed Version=\"1.0\" (1), LANG=\"Slovensky\"", "/app/update.ini: HTTP/1.0 200 OK, 6 bytes",
        "version document \"1.60\\r\\n\"", "latest version 1.6: update offered", "Update clicked",
        "/app/tolvik.exe: HTTP/1.0 200 OK, 13 bytes",
        "launcher refused (signer \"Somebody Else\", expected \"Tolvik Test Publisher\"): signer is not the "
        "expected publisher; installed tolvik.exe kept",
        "/app/tolvik.en.po: HTTP/1.0 200 OK, 6 bytes", "stored as languages/tolvik.en.po",
        "/app/tolvik.po: HTTP/1.0 200 OK, 11 bytes", "stored as languages/tolvik.po",
        "Version not recorded (launcher not installed): the update will be offered again",
        "starting tolvik.exe --lang sk"},
       kOldLauncher, false},
      {"complete update", kNewLauncher, true,
       {"launcher accepted (signer \"Tolvik Test Publisher\", expected \"Tolvik Test Publisher\"): tolvik.exe replaced",
        "Version=1.6 recorded in tolvik.ini", "starting tolvik.exe --lang sk"},
       kNewLauncher, true},
      // A log that cannot be written (a folder in its place) changes nothing else.
      {"log not writable", kNewLauncher, false, {}, kNewLauncher, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    Offer offer(run, "1.60\r\n");
    ServeAll(run, c.launcher);
    if (!c.log_writable) run.Write("tolvik-updater.log/inside", "mine");
    run.Start();
    run.ClickUpdate();
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.Read("tolvik.exe"), c.launcher_after);
    EXPECT_EQ(run.Read("tolvik.ini").find("Version=1.6\r\n") != std::string::npos, c.version_written);
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang sk"}}));
    EXPECT_TRUE(run.Backend().Errors().empty());
    if (!c.log_writable) {
      EXPECT_EQ(run.Read("tolvik-updater.log/inside"), "mine");
      continue;
    }
    const std::string log = run.Read("tolvik-updater.log");
    size_t at = 0;
    for (const std::string& line : c.lines) {
      const size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << log;
      if (found != std::string::npos) at = found + line.size();
    }
  }
}

TEST(UpdateFlow, RunLogKeepsEarlierRunsAndNotesSkipAndErrors) {
  ProgramRun first;
  first.Write("tolvik-updater.log", "=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 earlier run\r\n");
  first.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1.0\r\n");
  first.Server().Serve("/app/update.ini", "<html>oops</html>");
  first.Start();
  ASSERT_EQ(first.Backend().Errors().size(), 1u);
  const std::string log = first.Read("tolvik-updater.log");
  EXPECT_EQ(log.rfind("=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 earlier run\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("error report: \"<html>oops</html>\" is an invalid float"), std::string::npos) << log;
  EXPECT_NE(log.find("starting tolvik.exe --lang cz"), std::string::npos) << log;

  ProgramRun skip;
  skip.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1.0\r\n");
  skip.Server().Serve("/app/update.ini", "1.6");
  skip.Start();
  skip.ClickSkip();
  ASSERT_TRUE(skip.RunToEnd());
  const std::string skipped = skip.Read("tolvik-updater.log");
  EXPECT_NE(skipped.find("update offered"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("Skip clicked"), std::string::npos) << skipped;
}

}  // namespace
}  // namespace tolvik::test
