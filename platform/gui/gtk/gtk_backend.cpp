#include "platform/gui/gtk/gtk_backend.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtkmm.h>

namespace tolvik {

// The module's entry (kGtkModuleEntry); everything else in the module stays hidden.
extern "C" __attribute__((visibility("default"))) Backend* tolvik_gtk_create_backend() { return new GtkBackend; }

namespace {

// Pango wants valid UTF-8; anything else would be drawn as warnings and boxes.
std::string ValidUtf8(std::string_view s) {
  if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return std::string(s);
  gchar* fixed = g_utf8_make_valid(s.data(), gssize(s.size()));
  std::string result(fixed);
  g_free(fixed);
  return result;
}

// Message texts separate their lines with CR; a CR LF pair is one break, not two.
std::string CrToLineBreaks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const {
    // Finishing detaches any snapshot cairo may still hold of our pixels, which belong
    // to a Bitmap and must not be read after we return.
    cairo_surface_finish(s);
    cairo_surface_destroy(s);
  }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoContextPtr = std::unique_ptr<cairo_t, CairoDeleter>;

// A cairo image surface over a Bitmap's own pixels, without a copy. 0xAARRGGBB words in
// native byte order are exactly cairo's 32-bit formats; null for an empty bitmap.
CairoSurface WrapBitmap(const Bitmap& b, cairo_format_t format) {
  if (b.width <= 0 || b.height <= 0 || b.pixels.size() < size_t(b.width) * size_t(b.height)) return nullptr;
  const int stride = b.width * 4;
  if (cairo_format_stride_for_width(format, b.width) != stride) return nullptr;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(b.pixels.data()));
  return CairoSurface(cairo_image_surface_create_for_data(data, format, b.width, b.height, stride));
}

void SetSourceArgb(cairo_t* cr, uint32_t argb) {
  cairo_set_source_rgba(cr, RedOf(argb) / 255.0, GreenOf(argb) / 255.0, BlueOf(argb) / 255.0,
                        AlphaOf(argb) / 255.0);
}

}  // namespace

// ---- Text ------------------------------------------------------------------------------

// One Pango context and layout for all measuring and drawing, on the PangoCairo font map,
// which reads fonts through fontconfig and needs no display. Measuring and drawing share
// the context and its font options, so a label is exactly as large as the text it draws.
class PangoText {
 public:
  PangoText()
      : context_(pango_font_map_create_context(pango_cairo_font_map_get_default())),
        font_(pango_font_description_new()) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    // Unhinted metrics: the size of a text does not depend on where it is drawn.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_.get(), options);
    cairo_font_options_destroy(options);
    layout_.reset(pango_layout_new(context_.get()));
    pango_font_description_set_family(font_.get(), "BebasNeueRegular,Bebas Neue,Sans");
    pango_font_description_set_style(font_.get(), PANGO_STYLE_NORMAL);
    pango_font_description_set_weight(font_.get(), PANGO_WEIGHT_NORMAL);
  }

  // The layout holding `text` in the face at `font`'s character height. The character
  // height is the em height, as a Windows font with a negative height asks for.
  PangoLayout* Layout(std::string_view text, const Font& font) {
    const int px = font.char_height_px > 0 ? font.char_height_px : 1;
    if (px != size_px_) {
      size_px_ = px;
      pango_font_description_set_absolute_size(font_.get(), double(px) * PANGO_SCALE);
      pango_layout_set_font_description(layout_.get(), font_.get());
    }
    const std::string utf8 = ValidUtf8(text);
    pango_layout_set_text(layout_.get(), utf8.data(), int(utf8.size()));
    return layout_.get();
  }

 private:
  struct GObjectDeleter {
    void operator()(gpointer p) const { g_object_unref(p); }
  };
  struct FontDeleter {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
  };
  std::unique_ptr<PangoContext, GObjectDeleter> context_;
  std::unique_ptr<PangoLayout, GObjectDeleter> layout_;
  std::unique_ptr<PangoFontDescription, FontDeleter> font_;
  int size_px_ = 0;
};

// ---- Main window -----------------------------------------------------------------------

