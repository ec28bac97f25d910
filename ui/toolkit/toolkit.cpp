/*
 * Implements the portable widgets, the form that composes them into one ARGB buffer, and the
 * application's event loop. Controls report changed areas to their form, which grows a dirty
 * rectangle and asks the back-end to repaint; the back-end's paint callback then composes only the
 * dirty part. Mouse events pass from the back-end through Application to the main form, which
 * hit-tests controls from the top down and tracks hover and capture. Each loop pass dispatches
 * native events, serves at most one worker delivery from the shared channel, fires due timers,
 * then waits until the nearest timer is due. Handler errors are caught by Guard and shown in the
 * standard error box.
 */
#include "ui/toolkit/toolkit.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "base/exception.h"

namespace tolvik {

namespace {

// Set by the Application constructor and cleared by its destructor; every null check on Instance()
// below means no application exists.
Application* g_application = nullptr;

// The one hand-off between threads: a worker parks its call here and waits; the event
// loop runs it. Allocated once and never destroyed, so a worker still waiting when the
// process ends never touches freed memory.
struct DeliveryChannel {
  // Held by a worker for its whole Synchronize call, so a second worker waits here before touching
  // pending.
  std::mutex gate;  // one delivery at a time for the whole process
  // Guards pending, done, serving and error.
  std::mutex m;
  std::condition_variable cv;
  // Points at the waiting worker's function, which stays alive only because that worker is blocked
  // in Synchronize.
  const std::function<void()>* pending = nullptr;
  bool done = false;
  bool serving = false;  // an application is alive to serve deliveries
  std::exception_ptr error;
};

DeliveryChannel& Channel() {
  // A function-local static is initialised once and thread-safely, so workers and the main thread
  // all get the same channel.
  static DeliveryChannel* channel = new DeliveryChannel;
  return *channel;
}

}  // namespace

// ---- Control -------------------------------------------------------------------------

Control::Control(Form& owner, std::string name, Rect bounds)
    : owner_(owner), bounds_(bounds), name_(std::move(name)) {}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Invalidate();
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

// Uses bounds_ rather than Bounds(), so a pending label size is not measured here and the old
// rectangle is what gets invalidated.
void Control::Invalidate() { owner_.Invalidate(bounds_); }

// ---- Label ---------------------------------------------------------------------------

Label::Label(Form& owner, std::string name, Rect bounds, Font font)
    : Control(owner, std::move(name), bounds), font_(font) {}

void Label::SetCaption(std::string caption) {
  // The old text's area; the new one is invalidated once it has been measured.
  Invalidate();
  caption_ = std::move(caption);
  MarkSizePending();
}

// Without an application the size becomes 0 by 0, so the label covers nothing and is never hit.
void Label::ResolveSize() const {
  size_pending_ = false;
  TextSize size{};
  if (auto* app = Application::Instance()) size = app->Native().MeasureText(caption_, font_);
  // Grows to the right and downwards from the fixed top-left corner.
  bounds_ = Rect{bounds_.left, bounds_.top, size.width, size.height};
  // Invalidates the newly measured area, the second half of what SetCaption began with the old
  // area.
  owner_.Invalidate(bounds_);
}

void Label::Paint(Canvas& canvas) {
  if (caption_.empty()) return;
  if (auto* app = Application::Instance()) app->Native().DrawText(canvas, 0, 0, caption_, font_);
}

// ---- PaintBox ------------------------------------------------------------------------

Canvas PaintBox::DrawingSurface() {
  // A canvas over the whole buffer narrowed by Sub, so the handler draws in paint-box coordinates,
  // clipped to both the box and the buffer.
  Canvas whole(owner_.SurfaceBuffer());
  return whole.Sub(Bounds());
}

void PaintBox::Repaint() {
  if (!Visible() || !owner_.HasWindow()) return;
  Bitmap& surface = owner_.SurfaceBuffer();
  const Rect area = Bounds().Intersect(Rect{0, 0, surface.width, surface.height});
  // The surface holds what the window shows, or what an invalidation already pending will
  // show: an area that comes out the same needs no new invalidation.
  auto rows = [&](auto&& fn) {
    for (int y = area.top; y < area.Bottom(); ++y) fn(&surface.At(area.left, y), size_t(y - area.top));
  };
  const size_t width = size_t(std::max(area.width, 0));
  // Resizing keeps the vector's capacity, so an animation reuses the same memory from call to
  // call.
  shown_.resize(width * size_t(std::max(area.height, 0)));
  rows([&](const uint32_t* row, size_t i) { std::copy_n(row, width, shown_.data() + i * width); });
  // Erases with the face colour and repaints every visible control overlapping the box, the box's
  // own handler included through Paint.
  owner_.ComposeNow(Bounds());
  bool changed = false;
  rows([&](const uint32_t* row, size_t i) {
    changed = changed || !std::equal(row, row + width, shown_.data() + i * width);
  });
  if (!changed) return;
  // Goes straight to the back-end, not Form::Invalidate: the buffer is already composed, and
  // adding to dirty_ would compose it again.
  if (auto* app = Application::Instance()) app->Native().Invalidate(Bounds());
}

void PaintBox::Paint(Canvas& canvas) {
  (void)canvas;
  if (!OnPaint) return;
  // Paints come from the back-end's own dispatch: the handler boundary must be here.
  if (auto* app = Application::Instance()) app->Guard([&] { OnPaint(this); });
  else OnPaint(this);
}

// ---- GradientButton ------------------------------------------------------------------

GradientButton::GradientButton(Form& owner, std::string name, Rect bounds, std::string caption, Font font)
    : Control(owner, std::move(name), bounds), caption_(std::move(caption)), font_(font) {}

void GradientButton::SetFaces(std::array<Bitmap, 3> faces, std::array<Bitmap, 3> disabled_faces) {
  faces_ = std::move(faces);
  disabled_faces_ = std::move(disabled_faces);
  Invalidate();
}

void GradientButton::SetState(ButtonState s) {
  if (state_ == s) return;
  state_ = s;
  Invalidate();
}

void GradientButton::SetEnabled(bool enabled) { Control::SetEnabled(enabled); }

void GradientButton::Paint(Canvas& canvas) {
  // Indexed by ButtonState's value 0 to 2; a face never set has zero size and blends nothing.
  const auto& face = (Enabled() ? faces_ : disabled_faces_)[size_t(state_)];
  canvas.Blend(face, 0, 0);
  if (auto* app = Application::Instance()) {
    const TextSize size = app->Native().MeasureText(caption_, font_);
    // Centres by integer halving; example: a 231-wide button with 100-wide text starts the text at
    // x 65.
    app->Native().DrawText(canvas, (Bounds().width - size.width) / 2, (Bounds().height - size.height) / 2,
                           caption_, font_);
  }
}

void GradientButton::MouseEnter() { SetState(ButtonState::kHover); }
void GradientButton::MouseLeave() { SetState(ButtonState::kNormal); }

// Only the left button presses; Form has already captured the mouse for it.
void GradientButton::MouseDown(MouseButton button, int, int) {
  if (button != MouseButton::kLeft || !Enabled()) return;
  SetState(ButtonState::kClicked);
}

void GradientButton::MouseUp(MouseButton button, int, int, bool over_control) {
  if (button != MouseButton::kLeft || !Enabled()) return;
  // The click runs while the button still shows its pressed look; the handler may
  // disable it, and a disabled button ignores the rest of the release.
  if (over_control && state_ == ButtonState::kClicked && OnClick) {
    auto* app = Application::Instance();
    if (app) app->Guard([&] { OnClick(this); });
    else OnClick(this);
  }
  // When the click handler disabled the button, its state is left as it was.
  if (Enabled()) SetState(ButtonState::kHover);
}

// ---- Timer ---------------------------------------------------------------------------

Timer::Timer(std::string name, int interval_ms, bool enabled)
    : name_(std::move(name)), interval_ms_(std::max(1, interval_ms)), enabled_(enabled) {
  // The first tick comes one full interval after construction, even when the timer starts enabled.
  due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_);
}

