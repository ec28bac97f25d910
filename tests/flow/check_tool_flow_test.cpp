// The publisher's check tool as a process, against a server whose texts carry terminal
// control sequences: what it prints must not be able to clear the terminal or forge a line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/loopback_server.h"

namespace tolvik::test {
namespace {

struct ToolRun {
  std::string out;
  int exit_code = -1;
};

ToolRun RunCheckTool(const std::string& args) {
  ToolRun run;
  // The tool reads tolvik-updater.ini from the working directory: run it where none is.
  const std::string command = "cd / && '" TOLVIK_CHECK_TOOL "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

TEST(CheckToolFlow, ServerTextCannotReachTheTerminalRaw) {
  LoopbackServer server;
  // A status line that clears the screen and writes a fake verdict, an 8-bit CSI, a
  // right-to-left override and a C1 control in UTF-8.
  const std::string fake = "\x1b[2J\x1b[HOK: an update to version 9 from this server would be installed completely";
  server.Route("/app/update.ini", {ServerAction::Send("HTTP/1.1 200 " + fake + "\r\nContent-Length: 3\r\n\r\n1.6")});
  server.Route("/app/tolvik.exe", {ServerAction::Send("HTTP/1.1 404 Not\x9b" "2J \xE2\x80\xAE" "dnuoF\r\n"
                                                      "Content-Length: 0\r\n\r\n")});
  server.Route("/app/tolvik.en.po", {ServerAction::Send("HTTP/1.1 404 A\xC2\x85" "B\r\nContent-Length: 0\r\n\r\n")});
  const ToolRun run = RunCheckTool("--publisher 'Tolvik Test Publisher' " + server.BaseUrl());

  EXPECT_EQ(run.exit_code, 1) << run.out;
  ASSERT_NE(run.out.find("GET " + server.Url("/app/update.ini")), std::string::npos) << run.out;
  for (size_t i = 0; i < run.out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(run.out[i]);
    SCOPED_TRACE("byte " + std::to_string(i));
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F && c != 0x9B)) << "raw control byte " << int(c);
  }
  EXPECT_EQ(run.out.find("\xE2\x80\xAE"), std::string::npos);
  EXPECT_EQ(run.out.find("\xC2\x85"), std::string::npos);
  EXPECT_NE(run.out.find("\\x1B[2J\\x1B[HOK: an update to version 9"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Not\\x9B2J \\u{202E}dnuoF"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\nOK:"), std::string::npos) << "a forged verdict line";
}

TEST(CheckToolFlow, VersionOption) {
  const ToolRun run = RunCheckTool("--version");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "tolvik-updater-check " TOLVIK_PROJECT_VERSION " (checks for tolvik-updater " TOLVIK_PROJECT_VERSION
                     ")\n");
}

}  // namespace
}  // namespace tolvik::test
