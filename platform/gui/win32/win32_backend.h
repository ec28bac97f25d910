// The Win32 + GDI back-end. Two windows, both created only when the main window is first
// shown, so a run that hands over at once creates none:
// - the application window: a zero-size popup captioned with the application title. It
//   owns the main window and so carries the taskbar button (an owned window gets none),
//   which reads the application title rather than the window caption;
// - the main window: sizeable, its client area the composed ARGB bitmap, blitted as is.
// Text is drawn with GDI into a memory DC, so it needs no window. Wake-ups are an event
// object beside the message queue: setting it is safe from any thread, and a wake-up given
// while a modal loop (message box, window drag) runs stays set for the next wait.
// Threads: every member is for the main thread only, except Wake().
#pragma once

#include <windows.h>

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "ui/toolkit/backend.h"

namespace tolvik {

namespace win32 {

// Owners of GDI objects, memory DCs, windows and kernel handles: released by the thread
// that holds them (windows: the creating thread); a failing release is ignored.
struct GdiObjectDeleter {
  void operator()(HGDIOBJ object) const noexcept { ::DeleteObject(object); }
};
struct DcDeleter {
  void operator()(HDC dc) const noexcept { ::DeleteDC(dc); }
};
struct WindowDeleter {
  void operator()(HWND window) const noexcept { ::DestroyWindow(window); }
};
struct KernelHandleDeleter {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};

using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiObjectDeleter>;
using BitmapHandle = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectDeleter>;
using MemoryDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
using WindowHandle = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDeleter>;
using KernelHandle = std::unique_ptr<void, KernelHandleDeleter>;

// A registered window class, unregistered when it goes away (after its windows).
class WindowClass {
 public:
  // Main thread. Registered() tells whether registration succeeded.
  explicit WindowClass(const WNDCLASSEXA& description);
  ~WindowClass();
  WindowClass(const WindowClass&) = delete;
  WindowClass& operator=(const WindowClass&) = delete;
  bool Registered() const { return atom_ != 0; }
  const char* Name() const { return MAKEINTATOM(atom_); }

 private:
  HINSTANCE instance_;
  ATOM atom_;
};

}  // namespace win32

class Win32Backend final : public Backend {
 public:
  // Main thread; creates the wake-up event and no window. Throws std::system_error when
  // the event cannot be created.
  Win32Backend();
  // Main thread; destroys the windows that still exist, then their classes.
  ~Win32Backend() override;
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  void Initialize(const std::string& app_title) override;
  void SetEvents(BackendEvents* events) override { events_ = events; }
  // The system's button face colour (COLOR_BTNFACE); the window's enlarged area uses the
  // same system colour, so the two never differ.
  uint32_t FaceColour() override;
  // Measures as DrawTextA with DT_CALCRECT; {0, 0} when GDI fails.
  TextSize MeasureText(std::string_view text, const Font& font) override;
  // Draws with DrawTextA (as the system's label: line breaks start lines, no "&" prefix)
  // into a copy of the canvas's clip region and copies back the pixels GDI changed as
  // opaque (GDI leaves the alpha byte undefined); the default text colour is
  // COLOR_WINDOWTEXT. Draws nothing when GDI fails.
  void DrawText(Canvas& canvas, int x, int y, std::string_view text, const Font& font) override;
  bool ShowMainWindow(const std::string& caption, int client_width, int client_height) override;
  std::string WindowError() const override { return window_error_; }
  void Invalidate(const Rect& r) override;
  void SetCursor(CursorShape shape) override;
  void SetMouseCapture(bool captured) override;
  void DestroyMainWindow() override;
  // Both rethrow, once the dispatching call has returned, the first error that escaped an
  // event handler (errors must not unwind through the system's window procedure frames).
  void ProcessPending() override;
  void WaitForEvent(int timeout_ms) override;
  // Any thread, any time.
  void Wake() override;
  // MessageBoxA, owned by the main window when it is shown; false also when the box
  // cannot be shown.
  bool ShowErrorBox(const std::string& caption, const std::string& text) override;

 private:
  // The window procedure of both window classes: finds the back-end and calls Handler.
  template <LRESULT (Win32Backend::*Handler)(HWND, UINT, WPARAM, LPARAM)>
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMain(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleApplication(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  bool EnsureApplicationWindow();
  // Notes why the window could not be shown (GetLastError) and returns false.
  bool WindowFailed();
  void PaintMain(HWND window);
  void DeliverButton(HWND window, UINT message, LPARAM lparam);
  bool CursorOverClient() const;
  void KeepError(std::exception_ptr error);
  void RethrowPending();
  template <class F>
  void Deliver(F&& fn);

  HDC TextDc();
  HFONT FontFor(int char_height_px);
  const std::string& FaceName();

  HINSTANCE instance_;
  std::string title_;
  BackendEvents* events_ = nullptr;
  win32::KernelHandle wake_;
  std::exception_ptr pending_error_;

  // Fonts outlive the DC they are selected into, and nothing stays selected between calls.
  std::string face_;
  std::map<int, win32::FontHandle> fonts_;
  win32::MemoryDc text_dc_;

  // Windows go before their classes; the main window before its owner.
  std::unique_ptr<win32::WindowClass> application_class_, main_class_;
  win32::WindowHandle application_window_, main_window_;
  CursorShape cursor_ = CursorShape::kArrow;
  bool tracking_leave_ = false;
  std::string window_error_;
};

}  // namespace tolvik