void Timer::SetEnabled(bool enabled) {
  // Only a change from disabled to enabled restarts the countdown; enabling an enabled timer keeps
  // its due time.
  if (enabled && !enabled_) due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_);
  enabled_ = enabled;
}

// ---- Form ----------------------------------------------------------------------------

Form::Form() = default;

// The application's timer list holds raw pointers, which would dangle once timers_ is freed.
Form::~Form() {
  if (auto* app = Application::Instance())
    for (auto& t : timers_) app->UnregisterTimer(t.get());
}

void Form::LoadLayout(const FormLayout& layout) {
  caption_ = layout.caption;
  client_width_ = layout.client_width;
  client_height_ = layout.client_height;
  visible_ = false;
  auto* app = Application::Instance();
  face_colour_ = app ? app->Native().FaceColour() : 0xFFF0F0F0;
  // Drops any earlier buffer; SurfaceBuffer makes one at the new size on first use.
  surface_ = Bitmap();
  auto bind = [this](const char* handler) -> TNotifyEvent {
    if (!handler) return {};
    TNotifyEvent e = FindMethod(handler);
    // Throwing here leaves the controls built so far in place.
    if (!e) throw Exception(FormatMessage("Method \"%s\" not found", handler));
    return e;
  };
  for (const LayoutItem& item : layout.items) {
    const Rect r{item.left, item.top, item.width, item.height};
    Font font{item.font_height, item.font_colour};  // 0: the system's default text colour
    switch (item.kind) {
      case ControlKind::kLabel: {
        auto label = std::make_unique<Label>(*this, item.name, r, font);
        // SetCaption only marks the size pending, so no text is measured until the label's bounds
        // are asked for.
        label->SetCaption(item.caption ? item.caption : "");
        controls_.push_back(std::move(label));
        break;
      }
      case ControlKind::kPaintBox: {
        auto box = std::make_unique<PaintBox>(*this, item.name, r);
        box->OnPaint = bind(item.event_handler);
        controls_.push_back(std::move(box));
        break;
      }
      case ControlKind::kGradientButton: {
        auto button = std::make_unique<GradientButton>(*this, item.name, r, item.caption ? item.caption : "", font);
        button->OnClick = bind(item.event_handler);
        controls_.push_back(std::move(button));
        break;
      }
      case ControlKind::kTimer: {
        // The layout's visible flag is the timer's enabled state.
        auto timer = std::make_unique<Timer>(item.name, item.interval_ms, item.visible);
        timer->OnTimer = bind(item.event_handler);
        if (app) app->RegisterTimer(timer.get());
        timers_.push_back(std::move(timer));
        // Skips the SetVisible below, which applies only to entries in controls_.
        continue;
      }
    }
    controls_.back()->SetVisible(item.visible);
  }
  OnCreate = bind(layout.on_create);
  // The whole client area starts dirty, so the first paint composes everything.
  dirty_ = Rect{0, 0, client_width_, client_height_};
}

