// Entry point of tolvik-updater. Reads no command line; the exit code is 0 on every path.
#include <memory>

#include "platform/os.h"
#include "ui/start2.h"
#include "ui/start2_layout.h"
#include "ui/toolkit/backend.h"
#include "ui/toolkit/toolkit.h"

int main() {
  using namespace tolvik;
  // One updater per installation: a second one started while the first runs would race
  // it for the same files. It leaves everything to the first, which starts the launcher,
  // and ends before it touches a file or opens a display. Where no lock can be had (a
  // read-only folder, a lock file another user could hold against us), the updater runs
  // as it would without one.
  os::InstallationLock lock;
  const os::InstallationLock::Result locked = lock.TryAcquire(".");
  if (locked == os::InstallationLock::Result::kBusy) {
    os::BringOtherUpdaterToFront(kStart2Layout.caption);
    return 0;
  }
  // The application object lives until the process ends: a download worker still running
  // when the loop stops may yet try to deliver its completion and must find it.
  auto* app = new Application(CreatePlatformBackend());
  app->SetTitle("TOLVIK launcher");
  app->Initialize();
  // Building the form loads its stored layout; adding it raises its creation event, the
  // start-up check, which either hands over to the launcher or shows the window.
  auto form = std::make_unique<TForm1>();
  if (locked == os::InstallationLock::Result::kNotUsed)
    form->NoteAtStart("installation lock not used: " + lock.Reason() + "; running without it");
  app->AddForm(std::move(form));
  app->Run();
  if (Form1) Form1->ProgramEnding();
  app->Native().DestroyMainWindow();
  return 0;
}
