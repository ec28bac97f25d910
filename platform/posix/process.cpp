#include <signal.h>
#include <spawn.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/os.h"

extern char** environ;

namespace tolvik::os {

bool StartProgram(const std::string& file, const std::string& parameters) {
  // The program is named relative to the working directory: "./" keeps posix_spawn from
  // any PATH search, and no shell ever sees the parameters.
  const std::string path = file.find('/') == std::string::npos ? "./" + file : file;
  std::vector<std::string> words{file};
  std::istringstream split(parameters);
  for (std::string w; split >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The launcher must not inherit signal masks or ignored signals of ours.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // Not waited for: the updater ends right after the hand-over, and init reaps the
  // launcher then (a thread to wait for it cost a tenth of a millisecond at every start).
  return rc == 0;
}

void BringOtherUpdaterToFront(const std::string&) {}

}  // namespace tolvik::os
