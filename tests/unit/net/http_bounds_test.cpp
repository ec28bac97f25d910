// The whole-exchange deadline and the body bounds of HTTP retrieval, over real sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "net/http_fetch.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace tolvik {
namespace {

using test::LoopbackServer;
using test::ServerAction;
using test::ServerScript;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One byte every `gap_ms` for about a minute: every single wait is short, the whole is not.
ServerScript Trickle(const std::string& head, int gap_ms) {
  // The head goes out first, then gap_ms pauses each followed by one byte; with gap_ms 100 that is
  // 600 pauses and 600 bytes, about 60 s in all, while no single wait comes near the per-wait
  // time-out.
  ServerScript script{ServerAction::Send(head)};
  for (int i = 0; i < 60000 / gap_ms; ++i) {
    script.push_back(ServerAction::Sleep(gap_ms));
    script.push_back(ServerAction::Send("1"));
  }
  return script;
}

TEST(HttpDeadline, EndsTheWholeExchangeAtTheDeadline) {
  constexpr int kBudgetMs = 1000;
  struct Case {
    const char* name;
    ServerScript script;
  };
  const std::vector<Case> cases = {
      {"silent server", {ServerAction::HoldOpen()}},
      {"trickling head", Trickle("HTTP/1.0 200 OK\r\nX-Slow: ", 100)},
      {"trickling body", Trickle("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n", 100)},
      {"trickling empty lines", [] {
         ServerScript s;
         // 600 pairs of an empty line and a 100 ms pause, again about 60 s; empty lines before a
         // status line add nothing to the head, so only the deadline can end this.
         for (int i = 0; i < 600; ++i) s.push_back(ServerAction::Send("\r\n")), s.push_back(ServerAction::Sleep(100));
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const std::string&) { return c.script; });
    HttpOptions options;  // the per-wait time-out stays at its 90 s
    const auto start = Clock::now();
    // The deadline is taken from the same start point as the elapsed time below, so both measure
    // the same budget.
    options.deadline = start + std::chrono::milliseconds(kBudgetMs);
    TMemoryStream stream;
    EXPECT_FALSE(FetchToStream(server.Url("/app/update.ini"), stream, options));
    const long long elapsed = MsSince(start);
    // With a 1000 ms budget the exchange must last at least 950 ms, so it did not end early for
    // another reason, and under 2500 ms, well short of the minute the scripts could run.
    EXPECT_GE(elapsed, kBudgetMs - 50);
    EXPECT_LT(elapsed, kBudgetMs + 1500);
    // Nothing reaches the stream when the exchange ends at the deadline, even where body bytes had
    // already arrived.
    EXPECT_EQ(stream.Size(), 0u);
  }
}

TEST(HttpDeadline, AnExchangeWithinTheDeadlineSucceeds) {
  LoopbackServer server;
  server.Serve("/app/update.ini", "1.6");
  HttpOptions options;
  options.deadline = Clock::now() + std::chrono::seconds(5);
  TMemoryStream stream;
  EXPECT_TRUE(FetchToStream(server.Url("/app/update.ini"), stream, options));
  EXPECT_EQ(stream.Data(), "1.6");
}

TEST(HttpDeadline, APassedDeadlineMakesNoConnection) {
  LoopbackServer server;
  server.Serve("/app/update.ini", "1.6");
  HttpOptions options;
  // A deadline 1 ms in the past is enough to refuse the retrieval before connecting.
  options.deadline = Clock::now() - std::chrono::milliseconds(1);
  TMemoryStream stream;
  EXPECT_FALSE(FetchToStream(server.Url("/app/update.ini"), stream, options));
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

class BodyBoundTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Lists the fixture folder so each case can check that only the target file remains.
  std::vector<std::string> Listing() const { return test::FileNames(dir_.Path()); }
};

TEST_F(BodyBoundTest, FetchToFileStopsAtTheBoundAndLeavesTheTarget) {
  constexpr uint64_t kBound = 100000;
  const std::string exact(kBound, 'e');
  struct Case {
    const char* name;
    ServerScript script;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"body of exactly the bound", {ServerAction::Send(LoopbackServer::Response(200, exact)), ServerAction::Close()},
       true},
      {"announced length over the bound",
       {ServerAction::Send("HTTP/1.0 200 OK\r\nContent-Length: 100001\r\n\r\n"), ServerAction::HoldOpen()}, false},
      {"endless body without a length", [] {
         ServerScript s{ServerAction::Send("HTTP/1.0 200 OK\r\n\r\n")};
         // 100 pieces of 65536 bytes, 6553600 bytes in all, with no length, so only the running
         // count can stop the body.
         for (int i = 0; i < 100; ++i) s.push_back(ServerAction::Send(std::string(65536, 'x')));
         return s;
       }(),
       false},
      {"chunks adding up past the bound",
       {ServerAction::Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" + std::string(65536, 'c') +
                           "\r\n10000\r\n" + std::string(65536, 'c') + "\r\n0\r\n\r\n"),
        ServerAction::Close()},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_.File("tolvik.po");
    test::WriteAll(target, "old catalogue");
    LoopbackServer server([&](const std::string&) { return c.script; });
    HttpOptions options;
    // The read time-out is above the 4000 ms limit checked below, so a case that ended only
    // through a time-out would fail the time check.
    options.read_timeout_ms = 5000;
    options.max_body_bytes = kBound;
    const auto start = Clock::now();
    EXPECT_EQ(FetchToFile(server.Url("/app/tolvik.po"), target, options), c.stored);
    EXPECT_LT(MsSince(start), 4000) << "over the bound, the exchange ends at once";
    // On every refusal the old catalogue stays as it was; only the exact-bound body replaces it.
    EXPECT_EQ(test::ReadAll(target), c.stored ? exact : "old catalogue");
    // Also shows that a refused body leaves no temporary file behind in the target's folder.
    EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.po"}) << "no temporary file stays";
  }
}

TEST(BodyBound, FileDownloadsDefaultToTheLauncherBound) {
  LoopbackServer server([](const std::string&) {
    // Without max_body_bytes set, a length one above kMaxFileBody is refused for a file download.
    return ServerScript{ServerAction::Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kMaxFileBody + 1) +
                                           "\r\n\r\n"),
                        ServerAction::HoldOpen()};
  });
  test::TempDir dir;
  HttpOptions options;
  options.read_timeout_ms = 5000;
  EXPECT_FALSE(FetchToFile(server.Url("/app/tolvik.exe"), dir.File("tolvik.exe"), options));
  // The refused download does not create the target file.
  EXPECT_FALSE(std::filesystem::exists(dir.File("tolvik.exe")));
  TMemoryStream stream;
  // A bound of 3 against the four-byte body "1.60" is one byte over, so the stream retrieval fails
  // and writes nothing.
  options.max_body_bytes = 3;
  server.SetHandler([](const std::string&) {
    return ServerScript{ServerAction::Send(LoopbackServer::Response(200, "1.60")), ServerAction::Close()};
  });
  EXPECT_FALSE(FetchToStream(server.Url("/app/update.ini"), stream, options));
  EXPECT_EQ(stream.Size(), 0u);
}

}  // namespace
}  // namespace tolvik
