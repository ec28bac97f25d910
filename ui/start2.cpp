#include "ui/start2.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/exception.h"
#include "ui/button_face.h"
#include "ui/start2_layout.h"
#include "update/memory_stream.h"
#include "update/version_text.h"

namespace tolvik {

std::unique_ptr<TIniFile> SettingsIni;
int32_t Connected = 0;
double CurrentVersion = 0;
double LatestVersion = 0;
std::string LanguageName;
TForm1* Form1 = nullptr;

void ResetProgramState() {
  SettingsIni.reset();
  Connected = 0;
  CurrentVersion = 0;
  LatestVersion = 0;
  LanguageName.clear();
  Form1 = nullptr;
}

Services& ProgramServices() {
  static Services services;
  return services;
}

// ---- Hand-over -----------------------------------------------------------------------

std::string LanguageArgument(const std::string& language_name) {
  // One table for every path: the same user always gets the same language.
  if (language_name == "English") return "--lang en";
  if (language_name == "Deutsch") return "--lang de";
  if (language_name == "Slovensky") return "--lang sk";
  return "--lang cz";
}

void HandOver() {
  // The outcome is not examined: there is nobody left to tell.
  ProgramServices().start_program(kLauncherFile, LanguageArgument(LanguageName));
  if (auto* app = Application::Instance()) app->Terminate();
}

// ---- THTTPDownload -------------------------------------------------------------------

std::atomic<int> THTTPDownload::live_{0};

THTTPDownload::THTTPDownload(std::string url, std::string file_name)
    : URL(std::move(url)), FileName(std::move(file_name)) {
  ++live_;
}

THTTPDownload::~THTTPDownload() { --live_; }

THTTPDownload* THTTPDownload::Create(std::string url, std::string file_name) {
  return new THTTPDownload(std::move(url), std::move(file_name));
}

void THTTPDownload::Start() {
  try {
    // Detached: the worker releases itself once its completion handler has returned, and
    // the program never waits for a running worker when it ends.
    std::thread([this] { Execute(); }).detach();
  } catch (const std::system_error& e) {
    delete this;
    throw EThread(FormatMessage("Thread creation error: %s", e.what()));
  }
}

void THTTPDownload::Execute() {
  try {
    stored_ = FetchToFile(URL, FileName, ProgramServices().http);
  } catch (...) {
    // Kept for the completion handler; never shown from here.
    error_ = std::current_exception();
  }
  if (OnTerminate) {
    try {
      Application::Synchronize([this] { OnTerminate(this); });
    } catch (...) {
      // The handler's error was already reported on the main thread.
    }
  }
  delete this;
}

// ---- TForm1 --------------------------------------------------------------------------

namespace {

std::array<Bitmap, 3> Faces(const LookStyle& (*look)(ButtonLook), bool grey) {
  std::array<Bitmap, 3> faces;
  const ButtonLook looks[] = {ButtonLook::kNormal, ButtonLook::kHover, ButtonLook::kClicked};
  for (size_t i = 0; i < 3; ++i) {
    faces[i] = RenderButtonFace(look(looks[i]), 231, 52);
    if (grey) faces[i] = ToGreyTones(faces[i]);
  }
  return faces;
}

template <class T>
T* Find(Form& form, const char* name) {
  auto* c = dynamic_cast<T*>(form.FindControl(name));
  if (!c) throw Exception(FormatMessage("Control \"%s\" missing from the stored layout", name));
  return c;
}

}  // namespace

TForm1::TForm1() {
  Form1 = this;
  LoadLayout(kStart2Layout);
  BCButton1 = Find<GradientButton>(*this, "BCButton1");
  BCButton2 = Find<GradientButton>(*this, "BCButton2");
  Label1 = Find<Label>(*this, "Label1");
  Label3 = Find<Label>(*this, "Label3");
  Label4 = Find<Label>(*this, "Label4");
  Label5 = Find<Label>(*this, "Label5");
  PaintBox1 = Find<PaintBox>(*this, "PaintBox1");
  Timer1 = FindTimer("Timer1");
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

TNotifyEvent TForm1::FindMethod(std::string_view name) {
  using Handler = void (TForm1::*)(Object*);
  static const std::pair<std::string_view, Handler> kMethods[] = {
      {"FormCreate", &TForm1::FormCreate},
      {"BCButton1Click", &TForm1::BCButton1Click},
      {"BCButton2Click", &TForm1::BCButton2Click},
      {"IdleTimer1Timer", &TForm1::IdleTimer1Timer},
      {"PaintBox1Paint", &TForm1::PaintBox1Paint},
  };
  for (const auto& method : kMethods)
    if (method.first == name) return [this, h = method.second](Object* sender) { (this->*h)(sender); };
  return {};
}

const UpdaterSettings& TForm1::Settings() {
  if (!settings_) settings_ = std::make_unique<UpdaterSettings>(ProgramServices().load_settings());
  return *settings_;
}

// The start-up check.
void TForm1::FormCreate(Object* Sender) {
  (void)Sender;
  try {
    CheckForUpdate();
  } catch (const std::exception& e) {
    // An updater that fails must not keep the user from their launcher: report the
    // error, then start the launcher as it is (Cancel in the report ends the process),
    // in the user's language even when the check failed before reading it.
    if (auto* app = Application::Instance()) app->ShowException(MessageOf(e));
    if (!SettingsIni) {
      try {
        LanguageName = TIniFile(kSettingsFile).ReadValue("DEFAULT", "LANG", "");
      } catch (const std::exception&) {
      }
    }
    HandOver();
  }
}

void TForm1::CheckForUpdate() {
  Hide();

  LoadingGif.reset();
  LoadingGif = std::make_unique<TBGRAAnimatedGif>(kLoadingGifFile);
  {
    // The first draw shows the first frame and starts the animation's clock.
    Canvas surface = PaintBox1->DrawingSurface();
    LoadingGif->Draw(surface, 0, 0, std::chrono::steady_clock::now());
  }

  Connected = ProgramServices().internet_connected() ? 1 : 0;

  // Version-number text always uses "." whatever the regional settings: ParseVersion and
  // FormatVersion never consult the process locale for it.

  SettingsIni = std::make_unique<TIniFile>(kSettingsFile);

  // Each value in its own trap: a bad "Version" must not lose the user's language.
  try {
    CurrentVersion = ParseVersion(SettingsIni->ReadValue("DEFAULT", "Version", ""));
  } catch (const Exception&) {
  }
  LanguageName = SettingsIni->ReadValue("DEFAULT", "LANG", "");

  std::string fetched;
  if (Connected == 1) {
    TMemoryStream stream;
    if (FetchToStream(Settings().server_url + "/app/update.ini", stream, ProgramServices().http))
      fetched = stream.Data();
    if (fetched.empty()) fetched.push_back('0');  // not = "0": GCC 12 warns falsely there
    LatestVersion = ParseVersion(fetched);
  }

  if (CurrentVersion >= LatestVersion) {
    HandOver();
    return;
  }
  // The button faces are rendered only now that the window is to be shown: the hand-over
  // above, taken at nearly every start, pays nothing for them.
  BCButton1->SetFaces(Faces(UpdateButtonLook, false), Faces(UpdateButtonLook, true));
  BCButton2->SetFaces(Faces(SkipButtonLook, false), Faces(SkipButtonLook, true));
  Show();
  Label5->SetCaption(fetched);
  Label4->SetCaption(FormatVersion(CurrentVersion));
}

// Skip.
void TForm1::BCButton2Click(Object* Sender) {
  (void)Sender;
  HandOver();
}

void TForm1::IdleTimer1Timer(Object* Sender) {
  (void)Sender;
  PaintBox1->Repaint();
}

void TForm1::PaintBox1Paint(Object* Sender) {
  (void)Sender;
  if (!LoadingGif) return;
  Canvas surface = PaintBox1->DrawingSurface();
  LoadingGif->Draw(surface, 0, 0, std::chrono::steady_clock::now());
}

// ---- Update sequence -----------------------------------------------------------------

void TForm1::StartStep(const char* path, const std::string& target, void (TForm1::*handler)(Object*)) {
  THTTPDownload* worker = THTTPDownload::Create(Settings().server_url + path, target);
  worker->OnTerminate = [this, handler](Object* sender) { (this->*handler)(sender); };
  worker->Start();
}

// Update.
void TForm1::BCButton1Click(Object* Sender) {
  (void)Sender;
  // A download left over by an earlier run must never be taken for this one's.
  std::error_code ec;
  std::filesystem::remove(kLauncherDownloadFile, ec);
  StartStep("/app/tolvik.exe", kLauncherDownloadFile, &TForm1::LauncherDownloaded);
  BCButton2->Hide();
  BCButton1->SetEnabled(false);
  PaintBox1->Show();
}

void TForm1::LauncherDownloaded(Object* Sender) {
  // Only this run's download is considered (a leftover that could not be removed is not),
  // and the very file that is verified is the one moved into place.
  const bool downloaded = static_cast<THTTPDownload*>(Sender)->Stored();
  const UpdaterSettings& s = Settings();
  launcher_installed_ = downloaded &&
                        ProgramServices().verify(kLauncherDownloadFile, s.publisher, s.trust_anchors).accepted &&
                        os::MoveIntoPlace(kLauncherDownloadFile, kLauncherFile);
  std::error_code ec;
  if (!launcher_installed_) std::filesystem::remove(kLauncherDownloadFile, ec);
  StartStep("/app/tolvik.en.po", std::string(kLanguagesFolder) + "/tolvik.en.po", &TForm1::EnglishCatalogueDownloaded);
}

namespace {
// A catalogue counts as installed when stored, or when the installation keeps none.
bool CatalogueInstalled(Object* sender) {
  auto* worker = static_cast<THTTPDownload*>(sender);
  std::error_code ec;
  return worker->Stored() || !std::filesystem::is_directory(kLanguagesFolder, ec);
}
}  // namespace

void TForm1::EnglishCatalogueDownloaded(Object* Sender) {
  english_stored_ = CatalogueInstalled(Sender);
  StartStep("/app/tolvik.po", std::string(kLanguagesFolder) + "/tolvik.po", &TForm1::DefaultCatalogueDownloaded);
}

void TForm1::DefaultCatalogueDownloaded(Object* Sender) {
  // Record the new version only when it was really installed, so an update that failed
  // is offered again at the next start. The user gets their launcher either way.
  if (launcher_installed_ && english_stored_ && CatalogueInstalled(Sender))
    SettingsIni->WriteValue("DEFAULT", "Version", FormatVersion(LatestVersion));
  HandOver();
}

}  // namespace tolvik
