// The native side of the toolkit: one implementation per back-end folder (gtk, win32,
// headless), chosen at link time. A back-end is a thin native window: it delivers mouse,
// paint, close and wake-up events, blits the composed ARGB client area, draws text with
// the platform's fonts, shows the message box and waits for events. Every member is
// called on the main thread only, except Wake(). None throws unless noted.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "ui/toolkit/bitmap.h"

namespace tolvik {

// A text colour that stands for the system's default text colour (Win32 COLOR_WINDOWTEXT,
// the GTK theme's foreground), which each back-end looks up when it draws. Fully
// transparent, so it is never a colour of its own.
inline constexpr uint32_t kDefaultTextColour = 0;

struct Font {
  int char_height_px = 24;  // height of the characters without internal leading
  uint32_t colour = kDefaultTextColour;
};

struct TextSize {
  int width = 0, height = 0;
};

enum class MouseButton { kLeft, kRight, kMiddle };
enum class CursorShape { kArrow, kHand };

// Implemented by the portable Application; the back-end calls it on the main thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  virtual void OnMouseMove(int x, int y) = 0;
  virtual void OnMouseLeave() = 0;
  virtual void OnMouseDown(MouseButton button, int x, int y) = 0;
  virtual void OnMouseUp(MouseButton button, int x, int y) = 0;
  virtual void OnCloseRequest() = 0;
  // The composed client area, brought up to date; the back-end blits the part it needs.
  virtual const Bitmap& OnPaint() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Remembers the application title; must not connect to a display (the fast path
  // ends without ever needing one).
  virtual void Initialize(const std::string& app_title) = 0;
  virtual void SetEvents(BackendEvents* events) = 0;

  // The system's window face colour, opaque ARGB.
  virtual uint32_t FaceColour() = 0;
  // Text measurement and drawing with the platform's fonts (face "BebasNeueRegular",
  // then "Bebas Neue", then the default sans face). Drawing needs no display connection.
  // A line break (CR LF, CR or LF) starts a new line, as the platform's labels do: it is
  // never drawn as a glyph, and the measured size includes the lines it makes.
  virtual TextSize MeasureText(std::string_view text, const Font& font) = 0;
  virtual void DrawText(Canvas& canvas, int x, int y, std::string_view text, const Font& font) = 0;

  // Creates (on first call) and shows the main window with this caption and client size,
  // centred on the virtual desktop, and brings it to the front. Connects to the display.
  // Returns false when no window can be shown (no display).
  virtual bool ShowMainWindow(const std::string& caption, int client_width, int client_height) = 0;
  // Why the last ShowMainWindow returned false, in a few words for the run log
  // ("no display", "cannot load the window back-end ..."); empty when it did not.
  virtual std::string WindowError() const = 0;
  // Asks for the rectangle of the client area to be blitted again (from OnPaint()).
  virtual void Invalidate(const Rect& r) = 0;
  virtual void SetCursor(CursorShape shape) = 0;
  virtual void SetMouseCapture(bool captured) = 0;
  virtual void DestroyMainWindow() = 0;

  // Dispatches every event pending now, without blocking.
  virtual void ProcessPending() = 0;
  // Blocks until an event arrives, Wake() is called, or `timeout_ms` passes (-1: no limit).
  virtual void WaitForEvent(int timeout_ms) = 0;
  // Any thread: makes a WaitForEvent in progress (or the next one) return.
  virtual void Wake() = 0;

  // Modal error box with OK and Cancel, the error icon and `caption`; `text` lines are
  // separated by CR. Returns true only for OK. Suspends nothing else of ours.
  virtual bool ShowErrorBox(const std::string& caption, const std::string& text) = 0;
};

// The back-end linked into this executable.
std::unique_ptr<Backend> CreatePlatformBackend();

}  // namespace tolvik
