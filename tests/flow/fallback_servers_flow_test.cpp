// Several update servers in ServerURL: the start-up check tries them in order within its
// one budget, and the update's files come from the server that answered.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/os.h"
#include "program_harness.h"
#include "trust/signature.h"

namespace tolvik::test {
namespace {

using Started = std::vector<std::pair<std::string, std::string>>;
const std::string kIni = "[DEFAULT]\r\nVersion=1.0\r\nLANG=English\r\n";

std::vector<std::string> Targets(const LoopbackServer& server) {
  std::vector<std::string> t;
  for (const auto& r : server.Requests()) t.push_back(r.target);
  return t;
}

std::string Sha256(const std::string& bytes) {
  TempDir dir;
  WriteAll(dir.File("f"), bytes);
  return trust::Sha256OfFile(dir.File("f"));
}

// A server with a whole release of `version`: plain and signed documents and three files
// that name the server, so an installed file tells where it came from.
// Both documents are answered after `delay_ms`.
void ServeRelease(LoopbackServer& server, const std::string& name, const std::string& version = "1.6",
                  int delay_ms = 0) {
  const std::string launcher = "SIGNED LAUNCHER FROM " + name;
  const std::string release = "SIGNED BY Tolvik Test Publisher\n[Release]\r\nVersion=" + version +
                              "\r\nExpires=2027-03-01T00:00:00Z\r\ntolvik.exe=sha256:" + Sha256(launcher) +
                              "\r\ntolvik.en.po=sha256:" + Sha256("en from " + name) +
                              "\r\ntolvik.po=sha256:" + Sha256("default from " + name) + "\r\n";
  server.Route("/app/update.ini", {ServerAction::Sleep(delay_ms), ServerAction::Send(LoopbackServer::Response(200, version)), ServerAction::Close()});
  server.Route("/app/release.p7", {ServerAction::Sleep(delay_ms), ServerAction::Send(LoopbackServer::Response(200, release)), ServerAction::Close()});
  server.Serve("/app/tolvik.exe", launcher);
  server.Serve("/app/tolvik.en.po", "en from " + name);
  server.Serve("/app/tolvik.po", "default from " + name);
}

// A URL where nothing listens: a server's port, closed again.
std::string RefusingUrl() { return LoopbackServer().BaseUrl(); }

void Install(ProgramRun& run) {
  run.Write("tolvik.ini", kIni);
  run.Write("tolvik.exe", "OLD LAUNCHER");
  run.Write("languages/tolvik.en.po", "old en");
  run.Write("languages/tolvik.po", "old default");
}

// The first server does not answer the check; the second does, and the update's three
// files come from it alone.
TEST(FallbackServersFlow, NextServerAnswersAndServesTheUpdate) {
  enum class First { kRefusing, kSilent, kHtml, kNotFound, kEmpty, kUnsignedDocument, kBadUrl };
  struct Case {
    const char* what;
    First first;
    bool signed_release;
  } cases[] = {
      {"refusing", First::kRefusing, false},
      {"silent past the read time-out", First::kSilent, false},
      {"serving an error page under 200", First::kHtml, false},
      {"404", First::kNotFound, false},
      {"empty document", First::kEmpty, false},
      {"not a URL", First::kBadUrl, false},
      {"signed: refusing", First::kRefusing, true},
      {"signed: release document not signed", First::kUnsignedDocument, true},
      {"signed: serving an error page under 200", First::kHtml, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    Install(run);
    run.signed_release = c.signed_release;
    LoopbackServer first;
    ServeRelease(first, "FIRST");
    std::string first_url = first.BaseUrl();
    const std::string document = c.signed_release ? "/app/release.p7" : "/app/update.ini";
    switch (c.first) {
      case First::kRefusing: first_url = RefusingUrl(); break;
      case First::kSilent: first.Route(document, {ServerAction::HoldOpen()}); break;
      case First::kHtml: first.Serve(document, "<html><body>Maintenance</body></html>"); break;
      case First::kNotFound: first.Serve(document, "1.6", 404); break;
      case First::kEmpty: first.Serve(document, ""); break;
      case First::kUnsignedDocument: first.Serve(document, "[Release]\r\nVersion=1.7\r\n"); break;
      case First::kBadUrl: first_url = "ftp://127.0.0.1/"; break;
    }
    ServeRelease(run.Server(), "SECOND");
    run.server_url = first_url + "  " + run.Server().BaseUrl() + "/";
    run.Start();
    ASSERT_TRUE(run.Form().Visible());
    EXPECT_EQ(run.Form().Label5->Caption(), "1.6");
    run.ClickUpdate();
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.Read("tolvik.exe"), "SIGNED LAUNCHER FROM SECOND");
    EXPECT_EQ(run.Read("languages/tolvik.en.po"), "en from SECOND");
    EXPECT_EQ(run.Read("languages/tolvik.po"), "default from SECOND");
    EXPECT_EQ(run.Read("tolvik.ini"), "[DEFAULT]\r\nVersion=1.6\r\nLANG=English\r\n");
    EXPECT_EQ(Targets(run.Server()), (std::vector<std::string>{document, "/app/tolvik.exe", "/app/tolvik.en.po",
                                                                "/app/tolvik.po"}));
    for (const std::string& t : Targets(first)) EXPECT_EQ(t, document);
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
    EXPECT_TRUE(run.Backend().Errors().empty());
    if (c.first == First::kBadUrl)
      EXPECT_NE(run.Read("tolvik-updater.log").find("ServerURL entry \"ftp://127.0.0.1\" skipped"), std::string::npos);
  }
}

// The first server that answers is used: later ones are never asked, even with a newer version.
TEST(FallbackServersFlow, FirstAnsweringServerWins) {
  ProgramRun run;
  Install(run);
  LoopbackServer second;
  ServeRelease(second, "SECOND", "2.0");
  ServeRelease(run.Server(), "FIRST");
  run.server_url = run.Server().BaseUrl() + " " + second.BaseUrl();
  run.Start();
  ASSERT_TRUE(run.Form().Visible());
  EXPECT_EQ(run.Form().Label5->Caption(), "1.6");
  EXPECT_TRUE(Targets(second).empty());
  run.ClickSkip();
  ASSERT_TRUE(run.RunToEnd());
}

// One budget for the whole check: a first server that stays silent past it leaves nothing
// for the others, and the launcher starts within the budget as after any failed check.
// The second server answers in 300 ms: within a budget of its own it would be offered.
TEST(FallbackServersFlow, SilentServerSpendsTheSharedBudget) {
  for (bool signed_release : {false, true}) {
    SCOPED_TRACE(signed_release ? "signed" : "plain");
    ProgramRun run;
    Install(run);
    run.signed_release = signed_release;
    run.check_timeout_s = 1;  // below the read time-out of 3 s
    LoopbackServer first;
    first.SetHandler([](const std::string&) { return ServerScript{ServerAction::HoldOpen()}; });
    ServeRelease(run.Server(), "SECOND", "1.6", 300);
    run.server_url = first.BaseUrl() + " " + run.Server().BaseUrl();
    const auto begin = std::chrono::steady_clock::now();
    run.Start();
    ASSERT_TRUE(run.RunToEnd(5000)) << ReadAll(run.File("tolvik-updater.log"));
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_FALSE(run.Form().Visible());
    EXPECT_EQ(first.RequestCount(), 1u);
    // The next server is never asked for a file; at most the check's last instant reaches it.
    EXPECT_LE(run.Server().RequestCount(), 1u);
    EXPECT_EQ(run.Read("tolvik.exe"), "OLD LAUNCHER");
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
  }
}

// A list with no usable URL makes no request: the launcher starts as it is.
TEST(FallbackServersFlow, ListWithoutUsableUrlStartsTheLauncher) {
  ProgramRun run;
  Install(run);
  ServeRelease(run.Server(), "ANY");
  run.server_url = "ftp://example.net " + run.Server().BaseUrl().substr(7);  // no scheme
  run.Start();
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_FALSE(run.Form().Visible());
  EXPECT_TRUE(Targets(run.Server()).empty());
  EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
  EXPECT_TRUE(run.Backend().Errors().empty());
}

}  // namespace
}  // namespace tolvik::test
