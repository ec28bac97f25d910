// The small GUI toolkit: application object, form built from a stored layout, labels,
// paint box, gradient button, timer, completion delivery and the standard error report.
// Widgets are portable objects with their own hit testing; the native side is a Backend.
// Threads: everything here is main-thread only, except Application::Synchronize, which
// is for worker threads.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/toolkit/backend.h"
#include "ui/toolkit/bitmap.h"

namespace tolvik {

class Object {
 public:
  virtual ~Object() = default;
};

// A handler bound to a receiver, called with the object that raised the event.
using TNotifyEvent = std::function<void(Object* sender)>;

class Form;

class Control : public Object {
 public:
  Control(Form& owner, std::string name, Rect bounds);
  const std::string& Name() const { return name_; }
  // The control's rectangle in client coordinates. A control sized by its content
  // (a label) is measured here when its content changed since the last call.
  Rect Bounds() const {
    if (size_pending_) ResolveSize();
    return bounds_;
  }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  // Marks the control's area for redrawing: the area it was last laid out in (a size
  // still to be measured invalidates its new area when it is measured).
  void Invalidate();

  // Called by the form. `canvas` is the form's surface restricted to the control, with its
  // origin at the control's top-left corner.
  virtual void Paint(Canvas& canvas) { (void)canvas; }
  virtual bool WantsHandCursor() const { return false; }
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual void MouseDown(MouseButton, int, int) {}
  virtual void MouseUp(MouseButton, int, int, bool over_control) { (void)over_control; }

 protected:
  void SetBounds(Rect r) { bounds_ = r; }
  // For controls sized by their content: the size is computed by ResolveSize() when the
  // rectangle is first needed, so a form that is never shown measures nothing.
  void MarkSizePending() { size_pending_ = true; }
  virtual void ResolveSize() const { size_pending_ = false; }
  Form& owner_;
  mutable Rect bounds_;
  mutable bool size_pending_ = false;

 private:
  std::string name_;
  bool visible_ = true;
  bool enabled_ = true;
};

// Draws its caption from its top-left corner, transparent background, no wrap; resizes
// itself to its text whenever the caption changes (measured when its size is first needed:
// painting, hit testing or Bounds()).
class Label : public Control {
 public:
  Label(Form& owner, std::string name, Rect bounds, Font font);
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  void Paint(Canvas& canvas) override;

 protected:
  void ResolveSize() const override;

 private:
  std::string caption_;
  Font font_;
};

// An area drawn by its paint handler.
class PaintBox : public Control {
 public:
  using Control::Control;
  TNotifyEvent OnPaint;
  // The paint box's drawing surface (the form's buffer, clipped to the paint box).
  Canvas DrawingSurface();
  // Hidden or no window: nothing. Otherwise erases the area with the face colour and runs
  // the paint handler at once, before returning. The window is asked to show the area
  // again only when its pixels changed (an animation repaints far more often than its
  // picture changes).
  void Repaint();
  void Paint(Canvas& canvas) override;

 private:
  std::vector<uint32_t> shown_;  // the area's pixels before the last Repaint's compose
};

enum class ButtonState { kNormal = 0, kHover = 1, kClicked = 2 };

// A button drawn from pre-rendered faces (one per look, and the disabled variants), with
// its caption centred on top. Mouse rules: hover while under the mouse, clicked while the
// left button is held on it (mouse captured), click delivered on release over the button
// before the look returns to hover; a disabled button ignores presses and releases.
class GradientButton : public Control {
 public:
  GradientButton(Form& owner, std::string name, Rect bounds, std::string caption, Font font);
  void SetFaces(std::array<Bitmap, 3> faces, std::array<Bitmap, 3> disabled_faces);
  ButtonState State() const { return state_; }
  const std::string& Caption() const { return caption_; }
  TNotifyEvent OnClick;

  void SetEnabled(bool enabled) override;
  void Paint(Canvas& canvas) override;
  bool WantsHandCursor() const override { return true; }
  void MouseEnter() override;
  void MouseLeave() override;
  void MouseDown(MouseButton button, int x, int y) override;
  void MouseUp(MouseButton button, int x, int y, bool over_control) override;

 private:
  void SetState(ButtonState s);
  std::string caption_;
  Font font_;
  std::array<Bitmap, 3> faces_;
  std::array<Bitmap, 3> disabled_faces_;
  ButtonState state_ = ButtonState::kNormal;
};

// Ticks on the main thread every `interval` ms while enabled, from the event loop.
class Timer : public Object {
 public:
  Timer(std::string name, int interval_ms, bool enabled);
  const std::string& Name() const { return name_; }
  int Interval() const { return interval_ms_; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  TNotifyEvent OnTimer;

 private:
  friend class Application;
  std::string name_;
  int interval_ms_;
  bool enabled_;
  std::chrono::steady_clock::time_point due_{};
};

// The stored layout of a form: data, not code.
enum class ControlKind { kLabel, kPaintBox, kGradientButton, kTimer };
struct LayoutItem {
  const char* name;
  ControlKind kind;
  int left, top, width, height;  // labels: width and height are computed from the text
  const char* caption;
  bool visible;
  const char* event_handler;  // click, paint or tick handler name; nullptr for none
  int font_height;            // character height in pixels (labels and buttons)
  uint32_t font_colour;       // 0 = the default text colour
  int interval_ms;            // timers
};
struct FormLayout {
  const char* class_name;
  const char* caption;
  int client_width, client_height;
  const char* on_create;  // creation handler name
  std::span<const LayoutItem> items;
};

class Form : public Object {
 public:
  Form();
  ~Form() override;

