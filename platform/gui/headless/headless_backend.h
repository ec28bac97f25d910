// The headless back-end: no display, for tests. Text is measured with a fixed advance
// (half the character height per byte) and drawn as nothing; input is injected by tests.
// Inject* and Wake may be called from any thread; the rest from the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/toolkit/backend.h"

namespace tolvik {

class HeadlessBackend : public Backend {
 public:
  struct ShownError {
    std::string caption, text;
  };

  void Initialize(const std::string& app_title) override { title_ = app_title; }
  void SetEvents(BackendEvents* events) override { events_ = events; }
  uint32_t FaceColour() override { return 0xFFF0F0F0; }
  TextSize MeasureText(std::string_view text, const Font& font) override;
  void DrawText(Canvas&, int, int, std::string_view, const Font&) override {}
  bool ShowMainWindow(const std::string& caption, int w, int h) override;
  std::string WindowError() const override { return window_error_; }
  void Invalidate(const Rect&) override {
    needs_paint_ = true;
    ++invalidate_count_;
  }
  void SetCursor(CursorShape shape) override { cursor_ = shape; }
  void SetMouseCapture(bool captured) override { captured_ = captured; }
  void DestroyMainWindow() override { window_shown_ = false; }
  void ProcessPending() override;
  void WaitForEvent(int timeout_ms) override;
  void Wake() override;
  bool ShowErrorBox(const std::string& caption, const std::string& text) override;

  // Test controls.
  void InjectMouseMove(int x, int y);
  void InjectMouseDown(int x, int y, MouseButton b = MouseButton::kLeft);
  void InjectMouseUp(int x, int y, MouseButton b = MouseButton::kLeft);
  void InjectClose();
  // Answer of the next error boxes (true = OK). Default OK.
  void SetErrorAnswer(bool ok) { error_answer_ = ok; }
  // From now on no window can be shown, for `why` (as without a display); empty: it can.
  void SetWindowUnavailable(std::string why) { window_error_ = std::move(why); }

  const std::string& Title() const { return title_; }
  bool WindowShown() const { return window_shown_; }
  int ShowCount() const { return show_count_; }
  const std::string& WindowCaption() const { return caption_; }
  CursorShape Cursor() const { return cursor_; }
  const std::vector<ShownError>& Errors() const { return errors_; }
  int PaintCount() const { return paint_count_; }
  // Texts measured so far: a run that never shows a window should measure none.
  int MeasureCount() const { return measure_count_; }
  // Requests to show an area of the window again.
  int InvalidateCount() const { return invalidate_count_; }

 private:
  std::string title_, caption_;
  std::string window_error_;
  BackendEvents* events_ = nullptr;
  bool window_shown_ = false;
  int show_count_ = 0;
  bool needs_paint_ = false;
  int paint_count_ = 0;
  int measure_count_ = 0;
  int invalidate_count_ = 0;
  bool captured_ = false;
  bool error_answer_ = true;
  CursorShape cursor_ = CursorShape::kArrow;
  std::vector<ShownError> errors_;

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void(BackendEvents&)>> queue_;
  bool woken_ = false;
};

}  // namespace tolvik
