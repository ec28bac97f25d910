/*
 * A back-end without a display that records instead of drawing: text sizes come from a fixed
 * formula, showing the window stores the caption and counts, and error boxes are stored and
 * answered with error_answer_. Inject calls queue events under m_ and wake WaitForEvent.
 * ProcessPending runs the whole queue against the event sink and then paints once if a paint is
 * due.
 */
#include "platform/gui/headless/headless_backend.h"

#include <chrono>

namespace tolvik {

std::unique_ptr<Backend> CreatePlatformBackend() { return std::make_unique<HeadlessBackend>(); }

TextSize HeadlessBackend::MeasureText(std::string_view text, const Font& font) {
  ++measure_count_;
  if (text.empty()) return {0, 0};
  // For 10 characters at 16 px: width 10*16/2 = 80, height 16*5/4 = 20.
  return {int(text.size()) * font.char_height_px / 2, font.char_height_px * 5 / 4};
}

bool HeadlessBackend::ShowMainWindow(const std::string& caption, int, int) {
  if (!window_error_.empty()) return false;
  caption_ = caption;
  window_shown_ = true;
  ++show_count_;
  needs_paint_ = true;
  return true;
}

void HeadlessBackend::ProcessPending() {
  std::deque<std::function<void(BackendEvents&)>> batch;
  {
    std::lock_guard lock(m_);
    // Swapping empties the queue under the lock, so handlers run unlocked and events queued
    // meanwhile wait for the next call.
    batch.swap(queue_);
    woken_ = false;
  }
  for (auto& e : batch)
    if (events_) e(*events_);
  // Paints at most once per call, only after a successful show; needs_paint_ is cleared before
  // OnPaint runs.
  if (needs_paint_ && window_shown_ && events_) {
    needs_paint_ = false;
    ++paint_count_;
    events_->OnPaint();
  }
}

void HeadlessBackend::WaitForEvent(int timeout_ms) {
  std::unique_lock lock(m_);
  // Returns at once while woken_ is set, which only ProcessPending clears.
  auto ready = [&] { return woken_ || !queue_.empty(); };
  if (timeout_ms < 0) cv_.wait(lock, ready);
  else cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
}

void HeadlessBackend::Wake() {
  std::lock_guard lock(m_);
  woken_ = true;
  cv_.notify_all();
}

bool HeadlessBackend::ShowErrorBox(const std::string& caption, const std::string& text) {
  errors_.push_back({caption, text});
  return error_answer_;
}

void HeadlessBackend::InjectMouseMove(int x, int y) {
  std::lock_guard lock(m_);
  queue_.push_back([x, y](BackendEvents& e) { e.OnMouseMove(x, y); });
  cv_.notify_all();
}

void HeadlessBackend::InjectMouseDown(int x, int y, MouseButton b) {
  std::lock_guard lock(m_);
  queue_.push_back([x, y, b](BackendEvents& e) { e.OnMouseDown(b, x, y); });
  cv_.notify_all();
}

void HeadlessBackend::InjectMouseUp(int x, int y, MouseButton b) {
  std::lock_guard lock(m_);
  queue_.push_back([x, y, b](BackendEvents& e) { e.OnMouseUp(b, x, y); });
  cv_.notify_all();
}

void HeadlessBackend::InjectClose() {
  std::lock_guard lock(m_);
  queue_.push_back([](BackendEvents& e) { e.OnCloseRequest(); });
  cv_.notify_all();
}

}  // namespace tolvik