  const std::string& Caption() const { return caption_; }
  int ClientWidth() const { return client_width_; }
  int ClientHeight() const { return client_height_; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }

  Control* FindControl(std::string_view name) const;
  Timer* FindTimer(std::string_view name) const;
  const std::vector<std::unique_ptr<Control>>& Controls() const { return controls_; }

  // Composes the dirty part of the client area and returns the whole buffer.
  const Bitmap& Surface();
  // Composes `r` now (erase with face colour, then the visible controls in creation order).
  void ComposeNow(const Rect& r);
  void Invalidate(const Rect& r);
  bool HasWindow() const { return window_shown_; }

  // Mouse input in client coordinates, from the back-end.
  void MouseMove(int x, int y);
  void MouseLeave();
  void MouseDown(MouseButton button, int x, int y);
  void MouseUp(MouseButton button, int x, int y);
  Control* ControlUnderMouse() const { return under_mouse_; }

  TNotifyEvent OnCreate;

 protected:
  // Builds the window and its controls from `layout`, binding handler names with
  // FindMethod. Throws Exception when a handler name is unknown.
  void LoadLayout(const FormLayout& layout);
  // The handler of this form class with that name, or an empty event.
  virtual TNotifyEvent FindMethod(std::string_view name) = 0;

 private:
  friend class Application;
  friend class PaintBox;
  Control* HitTest(int x, int y) const;
  void UpdateUnderMouse(Control* now);
  // The client area's buffer, made on first use: a form that is never shown or drawn on
  // (the hand-over at start) never pays for it.
  Bitmap& SurfaceBuffer();

  std::string caption_;
  int client_width_ = 0, client_height_ = 0;
  bool visible_ = false;
  bool window_shown_ = false;
  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<std::unique_ptr<Timer>> timers_;
  Bitmap surface_;
  uint32_t face_colour_ = 0;  // what a new buffer is filled with
  Rect dirty_{};
  Control* under_mouse_ = nullptr;
  Control* capture_ = nullptr;
  int last_x_ = -1, last_y_ = -1;
};

// The standard error report's text for `message`: a full stop appended when missing
// (not to an empty message), CR CR, "Press OK to ignore and risk data corruption.", CR,
// "Press Cancel to kill the program.".
std::string FormatErrorReport(const std::string& message);

class Application : public BackendEvents {
 public:
  explicit Application(std::unique_ptr<Backend> backend);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application object of this process (null before construction).
  static Application* Instance();

  const std::string& Title() const { return title_; }
  void SetTitle(std::string title) { title_ = std::move(title); }
  // Marks the application initialised; from here on escaping errors are reported.
  void Initialize();
  bool Initialized() const { return initialized_; }

  // Takes ownership of a constructed form (its layout loaded), raises its creation event
  // with error capture, and makes it the main form when it is the first.
  void AddForm(std::unique_ptr<Form> form);
  Form* MainForm() const { return main_form_; }

  // Sets the terminate flag and returns at once.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }

  // The event loop: returns at once when termination was requested already; otherwise
  // shows the main form and dispatches events until termination has been requested.
  void Run();
  // One pass of the loop: dispatch everything pending (events, due timers, a completion
  // delivery); then, unless terminated and when `wait` is set, wait for the next event.
  void PumpOnce(bool wait);
  // Runs `fn` under the handler boundary: an escaping error goes to the error report.
  void Guard(const std::function<void()>& fn);
  // Standard error report for `message` (main thread). Cancel ends the process with code 0.
  void ShowException(const std::string& message);

  // Worker threads: runs `fn` on the main thread between other events and waits until it
  // has returned; one delivery at a time for the whole process. An error raised by `fn` is
  // reported on the main thread and raised again here. If the application goes away before
  // serving it, returns without running `fn`.
  static void Synchronize(const std::function<void()>& fn);

  Backend& Native() { return *backend_; }
  void RegisterTimer(Timer* t);
  void UnregisterTimer(Timer* t);

  // BackendEvents
  void OnMouseMove(int x, int y) override;
  void OnMouseLeave() override;
  void OnMouseDown(MouseButton button, int x, int y) override;
  void OnMouseUp(MouseButton button, int x, int y) override;
  void OnCloseRequest() override;
  const Bitmap& OnPaint() override;

 private:
  void FireDueTimers();
  void ServeDelivery();
  int MillisecondsToNextTimer() const;

  std::unique_ptr<Backend> backend_;
  std::string title_;
  bool initialized_ = false;
  bool terminated_ = false;
  bool error_reporting_ = false;
  std::vector<std::unique_ptr<Form>> forms_;
  Form* main_form_ = nullptr;
  std::vector<Timer*> timers_;
};

}  // namespace tolvik