void Form::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  auto* app = Application::Instance();
  if (visible && app) {
    // Text is measured now that the window is to be shown, before its first paint.
    for (auto& c : controls_)
      if (c->Visible()) (void)c->Bounds();
    // The || keeps window_shown_ true when a later show fails after an earlier one succeeded.
    window_shown_ = app->Native().ShowMainWindow(caption_, client_width_, client_height_) || window_shown_;
    // Runs after window_shown_ is set, so this invalidation also reaches the back-end.
    Invalidate(Rect{0, 0, client_width_, client_height_});
  }
}

Control* Form::FindControl(std::string_view name) const {
  for (auto& c : controls_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

Timer* Form::FindTimer(std::string_view name) const {
  for (auto& t : timers_)
    if (t->Name() == name) return t.get();
  return nullptr;
}

void Form::Invalidate(const Rect& r) {
  // Grows as a bounding box; example: (0,0,10,10) then (20,20,5,5) leaves dirty_ at (0,0,25,25).
  // Parts outside the client area are dropped.
  dirty_ = dirty_.Union(r.Intersect(Rect{0, 0, client_width_, client_height_}));
  // Before a window exists only dirty_ grows and the back-end hears nothing.
  if (window_shown_)
    if (auto* app = Application::Instance()) app->Native().Invalidate(r);
}

void Form::ComposeNow(const Rect& r) {
  const Rect area = r.Intersect(Rect{0, 0, client_width_, client_height_});
  if (area.Empty()) return;
  auto* app = Application::Instance();
  // The canvas clip is the area, so the fill and every control's painting stay inside it.
  Canvas whole(SurfaceBuffer(), 0, 0, area);
  whole.Fill(area, app ? app->Native().FaceColour() : 0xFFF0F0F0);
  // Later controls are painted over earlier ones.
  for (auto& c : controls_) {
    // Calling Bounds() here measures any label whose caption changed.
    if (!c->Visible() || c->Bounds().Intersect(area).Empty()) continue;
    Canvas canvas = whole.Sub(c->Bounds());
    c->Paint(canvas);
  }
}

const Bitmap& Form::Surface() {
  if (!dirty_.Empty()) {
    // dirty_ is cleared before composing, so an invalidation raised while painting survives for
    // the next call.
    const Rect r = dirty_;
    dirty_ = Rect{};
    ComposeNow(r);
  }
  return SurfaceBuffer();
}

Bitmap& Form::SurfaceBuffer() {
  // A size mismatch, the first call included, rebuilds the buffer filled with face_colour_ and
  // discards its pixels.
  if (surface_.width != client_width_ || surface_.height != client_height_)
    surface_ = Bitmap(client_width_, client_height_, face_colour_);
  return surface_;
}

Control* Form::HitTest(int x, int y) const {
  // Walks backwards so the control painted last, the topmost, wins; hidden and disabled controls
  // are passed over.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    Control* c = it->get();
    if (c->Visible() && c->Enabled() && c->Bounds().Contains(x, y)) return c;
  }
  return nullptr;
}

void Form::UpdateUnderMouse(Control* now) {
  if (now == under_mouse_) return;
  Control* before = under_mouse_;
  under_mouse_ = now;
  // Leave comes before enter, so one button returns to normal before the next turns to hover.
  if (before) before->MouseLeave();
  if (now) now->MouseEnter();
  if (auto* app = Application::Instance())
    app->Native().SetCursor(now && now->WantsHandCursor() ? CursorShape::kHand : CursorShape::kArrow);
}

void Form::MouseMove(int x, int y) {
  last_x_ = x;
  last_y_ = y;
  // While a button is held down the capturing control stays the one under the mouse.
  UpdateUnderMouse(capture_ ? capture_ : HitTest(x, y));
}

void Form::MouseLeave() {
  // -1 marks the pointer as outside the client area.
  last_x_ = last_y_ = -1;
  if (!capture_) UpdateUnderMouse(nullptr);
}

void Form::MouseDown(MouseButton button, int x, int y) {
  // Updates hover first, so the press reaches the control under the pointer even with no move
  // before it.
  MouseMove(x, y);
  Control* target = under_mouse_;
  if (!target || !target->Enabled()) return;
  if (button == MouseButton::kLeft) {
    // Only the left button captures; right and middle presses reach the control without capture.
    capture_ = target;
    if (auto* app = Application::Instance()) app->Native().SetMouseCapture(true);
  }
  target->MouseDown(button, x - target->Bounds().left, y - target->Bounds().top);
}

void Form::MouseUp(MouseButton button, int x, int y) {
  // A captured control gets the release even after the pointer left it; `over` tells it whether
  // this counts as a click.
  Control* target = capture_ ? capture_ : HitTest(x, y);
  if (button == MouseButton::kLeft && capture_) {
    // Capture ends before the control's MouseUp, so a click handler runs with no capture held.
    capture_ = nullptr;
    if (auto* app = Application::Instance()) app->Native().SetMouseCapture(false);
  }
  if (!target) return;
  const bool over = target->Visible() && target->Bounds().Contains(x, y);
  target->MouseUp(button, x - target->Bounds().left, y - target->Bounds().top, over);
}

// ---- Error report --------------------------------------------------------------------

std::string FormatErrorReport(const std::string& message) {
  std::string m = message;
  // Example: "Disk full" becomes "Disk full."; an empty message gets no full stop, so the report
  // opens with CR CR.
  if (!m.empty() && m.back() != '.') m += '.';
  return m + "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.";
}

// ---- Application ---------------------------------------------------------------------

Application::Application(std::unique_ptr<Backend> backend) : backend_(std::move(backend)) {
  g_application = this;
  // Registers the instance and the event sink before the back-end can deliver anything.
  backend_->SetEvents(this);
  auto& ch = Channel();
  std::lock_guard lock(ch.m);
  // From here a Synchronize call parks its function instead of returning at once.
  ch.serving = true;
}

Application::~Application() {
  {
    auto& ch = Channel();
    std::lock_guard lock(ch.m);
    ch.serving = false;
    // Release a worker that is waiting for a delivery that will never be served.
    if (ch.pending) {
      ch.pending = nullptr;
      ch.done = true;
    }
    ch.cv.notify_all();
  }
  // Forms are destroyed while Instance() still returns this, so their destructors can unregister
  // their timers.
  forms_.clear();
  backend_->SetEvents(nullptr);
  if (g_application == this) g_application = nullptr;
}

Application* Application::Instance() { return g_application; }

void Application::Initialize() {
  backend_->Initialize(title_);
  initialized_ = true;
}

void Application::AddForm(std::unique_ptr<Form> form) {
  Form* f = form.get();
  forms_.push_back(std::move(form));
  // Runs before main_form_ is set, so for the first form MainForm() is still null inside its
  // creation handler.
  if (f->OnCreate) Guard([&] { f->OnCreate(f); });
  if (!main_form_) main_form_ = f;
}

void Application::RegisterTimer(Timer* t) { timers_.push_back(t); }

void Application::UnregisterTimer(Timer* t) { std::erase(timers_, t); }

void Application::Run() {
  if (terminated_ || !main_form_) return;
  main_form_->Show();
  while (!terminated_) PumpOnce(true);
}

void Application::PumpOnce(bool wait) {
  // Native events first, then a worker's delivery, then timers; any of them may set terminated_,
  // which is checked before waiting.
  backend_->ProcessPending();
  ServeDelivery();
  FireDueTimers();
  if (terminated_ || !wait) return;
  // Waits at most until the nearest timer is due; with no enabled timer it gets -1 and waits for
  // an event or Wake.
  backend_->WaitForEvent(MillisecondsToNextTimer());
}

int Application::MillisecondsToNextTimer() const {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  long long best = -1;
  for (const Timer* t : timers_) {
    if (!t->Enabled()) continue;
    // Round up: a wait truncated to 0 ms would spin until the timer is due.
    const long long ms = std::max<long long>(0, ceil<milliseconds>(t->due_ - now).count());
    if (best < 0 || ms < best) best = ms;
  }
  // Clamped to 2^30 ms so the conversion to int cannot overflow.
  return int(std::min<long long>(best, 1 << 30));
}

void Application::FireDueTimers() {
  const auto now = std::chrono::steady_clock::now();
  // A copy: a handler may create or destroy timers.
  const std::vector<Timer*> timers = timers_;
  for (Timer* t : timers) {
    if (!t->Enabled() || now < t->due_) continue;
    // Late ticks are coalesced into one, as native timers do.
    t->due_ = now + std::chrono::milliseconds(t->interval_ms_);
    if (t->OnTimer) Guard([&] { t->OnTimer(t); });
    // Once a handler asks to terminate, the remaining timers do not fire in this pass.
    if (terminated_) return;
  }
}

void Application::Guard(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    ShowException(MessageOf(e));
  } catch (...) {
    // An exception of no standard type is reported with an empty message.
    ShowException("");
  }
}