// The top-level window: one drawing area as the whole client area, anchored top-left.
// Input goes to the back-end's event sink; painting blits the composed surface.
class GtkMainWindow : public Gtk::Window {
 public:
  GtkMainWindow(GtkBackend& backend, int client_width, int client_height) : backend_(backend) {
    set_default_size(client_width, client_height);
    set_resizable(true);
    // The controls react to the mouse only; the keyboard is left to the window manager.
    area_.set_can_focus(false);
    area_.add_events(Gdk::POINTER_MOTION_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK |
                     Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK);
    area_.signal_draw().connect(sigc::mem_fun(*this, &GtkMainWindow::OnDraw));
    area_.signal_motion_notify_event().connect(sigc::mem_fun(*this, &GtkMainWindow::OnMotion));
    area_.signal_enter_notify_event().connect(sigc::mem_fun(*this, &GtkMainWindow::OnEnter));
    area_.signal_leave_notify_event().connect(sigc::mem_fun(*this, &GtkMainWindow::OnLeave));
    area_.signal_button_press_event().connect(sigc::mem_fun(*this, &GtkMainWindow::OnButtonPress));
    area_.signal_button_release_event().connect(sigc::mem_fun(*this, &GtkMainWindow::OnButtonRelease));
    g_signal_connect(gobj(), "destroy-event", G_CALLBACK(&GtkMainWindow::OnNativeDestroyed), this);
    add(area_);
    area_.show();
  }

  void InvalidateArea(const Rect& r) { area_.queue_draw_area(r.left, r.top, r.width, r.height); }

  void SetCursorShape(CursorShape shape) {
    Glib::RefPtr<Gdk::Window> w = area_.get_window();
    if (!w) return;
    if (shape == CursorShape::kHand && !hand_) {
      hand_ = Gdk::Cursor::create(w->get_display(), "pointer");
      if (!hand_) hand_ = Gdk::Cursor::create(w->get_display(), Gdk::HAND2);
    }
    if (shape == CursorShape::kHand) w->set_cursor(hand_);
    else w->set_cursor();
  }

 protected:
  // Closing the window asks the application to end; the window itself stays until the
  // application destroys it after its loop has stopped.
  bool on_delete_event(GdkEventAny*) override {
    backend_.Deliver([](BackendEvents& e) { e.OnCloseRequest(); });
    return true;
  }
 private:
  // The native window was destroyed by someone else (xdotool windowclose, a session
  // ending): GTK would destroy the widget under us; treat it as a close request instead.
  // gtkmm does not wrap this signal.
  static gboolean OnNativeDestroyed(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkMainWindow*>(self)->backend_.Deliver([](BackendEvents& e) { e.OnCloseRequest(); });
    return TRUE;
  }

  static int Coord(double v) { return int(std::floor(v)); }

  static bool ToButton(guint number, MouseButton& out) {
    switch (number) {
      case 1: out = MouseButton::kLeft; return true;
      case 2: out = MouseButton::kMiddle; return true;
      case 3: out = MouseButton::kRight; return true;
      default: return false;
    }
  }

  bool OnDraw(const Cairo::RefPtr<Cairo::Context>& context) {
    cairo_t* cr = context->cobj();
    const Bitmap* surface = backend_.ComposedSurface();
    const int w = surface ? surface->width : 0, h = surface ? surface->height : 0;
    // The part of the drawing area beyond the composed surface (a resized window) shows
    // the face colour; the rest is the surface, blitted opaque.
    cairo_save(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, area_.get_allocated_width(), area_.get_allocated_height());
    cairo_rectangle(cr, 0, 0, w, h);
    SetSourceArgb(cr, GtkBackend::kFaceColour);
    cairo_fill(cr);
    cairo_restore(cr);
    if (surface) BlitDamaged(cr, *surface);
    return true;
  }

