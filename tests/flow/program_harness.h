// Runs the whole program in-process on the headless back-end: a temporary working
// folder, a loopback update server, a recording launcher start and a replaceable
// connection query and signature check.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/headless/headless_backend.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "ui/start2.h"
#include "ui/toolkit/toolkit.h"

namespace tolvik::test {

class ProgramRun {
 public:
  ProgramRun();
  // Works in `folder` (created; left behind), for a run whose process ends on its own.
  explicit ProgramRun(const std::string& folder);
  ~ProgramRun();

  // Files of the working folder.
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const { return ReadAll(File(name)); }

  // Program start: entry steps up to the end of the creation handler.
  void Start();
  // Pumps the event loop until `done` holds or `timeout_ms` passes; true when it held.
  bool PumpUntil(const std::function<bool()>& done, int timeout_ms = 10000);
  // Runs the loop to its end (termination), at most `timeout_ms`.
  bool RunToEnd(int timeout_ms = 20000);
  // Left click in client coordinates.
  void Click(int x, int y);
  void ClickUpdate() { Click(48 + 115, 80 + 26); }
  void ClickSkip() { Click(48 + 115, 160 + 26); }

  LoopbackServer& Server() { return server_; }
  HeadlessBackend& Backend() { return *backend_; }
  Application& App() { return *app_; }
  TForm1& Form() { return *Form1; }

  bool connected = true;
  // The start-up check's budget in the updater's settings.
  int check_timeout_s = 10;
  // Decides whether a downloaded launcher is accepted (the real verifier is tested apart).
  std::function<bool(const std::string& bytes)> accept_launcher = [](const std::string& b) {
    return b.rfind("SIGNED", 0) == 0;
  };
  // Settings: a signed release required. The fake document check accepts bytes that begin
  // with "SIGNED BY <publisher>\n" for the configured publisher; the rest is the content.
  bool signed_release = false;
  // Settings: another update server than the loopback one (an https one, say) and the
  // roots its certificate may chain to.
  std::string server_url;
  std::string tls_trust_anchors;
  // When not empty, no window can be shown, for this reason (no display, no back-end).
  std::string window_unavailable;
  // Noted at start, as the entry point notes a lock file it did not use.
  std::string note_at_start;
  // The operating system's random bits, for the rollout bucket; counts its calls.
  std::function<std::uint32_t()> random = [] { return 0u; };
  int random_calls = 0;
  std::int64_t now = 1798761600;  // 2027-01-01T00:00:00Z
  // Launcher starts recorded as (file, parameters).
  std::vector<std::pair<std::string, std::string>> started;
  std::vector<std::string> verified_paths;
  // The trust settings each check was given: TrustAnchors, then TimeStampAnchors.
  std::vector<std::pair<std::string, std::string>> verified_anchors;
  // Moves into place onto this target fail, as Windows refuses to replace a running program.
  std::string refuse_move_to;
  // For a test's own use after Start().
  std::function<void()> on_started;

 private:
  std::optional<TempDir> own_dir_;
  std::filesystem::path dir_;
  ScopedCwd cwd_;
  LoopbackServer server_;
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<Application> app_;
};

}  // namespace tolvik::test
