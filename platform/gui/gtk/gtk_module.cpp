// The back-end of the Linux executable: a stand-in that loads the GTK back-end module
// (kGtkModuleFile, beside the executable) the first time a window, a text or an error
// report is needed, and forwards to it from then on. Until then it answers from what it
// knows without GTK, so the hand-over without a window maps no toolkit library at all.
// Threads: as Backend; Wake() may be called from any thread, before or after loading.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/gui/gtk/gtk_backend.h"
#include "platform/posix/modules/module.h"

namespace tolvik {

namespace {

class GtkModuleBackend final : public Backend {
 public:
  ~GtkModuleBackend() override {
    // The back-end's code lives in the module: destroy it while the module is mapped.
    std::lock_guard lock(wake_mutex_);
    real_.reset();
  }

  void Initialize(const std::string& app_title) override {
    title_ = app_title;
    if (real_) real_->Initialize(app_title);
  }
  void SetEvents(BackendEvents* events) override {
    events_ = events;
    if (real_) real_->SetEvents(events);
  }
  uint32_t FaceColour() override { return GtkBackend::kFaceColour; }
  TextSize MeasureText(std::string_view text, const Font& font) override {
    if (text.empty() || !Load()) return {0, 0};
    return real_->MeasureText(text, font);
  }
  void DrawText(Canvas& canvas, int x, int y, std::string_view text, const Font& font) override {
    if (!text.empty() && Load()) real_->DrawText(canvas, x, y, text, font);
  }
  bool ShowMainWindow(const std::string& caption, int client_width, int client_height) override {
    return Load() && real_->ShowMainWindow(caption, client_width, client_height);
  }
  std::string WindowError() const override { return real_ ? real_->WindowError() : load_error_; }
  // Without the module there is no window: nothing to invalidate, point at or destroy.
  void Invalidate(const Rect& r) override {
    if (real_) real_->Invalidate(r);
  }
  void SetCursor(CursorShape shape) override {
    if (real_) real_->SetCursor(shape);
  }
  void SetMouseCapture(bool captured) override {
    if (real_) real_->SetMouseCapture(captured);
  }
  void DestroyMainWindow() override {
    if (real_) real_->DestroyMainWindow();
  }
  void ProcessPending() override {
    if (real_) return real_->ProcessPending();
    std::lock_guard lock(wake_mutex_);
    woken_ = false;
  }
  void WaitForEvent(int timeout_ms) override {
    if (real_) return real_->WaitForEvent(timeout_ms);
    // No module, so no window: only a wake-up or the time-out can end the wait.
    std::unique_lock lock(wake_mutex_);
    auto woken = [&] { return woken_; };
    if (timeout_ms < 0) wake_cv_.wait(lock, woken);
    else wake_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), woken);
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard lock(wake_mutex_);
    if (real_) return real_->Wake();
    woken_ = true;
    wake_cv_.notify_all();
  }
  bool ShowErrorBox(const std::string& caption, const std::string& text) override {
    if (Load()) return real_->ShowErrorBox(caption, text);
    // Nobody can answer without the toolkit: report where a user can still read it and
    // go on, as OK would (as the back-end itself does without a display).
    std::string shown = text;
    for (char& c : shown)
      if (c == '\r') c = '\n';
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), shown.c_str());
    std::fflush(stderr);
    return true;
  }

 private:
  // Loads the module once; later calls return the first answer. A module that cannot be
  // loaded is reported once on stderr, and the program goes on without windows.
  bool Load() {
    if (real_) return true;
    if (load_failed_) return false;
    load_failed_ = true;
    module_ = std::make_unique<SharedModule>(kGtkModuleFile);
    auto entry = module_->Function<GtkModuleEntry>(kGtkModuleEntry);
    if (!entry) {
      load_error_ = std::string("cannot load the window back-end ") + kGtkModuleFile + ": " + module_->Error();
      std::fprintf(stderr, "tolvik-updater: %s\n", load_error_.c_str());
      return false;
    }
    std::unique_ptr<Backend> real(entry());
    real->Initialize(title_);
    real->SetEvents(events_);
    {
      // A wake-up that came before the module must reach the module's event loop.
      std::lock_guard lock(wake_mutex_);
      real_ = std::move(real);
      if (woken_) real_->Wake();
      woken_ = false;
    }
    load_failed_ = false;
    return true;
  }

  std::string title_;
  BackendEvents* events_ = nullptr;
  bool load_failed_ = false;
  std::string load_error_;
  std::unique_ptr<SharedModule> module_;
  std::unique_ptr<Backend> real_;  // after module_: destroyed first
  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<Backend> CreatePlatformBackend() { return std::make_unique<GtkModuleBackend>(); }

}  // namespace tolvik
