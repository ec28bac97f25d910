// The GTK 3 back-end: the main window is a Gtk::Window holding one drawing area that
// shows the composed ARGB client area; text is drawn with Pango on cairo image surfaces.
// The display is opened lazily, by the first ShowMainWindow or ShowErrorBox, so a run
// that never shows a window never connects to one.
//
// It is built as a module of its own (kGtkModuleFile, beside the executable) that the
// executable loads only when a window, a text or an error report is needed (gtk_module.cpp):
// the hand-over without a window never maps GTK and the libraries it pulls in.
// Threads: every member is for the main thread only, except Wake(), which any thread
// may call at any time (also before the display is opened).
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "ui/toolkit/backend.h"

namespace tolvik {

class GtkMainWindow;
class PangoText;

class GtkBackend final : public Backend {
 public:
  // Main thread; connects to nothing. Never throws except std::bad_alloc.
  GtkBackend();
  // Main thread; destroys the window if it still exists.
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  void Initialize(const std::string& app_title) override;
  void SetEvents(BackendEvents* events) override { events_ = events; }
  // Always Windows' face colour #F0F0F0, before and after the display is opened, so the
  // composed surface and the window's enlarged area never differ. The default text colour
  // is fixed with it (Windows' #000000): a theme's foreground is meant for the theme's
  // own background, and a dark theme's light text on this face would be unreadable.
  uint32_t FaceColour() override { return kFaceColour; }
  TextSize MeasureText(std::string_view text, const Font& font) override;
  // The default text colour is the theme's foreground.
  void DrawText(Canvas& canvas, int x, int y, std::string_view text, const Font& font) override;
  bool ShowMainWindow(const std::string& caption, int client_width, int client_height) override;
  std::string WindowError() const override { return display_ == Display::kUnavailable ? display_error_ : ""; }
  void Invalidate(const Rect& r) override;
  void SetCursor(CursorShape shape) override;
  // A no-op: GTK grabs the pointer implicitly for the drawing area while a button is
  // held down, so motion and the release keep arriving even outside the window.
  void SetMouseCapture(bool captured) override { (void)captured; }
  void DestroyMainWindow() override;
  // Both rethrow, after the GLib iteration has returned, the first error that escaped an
  // event handler during it (errors must not unwind through GTK's C frames).
  void ProcessPending() override;
  void WaitForEvent(int timeout_ms) override;
  void Wake() override;
  // Without a display: writes caption and text to stderr and returns true (OK).
  bool ShowErrorBox(const std::string& caption, const std::string& text) override;

  static constexpr uint32_t kFaceColour = 0xFFF0F0F0;
  static constexpr uint32_t kTextColour = 0xFF000000;

 private:
  friend class GtkMainWindow;

  // Opens the display once; later calls return the first answer.
  bool Connect();
  // Runs `fn` with the event sink, keeping an escaping error for RethrowPending.
  void Deliver(const std::function<void(BackendEvents&)>& fn);
  // The composed client area for the draw handler, or nullptr (no sink, or it failed).
  const Bitmap* ComposedSurface();
  void RethrowPending();

  std::string app_title_;
  BackendEvents* events_ = nullptr;
  enum class Display { kUntried, kOpen, kUnavailable } display_ = Display::kUntried;
  std::string display_error_;  // why the display could not be opened
  std::unique_ptr<PangoText> text_;
  std::unique_ptr<GtkMainWindow> window_;
  std::exception_ptr pending_error_;
};

// The module's file name, looked up in the executable's folder.
inline constexpr char kGtkModuleFile[] = "tolvik-gtk.so";
// The module's one exported function, by name and type: a new back-end owned by the
// caller. Main thread; throws only std::bad_alloc.
inline constexpr char kGtkModuleEntry[] = "tolvik_gtk_create_backend";
using GtkModuleEntry = Backend* (*)();

}  // namespace tolvik
