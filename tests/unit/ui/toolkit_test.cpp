// Widget, event-loop and error-report rules of the toolkit, on the headless back-end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/exception.h"
#include "platform/gui/headless/headless_backend.h"
#include "ui/toolkit/toolkit.h"

namespace tolvik {
namespace {

// The button covers x 10–109 and y 10–49, so (20, 20) and (21, 20) are over it, while (150, 80)
// and (190, 90) are on the form but off the button. The box at 120, 10 starts hidden. The label's
// zero size is replaced by its measured text size.
const LayoutItem kItems[] = {
    {"Button", ControlKind::kGradientButton, 10, 10, 100, 40, "Go", true, "ButtonClick", 38, 0xFFFFFFFF, 0},
    {"Label", ControlKind::kLabel, 10, 60, 0, 0, "abc", true, nullptr, 24, 0, 0},
    {"Box", ControlKind::kPaintBox, 120, 10, 50, 50, nullptr, false, "BoxPaint", 0, 0, 0},
    {"Tick", ControlKind::kTimer, 0, 0, 0, 0, nullptr, true, "Tick", 0, 0, 5},
};
const FormLayout kLayout{"TTestForm", "TEST", 200, 100, "FormCreate", kItems};

// Maps the layout's handler names to lambdas that count calls, so tests see which events fired.
// Unknown names get an empty handler. on_click and box_paint let a test add work inside a handler
// while it runs.
class TestForm : public Form {
 public:
  TestForm() { LoadLayout(kLayout); }
  GradientButton* Button() { return static_cast<GradientButton*>(FindControl("Button")); }
  PaintBox* Box() { return static_cast<PaintBox*>(FindControl("Box")); }
  int clicks = 0, paints = 0, ticks = 0, creates = 0;
  bool paint_throws = false;
  ButtonState state_seen_by_click = ButtonState::kNormal;
  std::function<void()> on_click;
  std::function<void()> box_paint;

