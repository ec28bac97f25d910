// The start-up check and the hand-over, the whole program on the headless back-end.
#include <gtest/gtest.h>

#include <filesystem>

#include "program_harness.h"

namespace tolvik::test {
namespace {

using Started = std::vector<std::pair<std::string, std::string>>;

// Each case fixes the connection flag, the settings file and the server's answer, then checks the
// state right after Start() alone, because a hand-over ends the program before the event loop ever
// runs. Versions are compared as numbers: "1.10" reads as 1.1, which is below 1.9, so that case
// offers the update and Label4 shows "1.1".
TEST(StartupFlow, OutcomeByConnectionAndResponse) {
  struct Case {
    const char* name;
    // Copied into run.connected; every case with false expects zero requests, so no connection
    // means no request is even tried.
    bool connected;
    const char* ini;       // tolvik.ini content, nullptr for no file
    int status;            // 0: no route on the server (connection answered by 404), else status
    const char* body;
    bool window;           // window offered (else hand-over at once)
    // The window is the offer; when false, the launcher must already be recorded as started by the
    // end of Start().
    const char* label4;
    // The latest-version caption holds the raw body, so "1.60\r\n" stays "1.60\r\n" here.
    const char* label5;
    const char* lang_arg;  // argument of the launcher start, when handed over
    // Requests the loopback server received during Start().
    size_t requests;
  };
  // An installed -1 forces the window even when the check fails. Label5 stays empty with no
  // connection and reads "0" after a 404. A 500 status is a failure even though its body "9" is
  // above 1, so that installation hands over. A LANG value other than the exact known names
  // ("english" here) falls back to "--lang cz".
  const Case cases[] = {
      {"no connection, installed 1.0", false, "[DEFAULT]\r\nVersion=1.0\r\nLANG=English\r\n", 200, "1.6", false, "", "",
       "--lang en", 0},
      {"no connection, installed -1", false, "[DEFAULT]\r\nVersion=-1\r\n", 200, "1.6", true, "-1", "", nullptr, 0},
      {"server error status counts as failure", true, "[DEFAULT]\r\nVersion=1\r\nLANG=Deutsch\r\n", 500, "9", false, "",
       "", "--lang de", 1},
      {"failure with installed -1 shows 0", true, "[default]\r\nversion=-1\r\n", 404, "x", true, "-1", "0", nullptr, 1},
      {"empty body is 0", true, "[DEFAULT]\r\nVersion=-0.5\r\n", 200, "", true, "-0.5", "0", nullptr, 1},
      {"newer version offered, label keeps line break", true, "[DEFAULT]\r\nVersion=1.5\r\n", 200, "1.60\r\n", true,
       "1.5", "1.60\r\n", nullptr, 1},
      {"1.10 is older than 1.9", true, "[DEFAULT]\r\nVersion=1.10\r\n", 200, "1.9", true, "1.1", "1.9", nullptr, 1},
      {"equal values hand over", true, "[DEFAULT]\r\nVersion=2\r\nLANG=Slovensky\r\n", 200, "2.0", false, "", "",
       "--lang sk", 1},
      {"no settings file", true, nullptr, 200, "1.6", true, "0", "1.6", nullptr, 1},
      {"bad Version keeps the language", true, "[DEFAULT]\r\nVersion=abc\r\nLANG=English\r\n", 200, "0", false, "", "",
       "--lang en", 1},
      {"language compared exactly", true, "[DEFAULT]\r\nVersion=3\r\nLANG=english\r\n", 200, "1", false, "", "",
       "--lang cz", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    run.connected = c.connected;
    if (c.ini) run.Write("tolvik.ini", c.ini);
    // The body is served even with a failing status, so a failure cannot be mistaken for an empty
    // answer.
    run.Server().Serve("/app/update.ini", c.body, c.status);
    run.Start();
    // A hand-over marks the application terminated inside Start(), before any loop runs.
    EXPECT_EQ(run.App().Terminated(), !c.window);
    EXPECT_EQ(run.Form().Visible(), c.window);
    EXPECT_EQ(run.Backend().WindowShown(), c.window);
    EXPECT_EQ(run.Server().RequestCount(), c.requests);
    if (c.window) {
      EXPECT_TRUE(run.started.empty());
      EXPECT_EQ(run.Form().Label4->Caption(), c.label4);
      EXPECT_EQ(run.Form().Label5->Caption(), c.label5);
      EXPECT_EQ(run.Backend().WindowCaption(), "TOLVIK UPDATER");
      // A positive count shows the window's text was laid out before it was shown.
      EXPECT_GT(run.Backend().MeasureCount(), 0);
    } else {
      EXPECT_EQ(run.started, (Started{{"tolvik.exe", c.lang_arg}}));
      // Nothing of the window was prepared: no text was measured.
      EXPECT_EQ(run.Backend().MeasureCount(), 0);
      // The loop ends at once without ever showing the window.
      run.App().Run();
      EXPECT_FALSE(run.Backend().WindowShown());
    }
    // The run log is written when an update is offered, never for a plain hand-over.
    EXPECT_EQ(std::filesystem::exists(run.File("tolvik-updater.log")), c.window);
    EXPECT_TRUE(run.Backend().Errors().empty());
  }
}

// A one-second budget caps the whole check. The trickle announces 1000 bytes and then sends one
// byte every 300 ms, about 60 s in all, so no single gap ends it and only the overall budget can.
TEST(StartupFlow, ASilentOrTricklingServerHandsOverAtTheBudget) {
  struct Case {
    const char* name;
    ServerScript script;
  };
  ServerScript trickle{ServerAction::Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n")};
  // 200 single-byte sends with 300 ms pauses between them: the body would take about 60 s to
  // complete.
  for (int i = 0; i < 200; ++i) trickle.push_back(ServerAction::Send("9")), trickle.push_back(ServerAction::Sleep(300));
  const Case cases[] = {{"silent", {ServerAction::HoldOpen()}}, {"trickling", trickle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    run.check_timeout_s = 1;
    run.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1.0\r\nLANG=Deutsch\r\n");
    run.Server().Route("/app/update.ini", c.script);
    // Every single wait would be allowed far longer than the budget.
    const auto start = std::chrono::steady_clock::now();
    run.Start();
    const auto waited = std::chrono::steady_clock::now() - start;
    // The 950 ms floor leaves room for timer granularity. The 2500 ms ceiling fails any wait that
    // runs past the one-second budget.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang de"}}));
    EXPECT_TRUE(run.App().Terminated());
    EXPECT_FALSE(run.Backend().WindowShown());
    EXPECT_TRUE(run.Backend().Errors().empty());
  }
}

TEST(StartupFlow, RequestHeadForTheVersionDocument) {
  ProgramRun run;
  run.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1\r\n");
  run.Server().Serve("/app/update.ini", "1");
  run.Start();
  ASSERT_EQ(run.Server().RequestCount(), 1u);
  // Byte-exact request head: HTTP/1.0, the host with the loopback server's own port, keep-alive
  // headers and a fixed User-Agent.
  EXPECT_EQ(run.Server().Requests()[0].head,
            "GET /app/update.ini HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(run.Server().Port()) +
                "\r\nKeep-Alive: 300\r\nConnection: keep-alive\r\nUser-Agent: Mozilla/4.0 (compatible; Synapse)\r\n\r\n");
}

// Errors that end the check are reported, then the user still gets their launcher.
TEST(StartupFlow, ErrorsAreReportedThenTheLauncherStarts) {
  // Setup runs before Start() and breaks one thing; message is the leading part of the single
  // report expected.
  struct Case {
    const char* name;
    std::function<void(ProgramRun&)> setup;
    std::string message;
    const char* lang_arg;
  };
  const Case cases[] = {
      {"invalid version document",
       [](ProgramRun& r) {
         r.Write("tolvik.ini", "[DEFAULT]\r\nVersion=1\r\nLANG=English\r\n");
         r.Server().Serve("/app/update.ini", "<html>oops</html>");
       },
       "\"<html>oops</html>\" is an invalid float.", "--lang en"},
      {"missing animation",
       [](ProgramRun& r) {
         // Removing the animation makes the window preparation fail while it opens the file.
         std::filesystem::remove(r.File("images/load.gif"));
         r.Write("tolvik.ini", "[DEFAULT]\r\nLANG=English\r\n");
       },
       "Unable to open file \"images/load.gif\".", "--lang en"},
      {"animation is not a GIF",
       [](ProgramRun& r) {
         r.Write("images/load.gif", "\x89PNG\r\n\x1a\n....");
         r.Write("tolvik.ini", "[DEFAULT]\r\nLANG=Deutsch\r\n");
       },
       "TBGRAAnimatedGif: invalid header.", "--lang de"},
      {"animation is not a GIF, no settings file",
       [](ProgramRun& r) {
         r.Write("images/load.gif", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00X", 14));
         // Without a settings file the language falls back, so this case expects "--lang cz".
         std::filesystem::remove(r.File("tolvik.ini"));
       },
       "TBGRAAnimatedGif: unexpected block type.", "--lang cz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run;
    c.setup(run);
    run.Start();
    ASSERT_EQ(run.Backend().Errors().size(), 1u);
    EXPECT_EQ(run.Backend().Errors()[0].caption, "TOLVIK launcher");
    EXPECT_EQ(run.Backend().Errors()[0].text,
              c.message + "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.");
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", c.lang_arg}}));
    EXPECT_TRUE(run.App().Terminated());
    EXPECT_FALSE(run.Backend().WindowShown());
  }
}

// Skip is run for two known languages and an empty LANG, which falls back to cz. The settings file
// carries a comment, spaces around "=", blank lines and another section, so the byte-for-byte
// check at the end shows that Skip rewrites nothing.
TEST(StartupFlow, SkipStartsLauncherAndWritesNothing) {
  for (const auto& [lang, arg] : std::vector<std::pair<std::string, std::string>>{
           {"English", "--lang en"}, {"Slovensky", "--lang sk"}, {"", "--lang cz"}}) {
    SCOPED_TRACE(lang);
    ProgramRun run;
    const std::string ini = "; comment\r\n[DEFAULT]\r\nVersion = 1.0\r\nLANG=" + lang + "\r\n\r\n\r\n[Other]\r\nk=v\r\n";
    run.Write("tolvik.ini", ini);
    run.Server().Serve("/app/update.ini", "1.6");
    run.Start();
    ASSERT_TRUE(run.Form().Visible());
    run.ClickSkip();
    EXPECT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", arg}}));
    EXPECT_EQ(run.Read("tolvik.ini"), ini);
    // Skip downloads nothing: the version document stays the only request.
    EXPECT_EQ(run.Server().RequestCount(), 1u);
  }
}

// Closing the offered window ends the loop with no launcher start and the settings left untouched.
TEST(StartupFlow, ClosingTheOfferStartsNothing) {
  ProgramRun run;
  const std::string ini = "[DEFAULT]\r\nVersion=1.0\r\n";
  run.Write("tolvik.ini", ini);
  run.Server().Serve("/app/update.ini", "1.6");
  run.Start();
  run.Backend().InjectClose();
  EXPECT_TRUE(run.RunToEnd());
  EXPECT_TRUE(run.started.empty());
  EXPECT_EQ(run.Read("tolvik.ini"), ini);
}

}  // namespace
}  // namespace tolvik::test
