// The main window TForm1 with all its handlers, and the download worker THTTPDownload.
// Everything here runs on the main thread, except THTTPDownload's body.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/http_fetch.h"
#include "platform/os.h"
#include "trust/signature.h"
#include "ui/animated_gif.h"
#include "ui/toolkit/toolkit.h"
#include "update/ini_file.h"
#include "update/installation_bucket.h"
#include "update/release_document.h"
#include "update/run_log.h"
#include "update/update_session.h"
#include "update/updater_settings.h"

namespace tolvik {

// ---- Program state: main thread only, set once by the start-up check. ----
extern std::unique_ptr<TIniFile> SettingsIni;
extern int32_t Connected;
extern double CurrentVersion;
extern double LatestVersion;
extern std::string LanguageName;

// Back to the values at program start (for runs of the program inside one test process).
void ResetProgramState();

// What the program asks of the outside world, replaceable by tests. Main thread only.
struct Services {
  std::function<bool()> internet_connected = os::InternetConnected;
  std::function<bool(const std::string&, const std::string&)> start_program = os::StartProgram;
  std::function<trust::SignatureCheck(const std::string&, const std::string&, const std::string&, const std::string&)>
      verify = trust::VerifySignedExecutable;
  std::function<trust::SignedDocumentCheck(const std::string&, const std::string&, const std::string&)> verify_document =
      trust::VerifySignedDocument;
  std::function<std::string(const std::string&)> sha256_of_file = trust::Sha256OfFile;
  std::function<bool(const std::string&, const std::string&)> move_into_place = os::MoveIntoPlace;
  // Seconds since 1970 (UTC), for the expiry of a signed release.
  std::function<std::int64_t()> now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  // 32 random bits from the operating system, for the installation's rollout bucket.
  std::function<std::uint32_t()> random = OsRandom32;
  std::function<UpdaterSettings()> load_settings = [] { return LoadUpdaterSettings(); };
  HttpOptions http;
};
Services& ProgramServices();

// File names, relative to the working directory.
inline constexpr const char* kLauncherFile = "tolvik.exe";
inline constexpr const char* kSettingsFile = "tolvik.ini";
inline constexpr const char* kLoadingGifFile = "images/load.gif";

// "--lang en|de|sk|cz" for a language name: exact, case-sensitive match, "cz" otherwise.
std::string LanguageArgument(const std::string& language_name);

// Starts the launcher with the language argument, then asks the application to end.
void HandOver();

// Download worker: one FetchToFile on its own thread; its completion event is delivered
// exactly once on the main thread (the worker's thread waits until the handler returned),
// then the worker releases itself. Create and Start on the main thread only.
class THTTPDownload : public Object {
 public:
  // Not running yet; the body runs only after Start().
  static THTTPDownload* Create(std::string url, std::string file_name);
  // Starts the thread. Throws EThread("Thread creation error: %s") when the OS refuses.
  void Start();

  const std::string URL;
  const std::string FileName;
  TNotifyEvent OnTerminate;  // the completion event; set before Start()
  HttpOptions Http;          // the retrieval's options (its body bound too); set before Start()

  // For the completion handler: the body fetched the URL and stored the file.
  bool Stored() const { return stored_; }
  // For the completion handler: the error that escaped the body, if any.
  std::exception_ptr CapturedError() const { return error_; }
  // For the completion handler: what the exchange came to (status line, size).
  const HttpExchange& Exchange() const { return exchange_; }

  // Workers alive (created and not yet released), for tests that must outlive them.
  static int LiveCount() { return live_.load(); }

 private:
  THTTPDownload(std::string url, std::string file_name);
  ~THTTPDownload() override;
  void Execute();

  bool stored_ = false;
  std::exception_ptr error_;
  HttpExchange exchange_;
  static std::atomic<int> live_;
};

class TForm1 : public Form {
 public:
  TForm1();
  ~TForm1() override;

