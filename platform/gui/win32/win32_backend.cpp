#include "platform/gui/win32/win32_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

namespace tolvik {

std::unique_ptr<Backend> CreatePlatformBackend() { return std::make_unique<Win32Backend>(); }

namespace {

constexpr char kApplicationClass[] = "TolvikApplication";
constexpr char kMainClass[] = "TolvikWindow";
constexpr char kIconName[] = "MAINICON";

// Selects an object into a DC for one scope and puts the previous one back, so that no
// object of ours is still selected when it is deleted.
class SelectedObject {
 public:
  SelectedObject(HDC dc, HGDIOBJ object) : dc_(dc), previous_(object ? ::SelectObject(dc, object) : nullptr) {}
  ~SelectedObject() {
    if (previous_ && previous_ != HGDI_ERROR) ::SelectObject(dc_, previous_);
  }
  SelectedObject(const SelectedObject&) = delete;
  SelectedObject& operator=(const SelectedObject&) = delete;
  bool Ok() const { return previous_ && previous_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

// BeginPaint/EndPaint for one WM_PAINT.
class PaintSession {
 public:
  explicit PaintSession(HWND window) : window_(window), dc_(::BeginPaint(window, &ps_)) {}
  ~PaintSession() { ::EndPaint(window_, &ps_); }
  PaintSession(const PaintSession&) = delete;
  PaintSession& operator=(const PaintSession&) = delete;
  HDC Dc() const { return dc_; }
  const RECT& Area() const { return ps_.rcPaint; }

 private:
  HWND window_;
  PAINTSTRUCT ps_{};
  HDC dc_;
};

// A 32-bit top-down DIB description: byte order B, G, R, A, which is a 0xAARRGGBB word in
// memory, so Bitmap rows are blitted without conversion.
BITMAPINFO TopDownDib(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

int CALLBACK NoteFamilyFound(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one match is enough
}

bool FamilyInstalled(HDC dc, const char* family) {
  LOGFONTA query{};
  query.lfCharSet = DEFAULT_CHARSET;
  std::strncpy(query.lfFaceName, family, LF_FACESIZE - 1);
  bool found = false;
  ::EnumFontFamiliesExA(dc, &query, NoteFamilyFound, reinterpret_cast<LPARAM>(&found), 0);
  return found;
}

// The face the system uses for its own message texts ("Segoe UI" on current Windows).
std::string DefaultGuiFace() {
  NONCLIENTMETRICSA metrics{};
  metrics.cbSize = sizeof metrics;
  if (::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) &&
      metrics.lfMessageFont.lfFaceName[0] != '\0')
    return metrics.lfMessageFont.lfFaceName;
  return "Tahoma";
}

int LowSigned(LPARAM lparam) { return static_cast<short>(LOWORD(lparam)); }
int HighSigned(LPARAM lparam) { return static_cast<short>(HIWORD(lparam)); }

}  // namespace

// ---- WindowClass -------------------------------------------------------------------------

namespace win32 {

WindowClass::WindowClass(const WNDCLASSEXA& description)
    : instance_(description.hInstance), atom_(::RegisterClassExA(&description)) {}

WindowClass::~WindowClass() {
  if (atom_) ::UnregisterClassA(MAKEINTATOM(atom_), instance_);
}

}  // namespace win32

// ---- Life and events ---------------------------------------------------------------------

Win32Backend::Win32Backend() : instance_(::GetModuleHandleA(nullptr)) {
  // Auto-reset: one wait consumes one or more wake-ups.
  wake_.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!wake_) throw std::system_error(int(::GetLastError()), std::system_category(), "CreateEvent");
}

Win32Backend::~Win32Backend() {
  // Explicitly in this order: destroying the owner first would take the main window with
  // it behind our back.
  main_window_.reset();
  application_window_.reset();
}

void Win32Backend::Initialize(const std::string& app_title) {
  title_ = app_title;
  if (application_window_) ::SetWindowTextA(application_window_.get(), title_.c_str());
}

void Win32Backend::KeepError(std::exception_ptr error) {
  if (!pending_error_) pending_error_ = std::move(error);
}

void Win32Backend::RethrowPending() {
  if (!pending_error_) return;
  std::rethrow_exception(std::exchange(pending_error_, nullptr));
}

template <class F>
void Win32Backend::Deliver(F&& fn) {
  if (!events_) return;
  try {
    fn(*events_);
  } catch (...) {
    KeepError(std::current_exception());
  }
}

void Win32Backend::ProcessPending() {
  MSG msg;
  while (!pending_error_ && ::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Nobody of ours posts it; someone asking the program to quit is asking to close.
      Deliver([](BackendEvents& e) { e.OnCloseRequest(); });
      continue;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  RethrowPending();
}

void Win32Backend::WaitForEvent(int timeout_ms) {
  HANDLE wake = wake_.get();
  // MWMO_INPUTAVAILABLE: input that arrived before the wait and was merely seen, not
  // removed, also ends it.
  ::MsgWaitForMultipleObjectsEx(1, &wake, timeout_ms < 0 ? INFINITE : DWORD(timeout_ms), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  RethrowPending();
}

// SetEvent is a kernel call that any thread may make; the event stays set until a wait
// consumes it, so a wake-up just before the wait is not lost.
void Win32Backend::Wake() { ::SetEvent(wake_.get()); }

// ---- Text --------------------------------------------------------------------------------

uint32_t Win32Backend::FaceColour() {
  const COLORREF c = ::GetSysColor(COLOR_BTNFACE);
  return Argb(255, GetRValue(c), GetGValue(c), GetBValue(c));
}

HDC Win32Backend::TextDc() {
  // A memory DC: text is measured and drawn without any window.
  if (!text_dc_) text_dc_.reset(::CreateCompatibleDC(nullptr));
  return text_dc_.get();
}

const std::string& Win32Backend::FaceName() {
  if (face_.empty()) {
    HDC dc = TextDc();
    if (dc && FamilyInstalled(dc, "BebasNeueRegular")) face_ = "BebasNeueRegular";
    else if (dc && FamilyInstalled(dc, "Bebas Neue")) face_ = "Bebas Neue";
    else face_ = DefaultGuiFace();
  }
  return face_;
}

HFONT Win32Backend::FontFor(int char_height_px) {
  const int height = char_height_px > 0 ? char_height_px : 1;
  if (auto it = fonts_.find(height); it != fonts_.end()) return it->second.get();
  LOGFONTA lf{};
  lf.lfHeight = -height;  // negative: the character height, without internal leading
  lf.lfWeight = FW_NORMAL;
  lf.lfCharSet = ANSI_CHARSET;
  lf.lfOutPrecision = OUT_DEFAULT_PRECIS;
  lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lf.lfPitchAndFamily = VARIABLE_PITCH | FF_DONTCARE;
  std::strncpy(lf.lfFaceName, FaceName().c_str(), LF_FACESIZE - 1);
  win32::FontHandle font(::CreateFontIndirectA(&lf));
  // Without a font of our own the text still shows, in the system's.
  if (!font) return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
  return fonts_.emplace(height, std::move(font)).first->second.get();
}

// As the platform's label: DrawTextA, no accelerator prefix ("&" shows as itself), line
// breaks start new lines instead of showing as boxes.
constexpr UINT kLabelFormat = DT_LEFT | DT_TOP | DT_NOPREFIX | DT_NOCLIP;

TextSize Win32Backend::MeasureText(std::string_view text, const Font& font) {
  // An empty caption takes no room, as on the other back-ends.
  if (text.empty()) return {0, 0};
  HDC dc = TextDc();
  if (!dc) return {0, 0};
  SelectedObject selected(dc, FontFor(font.char_height_px));
  RECT box{0, 0, 0, 0};
  if (!::DrawTextA(dc, text.data(), int(text.size()), &box, kLabelFormat | DT_CALCRECT)) return {0, 0};
  return {int(box.right - box.left), int(box.bottom - box.top)};
}

void Win32Backend::DrawText(Canvas& canvas, int x, int y, std::string_view text, const Font& font) {
  const Rect clip = canvas.Clip();
  if (text.empty() || clip.Empty()) return;
  Bitmap& target = canvas.Target();
  HDC dc = TextDc();
  if (!dc) return;

  // GDI draws into a DIB section holding a copy of the clip region; the DIB's edges are the
  // clip, so nothing outside it can change.
  const BITMAPINFO info = TopDownDib(clip.width, clip.height);
  void* bits = nullptr;
  win32::BitmapHandle dib(::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!dib || !bits) return;
  auto* scratch = static_cast<uint32_t*>(bits);
  const size_t row_bytes = size_t(clip.width) * sizeof(uint32_t);
  for (int row = 0; row < clip.height; ++row)
    std::memcpy(scratch + size_t(row) * size_t(clip.width), &target.At(clip.left, clip.top + row), row_bytes);

  {
    SelectedObject selected_bitmap(dc, dib.get());
    if (!selected_bitmap.Ok()) return;
    SelectedObject selected_font(dc, FontFor(font.char_height_px));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    ::SetTextColor(dc, font.colour == kDefaultTextColour
                           ? ::GetSysColor(COLOR_WINDOWTEXT)
                           : RGB(RedOf(font.colour), GreenOf(font.colour), BlueOf(font.colour)));
    const int left = canvas.OriginX() + x - clip.left, top = canvas.OriginY() + y - clip.top;
    // DT_NOCLIP: the box only anchors the text; the DIB's edges are the clip.
    RECT box{left, top, left + 1, top + 1};
    ::DrawTextA(dc, text.data(), int(text.size()), &box, kLabelFormat);
    ::GdiFlush();
  }

  // GDI clears or keeps the alpha byte at will: the pixels it changed become opaque, the
  // others are left exactly as they were.
  for (int row = 0; row < clip.height; ++row) {
    const uint32_t* from = scratch + size_t(row) * size_t(clip.width);
    uint32_t* to = &target.At(clip.left, clip.top + row);
    for (int i = 0; i < clip.width; ++i)
      if (from[i] != to[i]) to[i] = from[i] | 0xFF000000u;
  }
}

// ---- Windows -----------------------------------------------------------------------------

bool Win32Backend::EnsureApplicationWindow() {
  if (application_window_) return true;
  if (!application_class_) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32Backend::WindowProc<&Win32Backend::HandleApplication>;
    wc.hInstance = instance_;
    wc.hIcon = ::LoadIconA(instance_, kIconName);
    wc.hIconSm = static_cast<HICON>(::LoadImageA(instance_, kIconName, IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                                                 ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kApplicationClass;
    auto registered = std::make_unique<win32::WindowClass>(wc);
    if (!registered->Registered()) return false;
    application_class_ = std::move(registered);
  }
  // No WS_EX_TOOLWINDOW and no owner: the taskbar gives this window the button. It has no
  // size, so showing it puts nothing on the screen. No WS_THICKFRAME: the system then keeps
  // the zero size instead of enlarging it to the minimum tracking size.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS;
  const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN) + ::GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2;
  const int y = ::GetSystemMetrics(SM_YVIRTUALSCREEN) + ::GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2;
  application_window_.reset(::CreateWindowExA(0, application_class_->Name(), title_.c_str(), style, x, y, 0, 0,
                                              nullptr, nullptr, instance_, this));
  return bool(application_window_);
}

bool Win32Backend::WindowFailed() {
  char text[64];
  std::snprintf(text, sizeof text, "cannot create the window (error %lu)", static_cast<unsigned long>(::GetLastError()));
  window_error_ = text;
  return false;
}

bool Win32Backend::ShowMainWindow(const std::string& caption, int client_width, int client_height) {
  if (!main_window_) {
    if (!EnsureApplicationWindow()) return WindowFailed();
    if (!main_class_) {
      WNDCLASSEXA wc{};
      wc.cbSize = sizeof wc;
      // No CS_DBLCLKS: a double click arrives as two ordinary presses.
      wc.lpfnWndProc = &Win32Backend::WindowProc<&Win32Backend::HandleMain>;
      wc.hInstance = instance_;
      wc.hIcon = ::LoadIconA(instance_, kIconName);
      wc.hIconSm = static_cast<HICON>(::LoadImageA(instance_, kIconName, IMAGE_ICON,
                                                   ::GetSystemMetrics(SM_CXSMICON),
                                                   ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
      // No class cursor and no background brush: WM_SETCURSOR and WM_PAINT do both.
      wc.lpszClassName = kMainClass;
      auto registered = std::make_unique<win32::WindowClass>(wc);
      if (!registered->Registered()) return WindowFailed();
      main_class_ = std::move(registered);
    }
    const DWORD style = WS_OVERLAPPEDWINDOW;
    const DWORD ex_style = 0;
    RECT frame{0, 0, client_width, client_height};
    ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
    // The window's top-left corner, centred by the client size on the virtual desktop
    // (all monitors); C++ division truncates toward zero.
    const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN) + (::GetSystemMetrics(SM_CXVIRTUALSCREEN) - client_width) / 2;
    const int y = ::GetSystemMetrics(SM_YVIRTUALSCREEN) + (::GetSystemMetrics(SM_CYVIRTUALSCREEN) - client_height) / 2;
    main_window_.reset(::CreateWindowExA(ex_style, main_class_->Name(), caption.c_str(), style, x, y,
                                         frame.right - frame.left, frame.bottom - frame.top,
                                         application_window_.get(), nullptr, instance_, this));
    if (!main_window_) return WindowFailed();
  } else {
    ::SetWindowTextA(main_window_.get(), caption.c_str());
  }
  // The taskbar button appears together with the main window.
  ::SetWindowPos(application_window_.get(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  ::ShowWindow(main_window_.get(), SW_SHOWNORMAL);
  ::SetForegroundWindow(main_window_.get());
  return true;
}

void Win32Backend::DestroyMainWindow() {
  if (main_window_) {
    if (::GetCapture() == main_window_.get()) ::ReleaseCapture();
    main_window_.reset();
  }
  // Without the main window the taskbar button has nothing to stand for.
  application_window_.reset();
  tracking_leave_ = false;
}

void Win32Backend::Invalidate(const Rect& r) {
  if (!main_window_ || r.Empty()) return;
  const RECT area{r.left, r.top, r.Right(), r.Bottom()};
  ::InvalidateRect(main_window_.get(), &area, FALSE);
}

bool Win32Backend::CursorOverClient() const {
  HWND window = main_window_.get();
  if (!window) return false;
  if (::GetCapture() == window) return true;
  POINT p;
  if (!::GetCursorPos(&p) || ::WindowFromPoint(p) != window) return false;
  RECT client;
  ::GetClientRect(window, &client);
  ::ScreenToClient(window, &p);
  return ::PtInRect(&client, p) != FALSE;
}

void Win32Backend::SetCursor(CursorShape shape) {
  cursor_ = shape;
  // Asked for while handling a mouse message: show it now, not at the next movement.
  if (CursorOverClient()) ::SetCursor(::LoadCursorA(nullptr, shape == CursorShape::kHand ? IDC_HAND : IDC_ARROW));
}

void Win32Backend::SetMouseCapture(bool captured) {
  HWND window = main_window_.get();
  if (!window) return;
  if (captured) ::SetCapture(window);
  else if (::GetCapture() == window) ::ReleaseCapture();
}

bool Win32Backend::ShowErrorBox(const std::string& caption, const std::string& text) {
  // Without a visible main window the box stands alone, with a taskbar button of its own
  // captioned with the application title.
  HWND owner = main_window_ && ::IsWindowVisible(main_window_.get()) ? main_window_.get() : nullptr;
  return ::MessageBoxA(owner, text.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONERROR | MB_TASKMODAL) == IDOK;
}

// ---- Window procedures -------------------------------------------------------------------

template <LRESULT (Win32Backend::*Handler)(HWND, UINT, WPARAM, LPARAM)>
LRESULT CALLBACK Win32Backend::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32Backend*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return ::DefWindowProcA(window, message, wparam, lparam);
  // No exception may cross the system's frames: keep it for the loop to rethrow.
  try {
    return (self->*Handler)(window, message, wparam, lparam);
  } catch (...) {
    self->KeepError(std::current_exception());
    return 0;
  }
}

LRESULT Win32Backend::HandleApplication(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SETFOCUS: {
      // Activated through its taskbar button: pass the focus on to the window the user
      // sees (or to the message box that currently disables it).
      HWND main = main_window_.get();
      if (main && ::IsWindowVisible(main)) {
        HWND target = ::GetLastActivePopup(main);
        if (target && ::IsWindowVisible(target) && ::IsWindowEnabled(target)) ::SetFocus(target);
      }
      return 0;
    }
    case WM_CLOSE:
      // "Close window" on the taskbar button closes the program as the main window would.
      Deliver([](BackendEvents& e) { e.OnCloseRequest(); });
      return 0;
    case WM_NCDESTROY:
      if (application_window_.get() == window) (void)application_window_.release();
      break;
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

void Win32Backend::DeliverButton(HWND window, UINT message, LPARAM lparam) {
  const int x = LowSigned(lparam), y = HighSigned(lparam);
  bool down = false;
  tolvik::MouseButton button = tolvik::MouseButton::kLeft;
  switch (message) {
    case WM_LBUTTONDOWN: case WM_LBUTTONDBLCLK: down = true; break;
    case WM_LBUTTONUP: break;
    case WM_RBUTTONDOWN: case WM_RBUTTONDBLCLK: down = true; button = tolvik::MouseButton::kRight; break;
    case WM_RBUTTONUP: button = tolvik::MouseButton::kRight; break;
    case WM_MBUTTONDOWN: case WM_MBUTTONDBLCLK: down = true; button = tolvik::MouseButton::kMiddle; break;
    case WM_MBUTTONUP: button = tolvik::MouseButton::kMiddle; break;
    default: return;
  }
  if (down) {
    Deliver([=](BackendEvents& e) { e.OnMouseDown(button, x, y); });
    return;
  }
  Deliver([=](BackendEvents& e) { e.OnMouseUp(button, x, y); });
  // Released outside the window after a drag: the mouse has left, and no movement over
  // the window will say so.
  RECT client;
  ::GetClientRect(window, &client);
  if (::GetCapture() != window && !::PtInRect(&client, POINT{x, y})) {
    tracking_leave_ = false;
    Deliver([](BackendEvents& e) { e.OnMouseLeave(); });
  }
}

LRESULT Win32Backend::HandleMain(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT:
      PaintMain(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel; erasing first would only flicker
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT && reinterpret_cast<HWND>(wparam) == window) {
        ::SetCursor(::LoadCursorA(nullptr, cursor_ == CursorShape::kHand ? IDC_HAND : IDC_ARROW));
        return TRUE;
      }
      break;  // the frame's sizing cursors
    case WM_MOUSEMOVE: {
      if (!tracking_leave_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window, 0};
        tracking_leave_ = ::TrackMouseEvent(&track) != FALSE;
      }
      const int x = LowSigned(lparam), y = HighSigned(lparam);
      Deliver([=](BackendEvents& e) { e.OnMouseMove(x, y); });
      return 0;
    }
    case WM_MOUSELEAVE:
      tracking_leave_ = false;
      Deliver([](BackendEvents& e) { e.OnMouseLeave(); });
      return 0;
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
      DeliverButton(window, message, lparam);
      return 0;
    case WM_SYSCOMMAND:
      // Minimising the owner hides the main window with it and leaves the taskbar button,
      // which restores both.
      if ((wparam & 0xFFF0) == SC_MINIMIZE && application_window_) {
        ::ShowWindow(application_window_.get(), SW_MINIMIZE);
        return 0;
      }
      break;
    case WM_CLOSE:
      // Closing asks the application to end; the window stays until DestroyMainWindow.
      Deliver([](BackendEvents& e) { e.OnCloseRequest(); });
      return 0;
    case WM_NCDESTROY:
      if (main_window_.get() == window) (void)main_window_.release();
      tracking_leave_ = false;
      break;
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

void Win32Backend::PaintMain(HWND window) {
  PaintSession paint(window);
  HDC dc = paint.Dc();
  if (!dc) return;
  const Bitmap* surface = nullptr;
  if (events_) {
    try {
      surface = &events_->OnPaint();
    } catch (...) {
      KeepError(std::current_exception());
    }
  }
  int width = 0, height = 0;
  if (surface && surface->width > 0 && surface->height > 0 &&
      surface->pixels.size() >= size_t(surface->width) * size_t(surface->height)) {
    width = surface->width;
    height = surface->height;
  }
  const RECT& area = paint.Area();
  if (width > 0) {
    const LONG left = std::max<LONG>(area.left, 0), top = std::max<LONG>(area.top, 0);
    const LONG right = std::min<LONG>(area.right, width), bottom = std::min<LONG>(area.bottom, height);
    if (left < right && top < bottom) {
      // The DIB handed over starts at the first row needed and is exactly as tall as the
      // blit, so the source rectangle starts at its row 0 whichever way up GDI counts.
      const int rows = int(bottom - top);
      const BITMAPINFO info = TopDownDib(width, rows);
      ::StretchDIBits(dc, left, top, right - left, rows, left, 0, right - left, rows,
                      surface->pixels.data() + size_t(top) * size_t(width), &info, DIB_RGB_COLORS, SRCCOPY);
    }
  }
  // Beyond the bitmap (an enlarged window): the face colour.
  RECT client;
  ::GetClientRect(window, &client);
  HBRUSH face = ::GetSysColorBrush(COLOR_BTNFACE);  // a system brush: not ours to delete
  const RECT right_strip{width, 0, client.right, client.bottom};
  const RECT bottom_strip{0, height, width, client.bottom};
  if (right_strip.left < right_strip.right && right_strip.top < right_strip.bottom) ::FillRect(dc, &right_strip, face);
  if (bottom_strip.left < bottom_strip.right && bottom_strip.top < bottom_strip.bottom)
    ::FillRect(dc, &bottom_strip, face);
}

}  // namespace tolvik
