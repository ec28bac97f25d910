// The updater as a process, for the kill-point and fault tests: the program's own entry
// steps (installation lock, application, main window) on the headless back-end, with
// the real settings, sockets, verifier and files. It clicks Update as soon as the window
// shows, and reports on stdout, by plain write(2) calls that the kill shim does not
// count: "window", "started <file> <parameters>", "error <text>", "busy".
// Argument: "update" (default) or "wait" (never click: holds the lock while it waits).
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/gui/headless/headless_backend.h"
#include "platform/os.h"
#include "ui/start2.h"
#include "ui/start2_layout.h"
#include "ui/toolkit/toolkit.h"

namespace {
void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(1, text.data(), text.size()) < 0) return;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace tolvik;
  const std::string mode = argc > 1 ? argv[1] : "update";
  os::InstallationLock lock;
  const os::InstallationLock::Result locked = lock.TryAcquire(".");
  if (locked == os::InstallationLock::Result::kBusy) {
    os::BringOtherUpdaterToFront(kStart2Layout.caption);
    Say("busy");
    return 0;
  }
  Services& services = ProgramServices();
  // The test machine may have no default route; the server is on loopback.
  services.internet_connected = [] { return true; };
  services.start_program = [](const std::string& file, const std::string& parameters) {
    Say("started " + file + " " + parameters);
    return true;
  };
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend* headless = backend.get();
  auto* app = new Application(std::move(backend));
  app->SetTitle("TOLVIK launcher");
  app->Initialize();
  auto form = std::make_unique<TForm1>();
  if (locked == os::InstallationLock::Result::kNotUsed)
    form->NoteAtStart("installation lock not used: " + lock.Reason() + "; running without it");
  app->AddForm(std::move(form));
  if (!app->Terminated()) {
    Say("window");
    if (mode == "update") {
      headless->InjectMouseMove(48 + 115, 80 + 26);
      headless->InjectMouseDown(48 + 115, 80 + 26);
      headless->InjectMouseUp(48 + 115, 80 + 26);
    }
  }
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(mode == "wait" ? 5 : 60);
  size_t reported = 0;
  while (!app->Terminated() && std::chrono::steady_clock::now() < limit) {
    app->PumpOnce(true);
    for (; reported < headless->Errors().size(); ++reported) Say("error " + headless->Errors()[reported].text);
    // After an error report answered OK the window stays and nothing more happens by itself.
    if (reported > 0 && mode == "update") {
      const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (!app->Terminated() && std::chrono::steady_clock::now() < settle) app->PumpOnce(true);
      break;
    }
  }
  for (; reported < headless->Errors().size(); ++reported) Say("error " + headless->Errors()[reported].text);
  return 0;
}
