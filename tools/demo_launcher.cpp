// A stand-in for the real launcher "tolvik.exe", for the demo and the end-to-end tests.
// It shows that it was started and with which arguments: it appends one line
// "started with: <args>" to "launcher.log" in its working directory and prints the same
// line. Built as a small static Windows console program (MinGW), so that it can carry an
// Authenticode signature like the real launcher; on Linux it runs through Wine.
//
// DEMO_LAUNCHER_VERSION is baked in at build time so that the old and the new launcher
// are different files; it is printed, never logged, so the log line stays exactly the
// arguments.
#include <cstdio>
#include <string>

#ifndef DEMO_LAUNCHER_VERSION
#define DEMO_LAUNCHER_VERSION "0"
#endif

int main(int argc, char** argv) {
  std::string line = "started with:";
  for (int i = 1; i < argc; ++i) {
    line += ' ';
    line += argv[i];
  }

  std::printf("tolvik demo launcher %s\n%s\n", DEMO_LAUNCHER_VERSION, line.c_str());
  std::fflush(stdout);

  // Append mode: every start adds its own line, so a test can tell one start from two.
  std::FILE* log = std::fopen("launcher.log", "ab");
  if (log == nullptr) {
    std::perror("launcher.log");
    return 1;
  }
  line += '\n';
  const bool written = std::fwrite(line.data(), 1, line.size(), log) == line.size();
  const bool closed = std::fclose(log) == 0;
  if (!written || !closed) {
    std::fputs("launcher.log: write failed\n", stderr);
    return 1;
  }
  return 0;
}