  GradientButton* BCButton1 = nullptr;
  GradientButton* BCButton2 = nullptr;
  Label* Label1 = nullptr;
  Label* Label3 = nullptr;
  Label* Label4 = nullptr;
  Label* Label5 = nullptr;
  PaintBox* PaintBox1 = nullptr;
  Timer* Timer1 = nullptr;
  std::unique_ptr<TBGRAAnimatedGif> LoadingGif;

  void FormCreate(Object* Sender);
  void BCButton1Click(Object* Sender);
  void BCButton2Click(Object* Sender);
  void IdleTimer1Timer(Object* Sender);
  void PaintBox1Paint(Object* Sender);
  void LauncherDownloaded(Object* Sender);
  void EnglishCatalogueDownloaded(Object* Sender);
  void DefaultCatalogueDownloaded(Object* Sender);

  // Main thread, before the form is added: notes `line` in the run log, which this run
  // then writes even when it only hands over.
  void NoteAtStart(const std::string& line);

  // Main thread, once the event loop has stopped: completes the run log of a run that
  // wrote one and ends without handing over (the window was closed). Never throws.
  void ProgramEnding();

 protected:
  TNotifyEvent FindMethod(std::string_view name) override;

 private:
  void CheckForUpdate();
  // Reads Version and LANG of the launcher's settings file into CurrentVersion and
  // LanguageName, each in its own trap.
  void ReadInstalledVersion();
  // The version document of the first server that answers with one within the check's
  // budget (that server becomes the update's source); empty when none does.
  std::string FetchVersionDocument();
  // Shows the window offering the update to `fetched`, or hands over when it cannot be
  // shown.
  void ShowOffer(const std::string& fetched);
  // The version text of the verified release document, empty when there is none.
  std::string FetchSignedRelease();
  // True when the signed release on offer is rolled out to a share of installations that
  // leaves this one out (noted in the run log).
  bool HeldBackByRollout();
  // Finishes (or discards) the commit of an update that an earlier run did not end.
  void RecoverInterruptedUpdate();
  // Starts the download of `file` for the update session; `handler` is its completion.
  void StartStep(UpdateFile file, void (TForm1::*handler)(Object*));
  // Hands the finished download in `Sender` to the update session.
  void Judge(UpdateFile file, Object* Sender);
  // What the update session needs: this program's verifier, digests, moves, run log.
  UpdateServices SessionServices();
  // An error report during the update: the update is given up as the session leaves it
  // (nothing half-installed), the report is shown, and after OK the launcher starts.
  void UpdateFailed(const std::exception& e);
  const UpdaterSettings& Settings();
  // The program's retrieval options with the roots the settings add for https servers.
  HttpOptions HttpWithSettings();
  // Those options for the start-up check: its whole budget, shared by every server tried,
  // and every exchange noted.
  HttpOptions StartupCheckOptions();
  // The servers of the settings to try, in order; with several, one that is no http or
  // https URL is noted and left out.
  std::vector<std::string> CheckServers();
  // The start-up check's budget is used up: no further server is tried.
  bool CheckBudgetSpent() const;
  // Notes the start of the launcher in the run log and hands over.
  void LoggedHandOver();

  std::unique_ptr<UpdaterSettings> settings_;
  // For support: written only once a run does more than hand over.
  RunLog run_log_;
  bool handed_over_ = false;
  bool log_always_ = false;  // something at start must reach the run log
  // The update started by the Update button; its rules live there, not here.
  std::unique_ptr<UpdateSession> session_;
  // The release the update must match, when the settings require a signed one.
  std::optional<ReleaseDocument> release_;
  // When the start-up check must be over, set by its first retrieval.
  std::optional<std::chrono::steady_clock::time_point> check_deadline_;
  // The server that answered the start-up check; the update's files come from it.
  std::string answered_server_;
};

extern TForm1* Form1;

}  // namespace tolvik