 protected:
  TNotifyEvent FindMethod(std::string_view name) override {
    if (name == "ButtonClick")
      return [this](Object*) {
        ++clicks;
        // The state is read inside the handler to show that the click runs while the button still
        // looks pressed.
        state_seen_by_click = Button()->State();
        if (on_click) on_click();
      };
    if (name == "BoxPaint")
      return [this](Object*) {
        ++paints;
        // Lets a test make the paint handler fail after its call has been counted.
        if (paint_throws) throw Exception("paint failed");
        if (box_paint) box_paint();
      };
    if (name == "Tick") return [this](Object*) { ++ticks; };
    if (name == "FormCreate") return [this](Object*) { ++creates; };
    return {};
  }
};

// Keeps a raw pointer to the back-end before ownership moves into the Application, so tests can
// inject events and read the back-end's records afterwards. Initialize comes before AddForm and
// Show.
struct Harness {
  Harness() {
    auto b = std::make_unique<HeadlessBackend>();
    backend = b.get();
    app = std::make_unique<Application>(std::move(b));
    app->SetTitle("T");
    app->Initialize();
    auto f = std::make_unique<TestForm>();
    form = f.get();
    app->AddForm(std::move(f));
    form->Show();
  }
  // Dispatches the injected events in one round. Tests that must wait for a timer or another
  // thread call PumpOnce(true) instead.
  void Pump() { app->PumpOnce(false); }
  HeadlessBackend* backend;
  std::unique_ptr<Application> app;
  TestForm* form;
};

struct Fixture : ::testing::Test, Harness {};

// FormCreate fires exactly once across loading, adding and showing the form, and the only form
// added becomes the main form.
TEST_F(Fixture, CreationEventRaisedOnceAndFormIsMain) {
  EXPECT_EQ(form->creates, 1);
  EXPECT_EQ(app->MainForm(), form);
}

// Mouse sequences on the button and the look/click they must produce.
TEST(Toolkit, ButtonLooksAndClicks) {
  struct Step {
    char kind;  // m = move, d = left down, u = left up, r = right down
    int x, y;
    ButtonState expect;
    int clicks;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // A click needs both the press and the release on the button. A press held while the mouse
  // leaves keeps the pressed look. The release off the button goes back to hover without a click,
  // and only the next move gives normal. Other mouse buttons leave the look unchanged.
  const Case cases[] = {
      {"hover then leave", {{'m', 20, 20, ButtonState::kHover, 0}, {'m', 150, 80, ButtonState::kNormal, 0}}},
      {"click", {{'m', 20, 20, ButtonState::kHover, 0}, {'d', 20, 20, ButtonState::kClicked, 0},
                 {'u', 20, 20, ButtonState::kHover, 1}}},
      {"drag off and release: no click, normal at next move",
       {{'d', 20, 20, ButtonState::kClicked, 0}, {'m', 150, 80, ButtonState::kClicked, 0},
        {'u', 150, 80, ButtonState::kHover, 0}, {'m', 151, 80, ButtonState::kNormal, 0}}},
      {"press outside, release over: no click",
       {{'d', 150, 80, ButtonState::kNormal, 0}, {'m', 20, 20, ButtonState::kHover, 0},
        {'u', 20, 20, ButtonState::kHover, 0}}},
      {"other mouse button changes nothing", {{'m', 20, 20, ButtonState::kHover, 0}, {'r', 20, 20, ButtonState::kHover, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh harness, so no press or hover carries over from the previous case.
    Harness f;
    for (const Step& s : c.steps) {
      if (s.kind == 'm') f.backend->InjectMouseMove(s.x, s.y);
      if (s.kind == 'd') f.backend->InjectMouseDown(s.x, s.y);
      if (s.kind == 'u') f.backend->InjectMouseUp(s.x, s.y);
      if (s.kind == 'r') f.backend->InjectMouseDown(s.x, s.y, MouseButton::kRight);
      // One pump per step, so each expectation sees the effect of exactly one event.
      f.Pump();
      EXPECT_EQ(f.form->Button()->State(), s.expect) << s.kind << " " << s.x << "," << s.y;
      EXPECT_EQ(f.form->clicks, s.clicks);
    }
  }
}

TEST_F(Fixture, ClickRunsWhilePressedAndDisablingKeepsPressedLookUntilMouseMoves) {
  // The button is disabled from inside its own click handler.
  form->on_click = [&] { form->Button()->SetEnabled(false); };
  backend->InjectMouseMove(20, 20);
  backend->InjectMouseDown(20, 20);
  backend->InjectMouseUp(20, 20);
  // The move, press and release are all handled in this one pump.
  Pump();
  EXPECT_EQ(form->state_seen_by_click, ButtonState::kClicked);
  EXPECT_EQ(form->Button()->State(), ButtonState::kClicked);  // disabled ignores the release
  // For the disabled button, only this move resets the look.
  backend->InjectMouseMove(21, 20);
  Pump();
  EXPECT_EQ(form->Button()->State(), ButtonState::kNormal);
  // A disabled button ignores presses: no second click.
  backend->InjectMouseDown(21, 20);
  backend->InjectMouseUp(21, 20);
  Pump();
  EXPECT_EQ(form->clicks, 1);
  EXPECT_EQ(form->Button()->State(), ButtonState::kNormal);
}

// The back-end cursor follows the hover area: a hand inside the button's rectangle, an arrow
// elsewhere on the form.
TEST_F(Fixture, HandCursorOverButtonOnly) {
  backend->InjectMouseMove(20, 20);
  Pump();
  EXPECT_EQ(backend->Cursor(), CursorShape::kHand);
  backend->InjectMouseMove(190, 90);
  Pump();
  EXPECT_EQ(backend->Cursor(), CursorShape::kArrow);
}

// The box starts hidden, so Repaint runs nothing before Show. Once the box is visible, the handler
// runs inside Repaint itself, with no pump needed.
TEST_F(Fixture, RepaintRunsPaintHandlerAtOnceOnlyWhenVisible) {
  form->Box()->Repaint();
  EXPECT_EQ(form->paints, 0);
  form->Box()->Show();
  form->Box()->Repaint();
  EXPECT_EQ(form->paints, 1);
}

// The animation repaints every 10 ms; the window is asked to show the area again only
// when the paint handler's picture changed.
TEST_F(Fixture, RepaintAsksTheWindowAgainOnlyForChangedPixels) {
  uint32_t colour = 0;
  form->Box()->Show();
  Pump();  // the first paint of the shown window: the face colour only
  struct Step {
    uint32_t colour;
    bool asked_again;
  };
  // A repeated colour must not invalidate. Each change, including the return to the first colour,
  // must invalidate exactly once.
  const Step steps[] = {{0xFF102030, true}, {0xFF102030, false}, {0xFF102030, false}, {0xFF405060, true},
                        {0xFF405060, false}, {0xFF102030, true}};
  form->box_paint = [&] {
    Canvas c = form->Box()->DrawingSurface();
    c.Fill(Rect{5, 5, 10, 10}, colour);
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.colour);
    colour = s.colour;
    const int before = backend->InvalidateCount();
    form->Box()->Repaint();
    EXPECT_EQ(backend->InvalidateCount() - before, s.asked_again ? 1 : 0);
    // The box's point (5, 5) is the form's point (125, 15), because the box sits at 120, 10. The
    // form's surface must hold the new colour whether or not the window was asked to redraw.
    EXPECT_EQ(form->Surface().At(120 + 5, 10 + 5), s.colour);
  }
}

TEST_F(Fixture, ErrorInAPaintHandlerIsReportedNotPropagated) {
  form->Box()->Show();
  form->paint_throws = true;
  // Invalidates the whole 200 × 100 form so the paint dispatch reaches the visible box.
  form->Invalidate(Rect{0, 0, 200, 100});
  EXPECT_NO_THROW(app->OnPaint());  // the back-end's paint dispatch
  EXPECT_EQ(form->paints, 1);
  ASSERT_EQ(backend->Errors().size(), 1u);
  // The report starts with the message and a full stop, as FormatErrorReport builds it.
  EXPECT_EQ(backend->Errors()[0].text.substr(0, 13), "paint failed.");
}

TEST_F(Fixture, LabelSizesToItsText) {
  auto* label = static_cast<Label*>(form->FindControl("Label"));
  // Only the width changes: six characters instead of three give twice the width, while the
  // top-left corner stays where it was.
  const Rect before = label->Bounds();
  label->SetCaption("abcdef");
  EXPECT_EQ(label->Bounds().left, before.left);
  EXPECT_EQ(label->Bounds().top, before.top);
  EXPECT_EQ(label->Bounds().width, 2 * before.width);
}

// A form that is never shown costs no text measurement (the hand-over path); showing it
// measures its labels before the first paint.
TEST(Toolkit, LabelsAreMeasuredOnlyOnceTheFormIsShown) {
  auto b = std::make_unique<HeadlessBackend>();
  HeadlessBackend* hb = b.get();
  Application a(std::move(b));
  a.Initialize();
  auto f = std::make_unique<TestForm>();
  TestForm* form = f.get();
  a.AddForm(std::move(f));
  auto* label = static_cast<Label*>(form->FindControl("Label"));
  // Changing the caption of a form that has not been shown leaves the count at zero. Show then
  // measures once: four characters give 4 × 12 wide and 30 high. Reading Bounds afterwards
  // triggers no further measurement.
  label->SetCaption("abcd");
  EXPECT_EQ(hb->MeasureCount(), 0);
  form->Show();
  EXPECT_EQ(hb->MeasureCount(), 1);
  EXPECT_EQ(label->Bounds(), (Rect{10, 60, 4 * 12, 30}));
  EXPECT_EQ(hb->MeasureCount(), 1);  // measured once per caption
}

// The loop sleeps until the next tick is due: a wait cut short by rounding would spin
// through many empty rounds per tick (and burn a core while the window is open).
TEST_F(Fixture, TimersTickFromTheLoopWithoutSpinning) {
  int rounds = 0;
  // Waits for at least five ticks, giving up after 2000 rounds. The bound of 2 × ticks + 2 rounds,
  // twelve rounds for five ticks, allows a spare round per tick but not a spin.
  for (; rounds < 2000 && form->ticks < 5; ++rounds) app->PumpOnce(true);
  EXPECT_GE(form->ticks, 5);
  EXPECT_LE(rounds, 2 * form->ticks + 2);
}

TEST(Toolkit, TerminateBeforeRunNeverShowsTheWindow) {
  auto b = std::make_unique<HeadlessBackend>();
  HeadlessBackend* hb = b.get();
  Application a(std::move(b));
  a.Initialize();
  auto f = std::make_unique<TestForm>();
  a.AddForm(std::move(f));
  // The form was added but never shown, so Run must return without showing the window.
  a.Terminate();
  a.Run();
  EXPECT_FALSE(hb->WindowShown());
}

TEST_F(Fixture, CloseRequestEndsTheLoop) {
  // The close is queued in the back-end, and Run dispatches it.
  backend->InjectClose();
  app->Run();  // returns only because the close was dispatched
  EXPECT_TRUE(app->Terminated());
}

TEST(ErrorReport, Text) {
  struct Case {
    std::string message, expected_start;
  };
  // A full stop is added unless the message already ends in one, and none is added to an empty
  // message. Two CRs and the fixed two-line prompt follow.
  const Case cases[] = {
      {"Boom", "Boom.\r\r"},
      {"Done.", "Done.\r\r"},
      {"", "\r\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(FormatErrorReport(c.message),
              c.expected_start + "Press OK to ignore and risk data corruption.\rPress Cancel to kill the program.");
  }
}

TEST_F(Fixture, EscapingErrorIsReportedWithTitleAndLoopGoesOn) {
  // The error escapes the click handler during event dispatch. Its caption is the title T set by
  // Harness. The first 26 characters are the 23-character message, a full stop and two CRs.
  form->on_click = [] { throw EConvertError("\"x\" is an invalid float"); };
  backend->InjectMouseDown(20, 20);
  backend->InjectMouseUp(20, 20);
  Pump();
  ASSERT_EQ(backend->Errors().size(), 1u);
  EXPECT_EQ(backend->Errors()[0].caption, "T");
  EXPECT_EQ(backend->Errors()[0].text.substr(0, 26), "\"x\" is an invalid float.\r\r");
  // Reporting the error does not end the loop.
  EXPECT_FALSE(app->Terminated());
}

TEST(ErrorReportDeathTest, CancelEndsProcessWithCodeZero) {
  // This death-test style re-runs the test binary for the child, the style meant for processes
  // that have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SetErrorAnswer(false) answers the report with Cancel. The process must then end with code 0
  // from inside Guard, since reaching std::exit(3) would give code 3 instead.
  EXPECT_EXIT(
      {
        auto b = std::make_unique<HeadlessBackend>();
        b->SetErrorAnswer(false);
        Application a(std::move(b));
        a.Initialize();
        a.Guard([] { throw Exception("fatal"); });
        std::exit(3);  // not reached when Cancel ends the process
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Fixture, SynchronizeRunsOnMainThreadAndWaits) {
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    // Synchronize blocks the worker until the main thread runs the call during a waiting pump. The
    // loop below pumps at most 500 rounds, stopping once the worker has returned.
    Application::Synchronize([&] { ran_on = std::this_thread::get_id(); });
    returned = true;
  });
  for (int i = 0; i < 500 && !returned; ++i) app->PumpOnce(true);
  worker.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ran_on, main_id);
}

TEST_F(Fixture, SynchronizeHandsHandlerErrorBackToWorker) {
  std::atomic<bool> caught{false}, finished{false};
  std::thread worker([&] {
    try {
      // An error thrown by the synchronised call is reported once on the main thread and is also
      // thrown again in the worker, which catches it as Exception.
      Application::Synchronize([] { throw Exception("in handler"); });
    } catch (const Exception&) {
      caught = true;
    }
    finished = true;
  });
  for (int i = 0; i < 500 && !finished; ++i) app->PumpOnce(true);
  worker.join();
  EXPECT_TRUE(caught);
  EXPECT_EQ(backend->Errors().size(), 1u);
}

}  // namespace
}  // namespace tolvik
