// Runs several commands in turn, round after round (the starting command rotates, so no
// command always runs first), and prints for each the median and quartiles of its time
// and of its peak resident memory, one line per command:
//   NAME MEDIAN_MS Q1_MS Q3_MS RSS_MEDIAN_KIB RSS_MAX_KIB
// Time is from just before the start until the command ends or, with --stamp FILE, until
// the launcher stand-in wrote its start time to FILE (the command's environment gets
// BENCH_STAMP_FILE). Every process the command leaves behind is reaped before the next
// run (this program is their subreaper), so runs never overlap.
//
// Usage: bench_timer [--runs N] [--warmup N] [--stamp FILE] -- NAME CMD [ARGS...] [-- NAME CMD...]
// Exits 1 when a command fails to start, ends with a non-zero code, or writes no stamp.
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::vector<std::string> argv;
  std::vector<double> ms;
  std::vector<long> rss_kib;
};

long long MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_timer: %s\n", what.c_str());
  std::exit(1);
}

// The first complete line of the stamp file, or -1 when there is none yet.
long long ReadStamp(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line) || in.eof()) return -1;  // eof: the line has no end yet
  return std::atoll(line.c_str());
}

// Runs `c` once; returns the time in ms and adds the peak RSS of the command itself.
double RunOnce(Command& c, const std::string& stamp) {
  if (!stamp.empty()) std::remove(stamp.c_str());
  std::vector<char*> argv;
  for (auto& a : c.argv) argv.push_back(a.data());
  argv.push_back(nullptr);
  // What a command prints is not ours to print: our own output is the results.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const long long start = MonotonicNs();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) Die(c.name + ": cannot start " + c.argv[0] + ": " + std::strerror(rc));
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Die(c.name + ": wait failed");
  const long long ended = MonotonicNs();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(c.name + ": the command failed");
  c.rss_kib.push_back(usage.ru_maxrss);
  // Orphans (the launcher the updater started) come to us: reap them all.
  while (waitpid(-1, nullptr, 0) > 0) {
  }
  if (stamp.empty()) return double(ended - start) / 1e6;
  long long t = ReadStamp(stamp);
  for (int i = 0; t < 0 && i < 5000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t = ReadStamp(stamp);
  }
  if (t < 0) Die(c.name + ": the launcher was not started");
  return double(t - start) / 1e6;
}

template <class T>
T Quantile(std::vector<T> v, double q) {
  std::sort(v.begin(), v.end());
  const double pos = q * double(v.size() - 1);
  const size_t lo = size_t(pos);
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return T(double(v[lo]) + (double(v[hi]) - double(v[lo])) * (pos - double(lo)));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, warmup = 1;
  std::string stamp;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (a == "--warmup" && i + 1 < argc) warmup = std::atoi(argv[++i]);
    else if (a == "--stamp" && i + 1 < argc) stamp = argv[++i];
    else Die("unknown option " + a);
  }
  std::vector<Command> commands;
  while (i < argc) {
    ++i;  // "--"
    if (i + 1 >= argc) Die("each command needs a name and a program");
    Command c;
    c.name = argv[i++];
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) c.argv.push_back(argv[i]);
    commands.push_back(std::move(c));
  }
  if (commands.empty() || runs < 1) Die("usage: bench_timer [--runs N] [--warmup N] [--stamp FILE] -- NAME CMD... [-- NAME CMD...]");
  if (!stamp.empty()) setenv("BENCH_STAMP_FILE", stamp.c_str(), 1);
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  for (int w = 0; w < warmup; ++w)
    for (auto& c : commands) RunOnce(c, stamp);
  for (auto& c : commands) c.rss_kib.clear();
  for (int r = 0; r < runs; ++r)
    for (size_t k = 0; k < commands.size(); ++k) {
      Command& c = commands[(size_t(r) + k) % commands.size()];
      c.ms.push_back(RunOnce(c, stamp));
    }
  for (auto& c : commands)
    std::printf("%s %.3f %.3f %.3f %ld %ld\n", c.name.c_str(), Quantile(c.ms, 0.5), Quantile(c.ms, 0.25),
                Quantile(c.ms, 0.75), Quantile(c.rss_kib, 0.5),
                *std::max_element(c.rss_kib.begin(), c.rss_kib.end()));
  return 0;
}