void Application::ShowException(const std::string& message) {
  // Errors while terminating, before initialisation or while a report is open are not shown.
  if (!initialized_ || terminated_ || error_reporting_) return;
  // Blocks a second report raised while this one is open.
  error_reporting_ = true;
  const bool ok = backend_->ShowErrorBox(title_, FormatErrorReport(message));
  error_reporting_ = false;
  if (!ok) {
    std::fflush(nullptr);
    // Cancel flushes every C output stream, then ends at once with code 0, without destructors or
    // atexit handlers.
    std::_Exit(0);
  }
}

void Application::Synchronize(const std::function<void()>& fn) {
  auto& ch = Channel();
  std::lock_guard gate(ch.gate);
  std::unique_lock lock(ch.m);
  // With no live application, returns without running fn.
  if (!ch.serving) return;
  ch.pending = &fn;
  ch.done = false;
  ch.error = nullptr;
  // Ends the main thread's WaitForEvent, so the delivery is served on the next pass instead of
  // after the next event or timer.
  if (g_application) g_application->backend_->Wake();
  // Released either by ServeDelivery or by the Application destructor.
  ch.cv.wait(lock, [&] { return ch.done; });
  std::exception_ptr error = ch.error;
  ch.error = nullptr;
  lock.unlock();
  // Rethrown after m is released, so the main thread can take the next delivery.
  if (error) std::rethrow_exception(error);
}

