// The updater as a child process against a loopback update server, for the kill-point
// and fault tests (Linux). One installation at version 1.0 in a temporary folder; the
// server offers 1.6 with a launcher signed by a throw-away publisher and two catalogues,
// each large enough to arrive in several writes. Main thread of the test only; set-up
// failures throw std::runtime_error.
#pragma once

#include <signal.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/loopback_server.h"
#include "support/pki.h"
#include "support/temp_dir.h"

namespace tolvik::test {

// The bytes of one version of the installation's files.
struct Release {
  std::string launcher, english, default_catalogue;
};

// What a run of the updater left behind and said.
struct ChildResult {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  std::string out;     // its report lines
};

class FaultBed {
 public:
  FaultBed();

  const Release& Old() const { return old_; }
  const Release& New() const { return new_; }
  LoopbackServer& Server() { return server_; }

  // A fresh installation at 1.0 in `dir` (launcher, catalogues, settings, animation,
  // tolvik-updater.ini naming this server and publisher).
  void Install(const std::string& dir) const;

  // Runs the updater in `dir`. `env` adds variables (NAME=value); `in_child` runs in the
  // child before the program starts (limits, user). Kills it after `timeout_s`.
  ChildResult Run(const std::string& dir, const std::vector<std::string>& env = {},
                  const std::function<void()>& in_child = {}, const std::string& mode = "update",
                  int timeout_s = 90) const;

  // Runs the updater with the kill shim preloaded: SIGKILL before the `kill_at`th step
  // described as `step` ("rename tolvik.ini"; 0: never), every step listed in `trace`
  // when not empty. Under Wine (UseWineRunner) the runner's own watcher does the same
  // with TerminateProcess; Killed() tells either kind of end.
  ChildResult RunWithShim(const std::string& dir, const std::string& step, long kill_at,
                          const std::string& trace = {}) const;
  static bool Killed(const ChildResult& r) { return r.signal == SIGKILL || r.exit_code == kTerminatedExitCode; }
  // From here on the updater is the Windows test variant `runner_exe`, run by `wine`.
  void UseWineRunner(const std::string& runner_exe) { wine_runner_ = runner_exe; }
  bool UnderWine() const { return !wine_runner_.empty(); }
  static constexpr int kTerminatedExitCode = 86;  // tests/faults/kill_hook_win32.cpp

 private:
  TestPki pki_;
  Release old_, new_;
  std::string trust_anchors_;
  std::string gif_;
  LoopbackServer server_;
  std::string wine_runner_;
};

// What each file of an installation holds, as "old", "new", "missing" or "other".
struct DiskState {
  std::string launcher, english, default_catalogue;
  std::string settings;  // "tolvik.ini": "old", "new" (the same with Version=1.6) or "other"
  std::string version;   // its Version: "1", "1.6" or whatever it holds
  std::vector<std::string> temporary;                       // temporary files left, by path
  bool journal = false;  // an update's commit under way (tolvik-updater.journal)
  std::string Describe() const;
};
DiskState Inspect(const std::string& dir, const Release& old_release, const Release& new_release);

}  // namespace tolvik::test