  // Only the damaged part of the surface is wrapped, so only that part travels to the
  // display server (the 10 ms animation repaints a small area of a larger window).
  static void BlitDamaged(cairo_t* cr, const Bitmap& surface) {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
    const int left = int(std::floor(x1)), top = int(std::floor(y1));
    const Rect damaged = Rect{left, top, int(std::ceil(x2)) - left, int(std::ceil(y2)) - top}.Intersect(
        Rect{0, 0, surface.width, surface.height});
    if (damaged.Empty() || surface.pixels.size() < size_t(surface.width) * size_t(surface.height)) return;
    auto* first = const_cast<uint32_t*>(surface.pixels.data()) + size_t(damaged.top) * size_t(surface.width) +
                  size_t(damaged.left);
    // RGB24 ignores the alpha byte: the composed client area is opaque by construction.
    CairoSurface image(cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(first),
                                                           CAIRO_FORMAT_RGB24, damaged.width, damaged.height,
                                                           surface.width * 4));
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
    cairo_save(cr);
    cairo_set_source_surface(cr, image.get(), damaged.left, damaged.top);
    cairo_rectangle(cr, damaged.left, damaged.top, damaged.width, damaged.height);
    cairo_fill(cr);
    cairo_restore(cr);  // drops cairo's reference to the image before it is finished
  }

  bool OnMotion(GdkEventMotion* ev) {
    const int x = Coord(ev->x), y = Coord(ev->y);
    backend_.Deliver([x, y](BackendEvents& e) { e.OnMouseMove(x, y); });
    return true;
  }

  // Entering is a movement to where the pointer now is, so the hover look appears at once.
  bool OnEnter(GdkEventCrossing* ev) {
    const int x = Coord(ev->x), y = Coord(ev->y);
    backend_.Deliver([x, y](BackendEvents& e) { e.OnMouseMove(x, y); });
    return true;
  }

  bool OnLeave(GdkEventCrossing*) {
    backend_.Deliver([](BackendEvents& e) { e.OnMouseLeave(); });
    return true;
  }

  bool OnButtonPress(GdkEventButton* ev) {
    // GDK follows the second press of a double click with an extra 2BUTTON_PRESS event;
    // the press itself has already been delivered.
    if (ev->type != GDK_BUTTON_PRESS) return true;
    MouseButton b;
    if (!ToButton(ev->button, b)) return true;
    const int x = Coord(ev->x), y = Coord(ev->y);
    backend_.Deliver([b, x, y](BackendEvents& e) { e.OnMouseDown(b, x, y); });
    return true;
  }

  bool OnButtonRelease(GdkEventButton* ev) {
    MouseButton b;
    if (!ToButton(ev->button, b)) return true;
    const int x = Coord(ev->x), y = Coord(ev->y);
    backend_.Deliver([b, x, y](BackendEvents& e) { e.OnMouseUp(b, x, y); });
    return true;
  }

  GtkBackend& backend_;
  Gtk::DrawingArea area_;
  Glib::RefPtr<Gdk::Cursor> hand_;
};

// ---- Back-end --------------------------------------------------------------------------

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() { window_.reset(); }

void GtkBackend::Initialize(const std::string& app_title) {
  app_title_ = app_title;
  // GLib only, no display: the name the desktop shows for the application.
  static bool name_set = false;
  if (!name_set && !app_title_.empty()) {
    g_set_application_name(ValidUtf8(app_title_).c_str());
    name_set = true;
  }
}

bool GtkBackend::Connect() {
  if (display_ != Display::kUntried) return display_ == Display::kOpen;
  display_ = Display::kUnavailable;
  // GTK would otherwise switch the whole process to the user's locale, changing how the
  // rest of the program formats and parses numbers.
  gtk_disable_setlocale();
  if (!g_get_prgname()) g_set_prgname("tolvik-updater");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wayland || !*wayland)) display_error_ = "no display (DISPLAY is not set)";
    else display_error_ = std::string("cannot open the display \"") + (x && *x ? x : wayland) + "\"";
    return false;
  }
  // Class part of WM_CLASS: taskbars group and label the window by it.
  if (!app_title_.empty()) gdk_set_program_class(ValidUtf8(app_title_).c_str());
  Gtk::Main::init_gtkmm_internals();
  display_ = Display::kOpen;
  return true;
}

TextSize GtkBackend::MeasureText(std::string_view text, const Font& font) {
  // An empty caption takes no room, as on the other back-ends.
  if (text.empty()) return {0, 0};
  if (!text_) text_ = std::make_unique<PangoText>();
  PangoRectangle logical{};
  pango_layout_get_pixel_extents(text_->Layout(text, font), nullptr, &logical);
  return {logical.width, logical.height};
}

void GtkBackend::DrawText(Canvas& canvas, int x, int y, std::string_view text, const Font& font) {
  if (text.empty() || canvas.Clip().Empty()) return;
  // ARGB32 is premultiplied and our bitmaps are straight alpha. Text only ever lands on
  // opaque pixels (the composed client area), where the two are the same.
  CairoSurface target = WrapBitmap(canvas.Target(), CAIRO_FORMAT_ARGB32);
  if (!target) return;
  if (!text_) text_ = std::make_unique<PangoText>();
  PangoLayout* layout = text_->Layout(text, font);
  {
    CairoContextPtr cr(cairo_create(target.get()));
    const Rect clip = canvas.Clip();
    cairo_rectangle(cr.get(), clip.left, clip.top, clip.width, clip.height);
    cairo_clip(cr.get());
    SetSourceArgb(cr.get(), font.colour == kDefaultTextColour ? kTextColour : font.colour);
    cairo_move_to(cr.get(), canvas.OriginX() + x, canvas.OriginY() + y);
    pango_cairo_update_layout(cr.get(), layout);
    pango_cairo_show_layout(cr.get(), layout);
  }
  cairo_surface_flush(target.get());
}

