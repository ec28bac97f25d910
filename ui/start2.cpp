#include "ui/start2.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/exception.h"
#include "net/memory_stream.h"
#include "net/url.h"
#include "trust/signature.h"
#include "ui/button_face.h"
#include "ui/start2_layout.h"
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
    : URL(std::move(url)), FileName(std::move(file_name)), Http(ProgramServices().http) {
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
    HttpOptions options = Http;
    options.observer = [this](const HttpExchange& x) { exchange_ = x; };
    stored_ = FetchToFile(URL, FileName, options);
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

bool IsVersionText(const std::string& text) {
  if (text.empty()) return false;
  try {
    ParseVersion(text);
    return true;
  } catch (const Exception&) {
    return false;
  }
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

void TForm1::NoteAtStart(const std::string& line) {
  run_log_.Note(line);
  log_always_ = true;
}

void TForm1::ProgramEnding() {
  // An update given up with the window leaves nothing staged behind.
  if (session_ && !handed_over_) session_->Abandon();
  // The only other ways out are the hand-over and Cancel in the error report, both noted.
  if (run_log_.Saved() && !handed_over_) {
    run_log_.Note("window closed: launcher not started");
    run_log_.Save();
  }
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

HttpOptions TForm1::HttpWithSettings() {
  HttpOptions options = ProgramServices().http;
  options.tls_trust_anchors = Settings().tls_trust_anchors;
  return options;
}

HttpOptions TForm1::StartupCheckOptions() {
  // The player sees no window yet: the whole exchange gets a budget of its own, and
  // running out of it counts as a failed retrieval.
  HttpOptions options = HttpWithSettings();
  if (!check_deadline_)
    check_deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(Settings().check_timeout_s);
  options.deadline = std::min(options.deadline, *check_deadline_);
  options.observer = [this](const HttpExchange& x) { run_log_.Note(DescribeExchange(x)); };
  return options;
}

std::vector<std::string> TForm1::CheckServers() {
  std::vector<std::string> servers = ServerUrls(Settings().server_url);
  // A single one is used as it stands, and fails as it always did when it is no URL.
  if (servers.size() == 1) return servers;
  std::vector<std::string> usable;
  HttpUrl parsed;
  for (const std::string& url : servers) {
    if (ParseHttpUrl(url + "/app/", &parsed)) usable.push_back(url);
    else run_log_.Note("ServerURL entry " + RunLog::Quoted(url) + " skipped: not an http:// or https:// URL");
  }
  if (usable.empty()) run_log_.Note("no usable server in ServerURL: no request made");
  return usable;
}

bool TForm1::CheckBudgetSpent() const {
  return check_deadline_ && std::chrono::steady_clock::now() >= *check_deadline_;
}

void TForm1::LoggedHandOver() {
  run_log_.Note(std::string("starting ") + kLauncherFile + " " + LanguageArgument(LanguageName));
  run_log_.Save();
  handed_over_ = true;
  HandOver();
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
    // The log is written first: Cancel in the report ends the process at once.
    run_log_.Note("error report: " + MessageOf(e));
    run_log_.Save();
    if (auto* app = Application::Instance()) app->ShowException(MessageOf(e));
    if (!SettingsIni) {
      try {
        LanguageName = TIniFile(kSettingsFile).ReadValue("DEFAULT", "LANG", "");
      } catch (const std::exception&) {
      }
    }
    LoggedHandOver();
  }
}

void TForm1::CheckForUpdate() {
  Hide();
  RecoverInterruptedUpdate();

  LoadingGif.reset();
  // A missing or broken file is reported here; its frames are decoded and first drawn only
  // when the window is to be shown, so the hand-over does not pay for them.
  LoadingGif = std::make_unique<TBGRAAnimatedGif>(TBGRAAnimatedGif::Checked(kLoadingGifFile));

  Connected = ProgramServices().internet_connected() ? 1 : 0;

  // Version-number text always uses "." whatever the regional settings: ParseVersion and
  // FormatVersion never consult the process locale for it.
  ReadInstalledVersion();

  std::string fetched;
  if (Connected == 1) {
    fetched = Settings().signed_release ? FetchSignedRelease() : FetchVersionDocument();
    if (fetched.empty()) fetched.push_back('0');  // not = "0": GCC 12 warns falsely there
    run_log_.Note("version document " + RunLog::Quoted(fetched));
    LatestVersion = ParseVersion(fetched);
  } else {
    run_log_.Note("no internet connection reported: no request made");
  }

  if (CurrentVersion >= LatestVersion || HeldBackByRollout()) {
    if (log_always_) LoggedHandOver();
    else HandOver();
    return;
  }
  run_log_.Note("latest version " + FormatVersion(LatestVersion) + ": update offered");
  run_log_.Save();
  ShowOffer(fetched);
}

void TForm1::ReadInstalledVersion() {
  SettingsIni = std::make_unique<TIniFile>(kSettingsFile);
  // Each value in its own trap: a bad "Version" must not lose the user's language.
  const std::string installed = SettingsIni->ReadValue("DEFAULT", "Version", "");
  try {
    CurrentVersion = ParseVersion(installed);
  } catch (const Exception&) {
  }
  LanguageName = SettingsIni->ReadValue("DEFAULT", "LANG", "");
  // Noted in memory only; written once the run turns out to do more than hand over.
  run_log_.Note("installed Version=" + RunLog::Quoted(installed) + " (" + FormatVersion(CurrentVersion) +
                "), LANG=" + RunLog::Quoted(LanguageName));
}

std::string TForm1::FetchVersionDocument() {
  const std::vector<std::string> servers = CheckServers();
  for (size_t i = 0; i < servers.size() && !CheckBudgetSpent(); ++i) {
    TMemoryStream stream;
    if (!FetchToStream(servers[i] + "/app/update.ini", stream, StartupCheckOptions())) continue;
    // With another server left, one that serves no version number (an error page, an
    // empty file) has not answered; the last one is taken at its word as a single one is.
    if (i + 1 < servers.size() && !IsVersionText(stream.Data())) {
      run_log_.Note("version document " + RunLog::Quoted(stream.Data()) + " is no version: next server");
      continue;
    }
    answered_server_ = servers[i];
    return stream.Data();
  }
  return {};
}

void TForm1::ShowOffer(const std::string& fetched) {
  // The button faces are rendered only now that the window is to be shown: the hand-over,
  // taken at nearly every start, pays nothing for them.
  BCButton1->SetFaces(Faces(UpdateButtonLook, false), Faces(UpdateButtonLook, true));
  BCButton2->SetFaces(Faces(SkipButtonLook, false), Faces(SkipButtonLook, true));
  {
    // The first draw shows the first frame and starts the animation's clock.
    Canvas surface = PaintBox1->DrawingSurface();
    LoadingGif->Draw(surface, 0, 0, std::chrono::steady_clock::now());
  }
  Show();
  if (!HasWindow()) {
    // An offer that nobody can see would wait for ever, holding the installation's lock:
    // the launcher starts as after a failed check.
    auto* app = Application::Instance();
    run_log_.Note("no window can be shown (" + (app ? app->Native().WindowError() : std::string()) +
                  "): launcher started without the offer");
    LoggedHandOver();
    return;
  }
  Label5->SetCaption(fetched);
  Label4->SetCaption(FormatVersion(CurrentVersion));
}

std::string TForm1::FetchSignedRelease() {
  // A document that is missing, does not verify, has expired or lacks a field counts as a
  // failed retrieval: the launcher starts as it is and nothing is recorded.
  // With several servers, the first whose document is believed answers: any of them may
  // serve it, since the signature vouches for the content.
  const UpdaterSettings& s = Settings();
  for (const std::string& server : CheckServers()) {
    if (CheckBudgetSpent()) break;
    TMemoryStream stream;
    if (!FetchToStream(server + "/app/release.p7", stream, StartupCheckOptions())) continue;
    const trust::SignedDocumentCheck check =
        ProgramServices().verify_document(stream.Data(), s.publisher, s.trust_anchors);
    if (!check.accepted) {
      run_log_.Note("release document refused (signer " + RunLog::Quoted(check.signer) + ", expected " +
                    RunLog::Quoted(s.publisher) + "): " + check.reason);
      continue;
    }
    ReleaseDocument release;
    std::string reason;
    if (!ParseReleaseDocument(check.content, ProgramServices().now(), &release, &reason)) {
      run_log_.Note("release document refused: " + reason);
      continue;
    }
    run_log_.Note("release document signed by " + RunLog::Quoted(check.signer) + ": version " +
                  RunLog::Quoted(release.version_text));
    release_ = release;
    answered_server_ = server;
    return release.version_text;
  }
  return {};
}

bool TForm1::HeldBackByRollout() {
  // The bucket is drawn only once a partial rollout concerns this installation: every
  // other start reads and writes nothing for it.
  if (!release_ || release_->rollout >= 100) return false;
  BucketResult b;
  try {
    b = InstallationBucket(kUpdaterStateFile, ProgramServices().random);
  } catch (const std::exception& e) {
    // Without a bucket nobody can say this installation is in: it waits, as one left out.
    run_log_.Note("no rollout bucket (" + MessageOf(e) + "): update not offered");
    log_always_ = true;
    return true;
  }
  if (!b.note.empty()) run_log_.Note(b.note);
  if (InRollout(b.bucket, release_->rollout)) {
    run_log_.Note("rollout " + std::to_string(release_->rollout) + "%: bucket " + std::to_string(b.bucket) +
                  " is in");
    return false;
  }
  run_log_.Note("rollout " + std::to_string(release_->rollout) + "%: bucket " + std::to_string(b.bucket) +
                " is not in, update not offered");
  log_always_ = true;
  return true;
}

// Skip.
void TForm1::BCButton2Click(Object* Sender) {
  (void)Sender;
  run_log_.Note("Skip clicked");
  LoggedHandOver();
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
// The session holds the update's rules; the handlers only drive it, one step at a time.

UpdateServices TForm1::SessionServices() {
  const UpdaterSettings& s = Settings();
  UpdateServices services;
  services.verify_launcher = [s](const std::string& path) {
    return ProgramServices().verify(path, s.publisher, s.trust_anchors, s.time_stamp_anchors);
  };
  services.publisher = s.publisher;
  services.sha256 = [](const std::string& path) { return ProgramServices().sha256_of_file(path); };
  services.move = [](const std::string& from, const std::string& to) {
    return ProgramServices().move_into_place(from, to);
  };
  services.note = [this](const std::string& line) { run_log_.Note(line); };
  return services;
}

void TForm1::RecoverInterruptedUpdate() {
  // Before anything else reads the installation: it must be one whole version. The
  // updater's settings are not needed for it, so a bad one cannot stand in its way.
  UpdateServices services;
  services.sha256 = [](const std::string& path) { return ProgramServices().sha256_of_file(path); };
  services.move = [](const std::string& from, const std::string& to) {
    return ProgramServices().move_into_place(from, to);
  };
  services.note = [this](const std::string& line) { run_log_.Note(line); };
  if (FinishInterruptedUpdate(".", services) != Recovery::kNone) run_log_.Save();
}

void TForm1::StartStep(UpdateFile file, void (TForm1::*handler)(Object*)) {
  THTTPDownload* worker = THTTPDownload::Create(answered_server_ + session_->UrlPath(file),
                                                session_->DownloadPath(file));
  worker->OnTerminate = [this, handler](Object* sender) { (this->*handler)(sender); };
  worker->Http = HttpWithSettings();
  worker->Http.max_body_bytes = session_->MaxBytes(file);
  worker->Start();
}

void TForm1::Judge(UpdateFile file, Object* Sender) {
  auto* worker = static_cast<THTTPDownload*>(Sender);
  run_log_.Note(DescribeExchange(worker->Exchange()));
  DownloadResult result;
  result.stored = worker->Stored();
  result.failure = worker->Exchange().failure;
  if (worker->CapturedError()) {
    result.error = "unknown error";
    try {
      std::rethrow_exception(worker->CapturedError());
    } catch (const std::exception& e) {
      result.error = MessageOf(e);
    } catch (...) {
    }
  }
  session_->Downloaded(file, result);
  run_log_.Save();
}

void TForm1::UpdateFailed(const std::exception& e) {
  // Before the commit the staged files go; once it has begun its journal keeps them and
  // the next start finishes it. The log is written first: Cancel ends the process at once.
  if (session_) session_->Abandon();
  run_log_.Note("error report: " + MessageOf(e));
  run_log_.Save();
  if (auto* app = Application::Instance()) app->ShowException(MessageOf(e));
  LoggedHandOver();
}

// Update.
void TForm1::BCButton1Click(Object* Sender) {
  (void)Sender;
  if (session_) return;  // there is only ever one update
  session_ = std::make_unique<UpdateSession>(".", UpdateSession::Mode::kInstall, SessionServices(), release_);
  session_->Begin();
  run_log_.Note("Update clicked");
  run_log_.Save();
  try {
    StartStep(UpdateFile::kLauncher, &TForm1::LauncherDownloaded);
  } catch (const std::exception& e) {
    UpdateFailed(e);
    return;
  }
  BCButton2->Hide();
  BCButton1->SetEnabled(false);
  PaintBox1->Show();
}

void TForm1::LauncherDownloaded(Object* Sender) {
  try {
    Judge(UpdateFile::kLauncher, Sender);
    StartStep(UpdateFile::kEnglishCatalogue, &TForm1::EnglishCatalogueDownloaded);
  } catch (const std::exception& e) {
    UpdateFailed(e);
  }
}

void TForm1::EnglishCatalogueDownloaded(Object* Sender) {
  try {
    Judge(UpdateFile::kEnglishCatalogue, Sender);
    StartStep(UpdateFile::kDefaultCatalogue, &TForm1::DefaultCatalogueDownloaded);
  } catch (const std::exception& e) {
    UpdateFailed(e);
  }
}

void TForm1::DefaultCatalogueDownloaded(Object* Sender) {
  // All or nothing: the session installs the three files and records the new version only
  // when every one passed; otherwise nothing changes and the update is offered again. The
  // user gets their launcher either way.
  try {
    Judge(UpdateFile::kDefaultCatalogue, Sender);
    session_->Commit(SettingsIni.get(), FormatVersion(LatestVersion));
  } catch (const std::exception& e) {
    UpdateFailed(e);
    return;
  }
  LoggedHandOver();
}

}  // namespace tolvik
