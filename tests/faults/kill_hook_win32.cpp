// Test-only watcher of the program's write steps, linked into the Windows test variant of
// the updater (tolvik_update_runner_killable.exe), never into the shipped program. Told by
// the environment, as the Linux kill shim is:
//   TOLVIK_KILL_STEP=S   count only the steps described as S ("rename tolvik.ini")
//   TOLVIK_KILL_AT=N     end the process with TerminateProcess (exit code 86) before the
//                        Nth counted step
//   TOLVIK_KILL_TRACE=F  append "N step" for every step to file F
// A path is described relative to the working folder with '/' and the 16 hex digits of a
// temporary file's name as "*", as the shim describes it, so both builds share one table.
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/write_steps.h"

namespace {

std::string Describe(const char* kind, std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  char cwd[MAX_PATH * 4];
  const DWORD n = ::GetCurrentDirectoryA(sizeof cwd, cwd);
  std::string folder(cwd, n < sizeof cwd ? n : 0);
  for (char& c : folder)
    if (c == '\\') c = '/';
  if (!folder.empty() && path.rfind(folder + "/", 0) == 0) path.erase(0, folder.size() + 1);
  while (path.rfind("./", 0) == 0) path.erase(0, 2);
  if (path.empty()) path = ".";
  std::string out = std::string(kind) + " ";
  for (size_t i = 0; i < path.size(); ++i) {
    size_t run = 0;
    while (run < 16 && i + run < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + run])) &&
           !std::isupper(static_cast<unsigned char>(path[i + run])))
      ++run;
    if (run == 16 && i > 0 && path[i - 1] == '.' &&
        (i + 16 == path.size() || !std::isxdigit(static_cast<unsigned char>(path[i + 16])))) {
      out += '*';
      i += 15;
    } else {
      out += path[i];
    }
  }
  return out;
}

std::atomic<long> counter{0}, matched{0};
std::mutex trace_lock;

void Watch(const char* kind, const std::string& path) {
  static const char* step = std::getenv("TOLVIK_KILL_STEP");
  static const long at = std::getenv("TOLVIK_KILL_AT") ? std::atol(std::getenv("TOLVIK_KILL_AT")) : -1;
  static const char* trace = std::getenv("TOLVIK_KILL_TRACE");
  const std::string what = Describe(kind, path);
  const long n = ++counter;
  if (trace) {
    std::lock_guard lock(trace_lock);
    if (std::FILE* f = std::fopen(trace, "ab")) {
      std::fprintf(f, "%ld %s\n", n, what.c_str());
      std::fclose(f);
    }
  }
  if (step && what != step) return;
  if (++matched == at) ::TerminateProcess(::GetCurrentProcess(), 86);
}

// Set before main: the runner's first write step is already watched.
[[maybe_unused]] const bool installed = [] {
  tolvik::os::write_step_watcher = &Watch;
  return true;
}();

}  // namespace