bool GtkBackend::ShowMainWindow(const std::string& caption, int client_width, int client_height) {
  if (!Connect()) return false;
  if (!window_) {
    window_ = std::make_unique<GtkMainWindow>(*this, client_width, client_height);
    window_->set_title(ValidUtf8(caption));
    // Centred on the virtual desktop (the union of all monitors), each quotient truncated
    // toward zero; placed before it is shown so it never appears elsewhere first.
    GdkDisplay* display = gdk_display_get_default();
    GdkRectangle desktop{0, 0, 0, 0};
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkRectangle g;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
      if (i == 0) desktop = g;
      else gdk_rectangle_union(&desktop, &g, &desktop);
    }
    if (desktop.width > 0 && desktop.height > 0)
      window_->move((desktop.width - client_width) / 2, (desktop.height - client_height) / 2);
  } else {
    window_->set_title(ValidUtf8(caption));
  }
  window_->show();
  window_->present();
  return true;
}

void GtkBackend::Invalidate(const Rect& r) {
  if (window_ && !r.Empty()) window_->InvalidateArea(r);
}

void GtkBackend::SetCursor(CursorShape shape) {
  if (window_) window_->SetCursorShape(shape);
}

void GtkBackend::DestroyMainWindow() {
  if (!window_) return;
  window_->hide();
  window_.reset();
}

void GtkBackend::ProcessPending() {
  while (!pending_error_ && g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  RethrowPending();
}

void GtkBackend::WaitForEvent(int timeout_ms) {
  if (timeout_ms == 0) {
    g_main_context_iteration(nullptr, FALSE);
    RethrowPending();
    return;
  }
  // A one-shot source bounds the wait; it does nothing but end the poll.
  GSource* timeout = nullptr;
  if (timeout_ms > 0) {
    timeout = g_timeout_source_new(guint(timeout_ms));
    g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timeout, nullptr);
  }
  g_main_context_iteration(nullptr, TRUE);
  if (timeout) {
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  RethrowPending();
}

// The default main context's wake-up is an eventfd write, safe from any thread; it stays
// signalled until the next poll, so a wake-up between two waits is not lost.
void GtkBackend::Wake() { g_main_context_wakeup(nullptr); }

bool GtkBackend::ShowErrorBox(const std::string& caption, const std::string& text) {
  const std::string shown = CrToLineBreaks(text);
  if (!Connect()) {
    // Nobody can answer: report where a user can still read it and go on, as OK would.
    std::fprintf(stderr, "%s\n%s\n", caption.c_str(), shown.c_str());
    std::fflush(stderr);
    return true;
  }
  Gtk::MessageDialog dialog(ValidUtf8(shown), false, Gtk::MESSAGE_ERROR, Gtk::BUTTONS_OK_CANCEL, true);
  dialog.set_title(ValidUtf8(caption));
  // GTK 3 no longer shows the message type's icon by itself; an error box has one.
  Gtk::Image icon;
  icon.set_from_icon_name("dialog-error", Gtk::ICON_SIZE_DIALOG);
  icon.set_valign(Gtk::ALIGN_START);
  if (auto* row = dynamic_cast<Gtk::Box*>(dialog.get_message_area()->get_parent())) {
    row->pack_start(icon, Gtk::PACK_SHRINK);
    row->reorder_child(icon, 0);
    icon.show();
  }
  dialog.set_default_response(Gtk::RESPONSE_OK);
  if (window_) dialog.set_transient_for(*window_);
  else dialog.set_position(Gtk::WIN_POS_CENTER);
  // Escape and the close box answer RESPONSE_DELETE_EVENT: not OK.
  const int response = dialog.run();
  dialog.hide();
  return response == Gtk::RESPONSE_OK;
}

void GtkBackend::Deliver(const std::function<void(BackendEvents&)>& fn) {
  if (!events_) return;
  try {
    fn(*events_);
  } catch (...) {
    if (!pending_error_) pending_error_ = std::current_exception();
  }
}

const Bitmap* GtkBackend::ComposedSurface() {
  if (!events_) return nullptr;
  try {
    return &events_->OnPaint();
  } catch (...) {
    if (!pending_error_) pending_error_ = std::current_exception();
    return nullptr;
  }
}

void GtkBackend::RethrowPending() {
  if (!pending_error_) return;
  std::exception_ptr e = pending_error_;
  pending_error_ = nullptr;
  std::rethrow_exception(e);
}

}  // namespace tolvik
