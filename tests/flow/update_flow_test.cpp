// The update sequence, the whole program on the headless back-end against a loopback server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/exception.h"
#include "platform/os.h"
#include "program_harness.h"
#include "trust/signature.h"

namespace tolvik::test {
namespace {

using Started = std::vector<std::pair<std::string, std::string>>;

const std::string kOldLauncher = "OLD LAUNCHER";
const std::string kNewLauncher = "SIGNED NEW LAUNCHER";
// A comment, a blank line and a second section around [DEFAULT], so the tests can show that
// recording a version rewrites only the Version value. LANG=Slovensky is what leads to "--lang
// sk".
const std::string kIni = "; head\r\n[DEFAULT]\r\nVersion=1.0\r\nLANG=Slovensky\r\n\r\n[Other]\r\nkey=value\r\n";

// Sets up an installation at 1.0 whose server offers `latest` as its plain version document. With
// `languages` false no catalogue folder is written, which InstallationWithoutCatalogues relies on.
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

// Serves the three update files. The launcher bytes can be swapped, because accept_launcher takes
// only bytes that begin with "SIGNED", so "UNSIGNED EVIL" is refused.
void ServeAll(ProgramRun& run, const std::string& launcher = kNewLauncher) {
  run.Server().Serve("/app/tolvik.exe", launcher);
  run.Server().Serve("/app/tolvik.en.po", "new en");
  run.Server().Serve("/app/tolvik.po", "new default");
}

// Request paths in the order the server received them.
std::vector<std::string> Targets(ProgramRun& run) {
  std::vector<std::string> t;
  for (const auto& r : run.Server().Requests()) t.push_back(r.target);
  return t;
}

TEST(UpdateFlow, CompleteUpdate) {
  ProgramRun run;
  Offer offer(run);
  ServeAll(run);
  // A stale staged launcher from an earlier run, which must not survive or be installed as it
  // stands.
  run.Write("tolvik.exe.download", "stale from an earlier run");
  // Temporary files of an earlier run that was closed mid-way go; look-alikes stay.
  const char* leftovers[] = {".tolvik.exe.download.0123456789abcdef.tmp", "languages/.tolvik.en.po.download.fedcba9876543210.tmp",
                             "languages/.tolvik.po.download.00000000ffffffff.tmp", ".tolvik.ini.a1b2c3d4e5f60718.tmp"};
  // Each removed leftover is a dot-prefixed name with ".download." and a 16-hex-digit tag before
  // ".tmp", plus the settings file's own temporary form. Each kept name differs in one point: a
  // non-hex tag, a ".bak" ending, ".download" missing after the launcher name, or no leading dot.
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

  // Exactly four requests, in this order, also prove the second click started nothing.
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

// Hashes bytes by way of a temporary file, because the hash function reads from a file.
std::string Sha256(const std::string& bytes) {
  TempDir dir;
  WriteAll(dir.File("f"), bytes);
  return trust::Sha256OfFile(dir.File("f"));
}

// All or nothing: whatever went wrong, no file changes and "Version" stays, the run log
// says why, and the user gets their launcher (after the error report, when there is one).
TEST(UpdateFlow, AllOrNothing) {
  const std::string kOld[] = {kOldLauncher, "old en", "old default"};
  const std::string kNew[] = {kNewLauncher, "new en", "new default"};
  struct Case {
    const char* name;
    std::function<void(ProgramRun&)> prepare;  // after the installation, before the start
    bool changed;                              // the three files and Version are the new ones
    std::string log_line;                      // in the run log
    std::string error;                         // the error report shown, empty for none
  };
  const Case cases[] = {
      {"complete", [](ProgramRun&) {}, true, "Version=1.6 recorded in tolvik.ini", ""},
      {"launcher refused", [](ProgramRun& r) { r.Server().Serve("/app/tolvik.exe", "UNSIGNED EVIL"); }, false,
       "nothing installed, Version not recorded (launcher not installed: refused)", ""},
      {"catalogue streamed past its 16 MiB bound",
       [](ProgramRun& r) {
         // No Content-Length, and one byte beyond kCatalogueMaxBytes before the close, so the
         // refusal rests on the bytes counted while streaming.
         r.Server().Route("/app/tolvik.po", {ServerAction::Send("HTTP/1.0 200 OK\r\n\r\n"),
                                             ServerAction::Send(std::string(kCatalogueMaxBytes + 1, 'p')),
                                             ServerAction::Close()});
       },
       false, "nothing installed, Version not recorded (languages/tolvik.po not downloaded)", ""},
      {"catalogue announced past its bound",
       [](ProgramRun& r) {
         // The announced length is one byte over the bound and no body follows on the open
         // connection.
         r.Server().Route("/app/tolvik.en.po", {ServerAction::Send("HTTP/1.0 200 OK\r\nContent-Length: " +
                                                                   std::to_string(kCatalogueMaxBytes + 1) + "\r\n\r\n"),
                                                ServerAction::HoldOpen()});
       },
       false, "nothing installed, Version not recorded (languages/tolvik.en.po not downloaded)", ""},
      {"catalogue hash mismatch (signed release)",
       [](ProgramRun& r) {
         // The release vouches for a hash of "other default" while the server sends "new default",
         // so only the default catalogue mismatches. The release document takes the version
         // document's place, so the count is still four requests.
         r.signed_release = true;
         r.Server().Serve("/app/release.p7", "SIGNED BY Tolvik Test Publisher\n[Release]\r\nVersion=1.6\r\n"
                                             "Expires=2027-03-01T00:00:00Z\r\ntolvik.exe=sha256:" +
                                                 Sha256(kNewLauncher) + "\r\ntolvik.en.po=sha256:" + Sha256("new en") +
                                                 "\r\ntolvik.po=sha256:" + Sha256("other default") + "\r\n");
       },
       false, "not stored as languages/tolvik.po: not the file the signed release names", ""},
      {"catalogue 404", [](ProgramRun& r) { r.Server().Serve("/app/tolvik.en.po", "<html>not found</html>", 404); },
       false, "not stored as languages/tolvik.en.po: status is not 200", ""},
      {"tolvik.ini cannot be written (a folder in its place)",
       [](ProgramRun& r) {
         r.on_started = [&r] {
           std::filesystem::remove(r.File("tolvik.ini"));
           std::filesystem::create_directory(r.File("tolvik.ini"));
         };
       },
       false, "nothing installed, Version not recorded (tolvik.ini cannot be written)",
       "Unable to create file \"tolvik.ini\""},
      {"Windows refuses to replace the running launcher",
       [](ProgramRun& r) {
         // Moves onto tolvik.exe are refused, so the swap fails after every file was downloaded.
         r.refuse_move_to = "tolvik.exe";
       },
       false, "nothing installed, Version not recorded (tolvik.exe cannot be replaced, in use?)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    Offer offer(run);
    ServeAll(run);
    c.prepare(run);
    run.Start();
    ASSERT_TRUE(run.Form().Visible());
    if (run.on_started) run.on_started();
    run.ClickUpdate();
    ASSERT_TRUE(run.RunToEnd());
    // Four requests in every case: a failure does not stop the later downloads, it only stops the
    // installing.
    EXPECT_EQ(run.Server().RequestCount(), 4u);
    const std::string* expected = c.changed ? kNew : kOld;
    EXPECT_EQ(run.Read("tolvik.exe"), expected[0]);
    EXPECT_EQ(run.Read("languages/tolvik.en.po"), expected[1]);
    EXPECT_EQ(run.Read("languages/tolvik.po"), expected[2]);
    // The folder case leaves no regular tolvik.ini to read, so the Version check is skipped there.
    if (std::filesystem::is_regular_file(run.File("tolvik.ini")))
      EXPECT_EQ(run.Read("tolvik.ini").find("Version=1.6\r\n") != std::string::npos, c.changed);
    const std::string log = run.Read("tolvik-updater.log");
    EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang sk"}}));
    ASSERT_EQ(run.Backend().Errors().size(), c.error.empty() ? 0u : 1u);
    // Only the prefix is compared, because the report adds its instruction lines after the
    // message.
    if (!c.error.empty()) EXPECT_EQ(run.Backend().Errors()[0].text.substr(0, c.error.size()), c.error);
    // Nothing staged or temporary is left, and no journal.
    for (const auto& e : std::filesystem::recursive_directory_iterator(run.File("."))) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.find(".tmp") == std::string::npos && name.find(".download") == std::string::npos &&
                  name != "tolvik-updater.journal")
          << e.path();
    }
  }
}

// An installation that keeps no catalogues is updated without them.
TEST(UpdateFlow, InstallationWithoutCatalogues) {
  ProgramRun run;
  Offer offer(run, "1.60", false);
  ServeAll(run);
  run.Start();
  run.ClickUpdate();
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(run.Server().RequestCount(), 4u);
  EXPECT_EQ(run.Read("tolvik.exe"), kNewLauncher);
  EXPECT_FALSE(std::filesystem::exists(run.File("languages")));  // never created
  EXPECT_NE(run.Read("tolvik.ini").find("Version=1.6\r\n"), std::string::npos);
  EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang sk"}}));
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
  // PumpUntil returns as soon as the third request arrives. At that moment the third answer is
  // still 300 ms away, so a fourth request would mean the downloads overlap.
  ASSERT_TRUE(run.PumpUntil([&] { return run.Server().RequestCount() >= 3; }));
  // Paints grew while a download ran, so the window kept being served.
  EXPECT_GT(run.Backend().PaintCount(), paints_before);
  EXPECT_EQ(run.Server().RequestCount(), 3u);  // the third waits for the second
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(Targets(run).back(), "/app/tolvik.po");
}

TEST(UpdateFlow, ClosingDuringTheUpdateKeepsTheOldVersion) {
  ProgramRun run;
  Offer offer(run);
  ServeAll(run);
  // The English catalogue is held back 800 ms, leaving time to close the window while it is still
  // loading.
  run.Server().Route("/app/tolvik.en.po", {ServerAction::Sleep(800), ServerAction::Send(LoopbackServer::Response(200, "new en"))});
  run.Start();
  run.ClickUpdate();
  ASSERT_TRUE(run.PumpUntil([&] { return run.Server().RequestCount() >= 3; }));
  // The launcher download has finished by now; closing comes before any install step.
  run.Backend().InjectClose();
  ASSERT_TRUE(run.RunToEnd());
  // Step 1 had finished, but nothing is installed before the commit.
  EXPECT_EQ(run.Read("tolvik.exe"), kOldLauncher);
  EXPECT_EQ(run.Read("tolvik.ini"), kIni);
  EXPECT_TRUE(run.started.empty());
  // Only after ProgramEnding() runs is the staged launcher expected to be gone.
  run.Form().ProgramEnding();
  EXPECT_FALSE(std::filesystem::exists(run.File("tolvik.exe.download")));
  const std::string log = run.Read("tolvik-updater.log");
  EXPECT_NE(log.find("window closed: launcher not started"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting tolvik.exe"), std::string::npos) << log;
}

// An error report during the update: after OK the launcher starts as it is; Cancel ends
// the process at once (exit code 0) without starting it. Either way nothing is installed.
TEST(UpdateFlow, ErrorReportDuringTheUpdateOkStartsTheLauncher) {
  ProgramRun run;
  Offer offer(run);
  ServeAll(run);
  run.Start();
  // Replaced after Start(), so the settings were read but cannot be written. The report gets the
  // default answer, which here leads on to the launcher start.
  std::filesystem::remove(run.File("tolvik.ini"));
  std::filesystem::create_directory(run.File("tolvik.ini"));
  run.ClickUpdate();
  ASSERT_TRUE(run.RunToEnd());
  ASSERT_EQ(run.Backend().Errors().size(), 1u);
  // 34 is the length of "Unable to create file \"tolvik.ini\"".
  EXPECT_EQ(run.Backend().Errors()[0].text.substr(0, 34), "Unable to create file \"tolvik.ini\"");
  EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang sk"}}));
  EXPECT_EQ(run.Read("tolvik.exe"), kOldLauncher);
  EXPECT_EQ(run.Read("languages/tolvik.po"), "old default");
}

// The threadsafe style runs the child as a fresh process of this test program. Each process makes
// its own TempDir, so the parent puts the folder in the environment and the child reads it back,
// keeping both on one path. ProgramRun(folder) leaves that folder behind for the parent to
// inspect.
TEST(UpdateFlowDeathTest, ErrorReportDuringTheUpdateCancelEndsTheProcess) {
  // The run happens in the child, a new process of this test program (no thread is
  // copied), whose server and workers are its own; this side only looks at the folder it
  // leaves, named to the child through the environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir outside;
  const char* given = std::getenv("TOLVIK_TEST_CANCEL_FOLDER");
  const std::string folder = given ? std::string(given) : outside.File("installation");
  ::setenv("TOLVIK_TEST_CANCEL_FOLDER", folder.c_str(), 1);
  EXPECT_EXIT(
      {
        ProgramRun run(folder);
        Offer offer(run);
        ServeAll(run);
        run.Start();
        run.Backend().SetErrorAnswer(false);
        std::filesystem::remove(run.File("tolvik.ini"));
        std::filesystem::create_directory(run.File("tolvik.ini"));
        ProgramServices().start_program = [&run](const std::string&, const std::string&) {
          // The marker file lets the parent see from outside the child whether the launcher was
          // started.
          run.Write("launcher-started", "yes");
          return true;
        };
        run.ClickUpdate();
        run.RunToEnd();
        std::exit(3);  // not reached: Cancel ends the process in the report
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("TOLVIK_TEST_CANCEL_FOLDER");
  // Exit code 0 and no marker: Cancel ended the process inside the report, before any launcher
  // start.
  EXPECT_FALSE(std::filesystem::exists(folder + "/launcher-started"));
  EXPECT_EQ(ReadAll(folder + "/tolvik.exe"), kOldLauncher);
  EXPECT_EQ(ReadAll(folder + "/languages/tolvik.en.po"), "old en");
  EXPECT_FALSE(std::filesystem::exists(folder + "/tolvik.exe.download"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/tolvik-updater.journal"));
  const std::string log = ReadAll(folder + "/tolvik-updater.log");
  EXPECT_NE(log.find("error report: Unable to create file \"tolvik.ini\""), std::string::npos) << log;
  EXPECT_EQ(log.find("starting tolvik.exe"), std::string::npos) << log;
}

// The run log tells support what happened; it never changes what happens.
TEST(UpdateFlow, RunLogNamesWhatHappened) {
  // Expected log lines are searched in order. Each search starts after the previous match, so a
  // missing line or a wrong order fails. The byte counts follow from the bodies: "1.60\r\n" is 6
  // bytes, "UNSIGNED EVIL" 13 and "new default" 11.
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
        "expected publisher",
        "/app/tolvik.en.po: HTTP/1.0 200 OK, 6 bytes", "downloaded beside languages/tolvik.en.po",
        "/app/tolvik.po: HTTP/1.0 200 OK, 11 bytes", "downloaded beside languages/tolvik.po",
        "nothing installed, Version not recorded (launcher not installed: refused): the update will be offered again",
        "starting tolvik.exe --lang sk"},
       kOldLauncher, false},
      {"complete update", kNewLauncher, true,
       {"launcher accepted (signer \"Tolvik Test Publisher\", expected \"Tolvik Test Publisher\")",
        "tolvik.exe replaced", "languages/tolvik.en.po replaced", "languages/tolvik.po replaced",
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
    // Writing a file inside tolvik-updater.log makes that name a folder, so the log cannot be
    // opened as a file.
    if (!c.log_writable) run.Write("tolvik-updater.log/inside", "mine");
    run.Start();
    run.ClickUpdate();
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.Read("tolvik.exe"), c.launcher_after);
    EXPECT_EQ(run.Read("tolvik.ini").find("Version=1.6\r\n") != std::string::npos, c.version_written);
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang sk"}}));
    EXPECT_TRUE(run.Backend().Errors().empty());
    if (!c.log_writable) {
      // The folder standing in for the log keeps its content, and the rest of the run is checked
      // as in the writable cases.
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
  // An earlier run's log content that the new run must keep at the front.
  first.Write("tolvik-updater.log", "=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 earlier run\r\n");
  first.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1.0\r\n");
  first.Server().Serve("/app/update.ini", "<html>oops</html>");
  first.Start();
  ASSERT_EQ(first.Backend().Errors().size(), 1u);
  const std::string log = first.Read("tolvik-updater.log");
  // rfind at position 0 tests for a prefix: the new run appends instead of overwriting.
  EXPECT_EQ(log.rfind("=== 2026-01-01 10:00:00 UTC tolvik-updater\r\n10:00:00 earlier run\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("error report: \"<html>oops</html>\" is an invalid float"), std::string::npos) << log;
  // No LANG in the settings, so the fallback "--lang cz" is started after the error report.
  EXPECT_NE(log.find("starting tolvik.exe --lang cz"), std::string::npos) << log;

  ProgramRun skip;
  skip.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1.0\r\n");
  skip.Server().Serve("/app/update.ini", "1.6");
  skip.Start();
  // Second run: Skip after an offer, both noted in the log.
  skip.ClickSkip();
  ASSERT_TRUE(skip.RunToEnd());
  const std::string skipped = skip.Read("tolvik-updater.log");
  EXPECT_NE(skipped.find("update offered"), std::string::npos) << skipped;
  EXPECT_NE(skipped.find("Skip clicked"), std::string::npos) << skipped;
}

}  // namespace
}  // namespace tolvik::test