void Application::ServeDelivery() {
  auto& ch = Channel();
  const std::function<void()>* fn = nullptr;
  {
    std::lock_guard lock(ch.m);
    fn = ch.pending;
  }
  if (!fn) return;
  std::exception_ptr error;
  try {
    (*fn)();
  } catch (const std::exception& e) {
    // The error is both shown on the main thread and handed back to the worker, which rethrows it.
    error = std::current_exception();
    ShowException(MessageOf(e));
  } catch (...) {
    error = std::current_exception();
    ShowException("");
  }
  std::lock_guard lock(ch.m);
  // Cleared only after fn returned, so the worker's function stays alive for the whole call.
  ch.pending = nullptr;
  ch.error = error;
  ch.done = true;
  ch.cv.notify_all();
}

void Application::OnMouseMove(int x, int y) {
  if (main_form_) main_form_->MouseMove(x, y);
}
void Application::OnMouseLeave() {
  if (main_form_) main_form_->MouseLeave();
}
void Application::OnMouseDown(MouseButton b, int x, int y) {
  if (main_form_) main_form_->MouseDown(b, x, y);
}
void Application::OnMouseUp(MouseButton b, int x, int y) {
  if (main_form_) main_form_->MouseUp(b, x, y);
}
// Closing only sets the flag; Run's loop ends after the current pass.
void Application::OnCloseRequest() { Terminate(); }

const Bitmap& Application::OnPaint() {
  static const Bitmap empty;
  // Before a main form exists, the back-end gets an empty bitmap to blit.
  return main_form_ ? main_form_->Surface() : empty;
}

}  // namespace tolvik
