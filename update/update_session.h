// The update as one transaction: what is fetched in which order and to where, the bound
// of each file, the checks a file must pass, and the one commit that installs all of it
// or nothing. The window (ui/start2) drives a session with its download workers and the
// publisher's check tool runs the same session without committing, so the two always
// judge a server alike.
//
// Every file is downloaded beside its target ("<target>.download") and checked there.
// Nothing replaces a target until all three files are staged and checked. The commit
// then writes a journal into the installation (the staged files, their targets, the
// SHA-256 of each, the version to record), moves the launcher first, then the
// catalogues, then records "Version" in tolvik.ini and removes the journal. A start that
// finds a journal finishes that commit before anything else (FinishInterruptedUpdate).
//
// Main thread only (the owner of the program state); nothing here starts a thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/http_fetch.h"
#include "platform/os.h"
#include "trust/signature.h"
#include "update/ini_file.h"
#include "update/release_document.h"

namespace tolvik {

// The files of an update, in the order they are fetched and installed.
enum class UpdateFile { kLauncher = 0, kEnglishCatalogue = 1, kDefaultCatalogue = 2 };
inline constexpr UpdateFile kUpdateFiles[] = {UpdateFile::kLauncher, UpdateFile::kEnglishCatalogue,
                                              UpdateFile::kDefaultCatalogue};

inline constexpr const char* kUpdateJournalFile = "tolvik-updater.journal";
inline constexpr const char* kUpdateSettingsFile = "tolvik.ini";
inline constexpr const char* kUpdateLanguagesFolder = "languages";
// Largest downloads accepted: a server that streams without end must not fill the disk.
inline constexpr uint64_t kLauncherMaxBytes = kMaxFileBody;  // 256 MiB, the verifier's bound
inline constexpr uint64_t kCatalogueMaxBytes = 16ull * 1024 * 1024;

// Where a file comes from and goes to; paths relative to the installation folder.
struct UpdateFilePlan {
  const char* url_path;  // below the server's base URL
  const char* target;    // the installed file
  const char* staged;    // where it is downloaded and checked
  uint64_t max_bytes;
};
const UpdateFilePlan& PlanOf(UpdateFile file);

// What the session needs from outside, replaceable by tests.
struct UpdateServices {
  // The launcher's signature check with the settings' publisher and anchors.
  std::function<trust::SignatureCheck(const std::string& path)> verify_launcher;
  std::string publisher;  // the signer verify_launcher expects, named in the notes
  std::function<std::string(const std::string& path)> sha256 = trust::Sha256OfFile;
  std::function<bool(const std::string& source, const std::string& target)> move = os::MoveIntoPlace;
  // One line for the run log (or the check tool's output).
  std::function<void(const std::string& line)> note = [](const std::string&) {};
};

// What one download came to, as its worker saw it.
struct DownloadResult {
  bool stored = false;     // the body was fetched and stored as the staged file
  std::string error;       // an error that escaped the download (file not creatable...)
  std::string failure;     // why the exchange failed, when it did
};

// The session's judgement of one file.
enum class FileVerdict {
  kPending,          // not downloaded yet
  kStaged,           // downloaded and checked: ready to install
  kNotKept,          // a catalogue of an installation without "languages": not needed
  kNotDownloaded,    // the download failed (network, status, size bound, file error)
  kRefused,          // the launcher's signature was refused
  kNotInRelease,     // not the file the signed release names
};

class UpdateSession {
 public:
  enum class Mode {
    kInstall,  // the updater: the commit installs
    kDryRun,   // the check tool: everything but the commit, in a folder of its own
  };
  enum class Outcome {
    kInstalled,     // all files moved into place and Version recorded
    kNotInstalled,  // nothing replaced, nothing recorded, no staged file left
    kWouldInstall,  // dry run: everything was ready
  };

  // `folder` is the installation ("." for the working directory). With `release`, every
  // file must have the SHA-256 the signed release names.
  UpdateSession(std::string folder, Mode mode, UpdateServices services,
                std::optional<ReleaseDocument> release = std::nullopt);

  // Removes what an earlier run left (staged files, an unusable journal) and notes
  // whether the installation keeps catalogues. Call once, before the first download.
  void Begin();

  // The URL path, the local path to download to (folder included) and the bound.
  std::string UrlPath(UpdateFile file) const { return PlanOf(file).url_path; }
  std::string DownloadPath(UpdateFile file) const;
  uint64_t MaxBytes(UpdateFile file) const { return PlanOf(file).max_bytes; }

  // Judges the finished download of `file`; a staged file that does not pass is removed
  // at once. Notes the verdict. Never throws but bad_alloc.
  FileVerdict Downloaded(UpdateFile file, const DownloadResult& result);
  FileVerdict Verdict(UpdateFile file) const { return verdicts_[static_cast<int>(file)]; }
  // The signature check of the launcher, when it was made.
  const std::optional<trust::SignatureCheck>& LauncherCheck() const { return launcher_check_; }
  // Every file is staged (or not needed): the commit would install.
  bool Ready() const;

  // The one commit. Not ready: removes the staged files and notes why; nothing changes.
  // Dry run: notes what would be installed and removes the staged files. Otherwise checks
  // that every target can be replaced, writes the journal, moves the launcher (a launcher
  // that cannot be replaced ends the commit there: nothing installed), the catalogues,
  // writes `version_text` as "Version" of `settings` and removes the journal.
  // Throws EFCreateError "Unable to create file \"<name>\"" when tolvik.ini cannot be
  // written (checked before anything moves: nothing installed, staged files removed) or
  // when a move or the settings write fails after the launcher was moved: the journal then
  // stays, and the next start finishes the commit.
  Outcome Commit(TIniFile* settings, const std::string& version_text);

  // Removes every staged file, unless the commit has begun (its journal needs them).
  // For an update given up (an error before the commit). Never throws.
  void Abandon();

 private:
  std::string Path(const std::string& relative) const;
  void Note(const std::string& line) const { services_.note(line); }
  std::string Problem() const;

  std::string folder_;
  Mode mode_;
  UpdateServices services_;
  std::optional<ReleaseDocument> release_;
  bool keeps_catalogues_ = true;
  bool commit_begun_ = false;
  FileVerdict verdicts_[3] = {FileVerdict::kPending, FileVerdict::kPending, FileVerdict::kPending};
  std::optional<trust::SignatureCheck> launcher_check_;
};

// What a start found of an earlier update's commit.
enum class Recovery {
  kNone,       // no journal
  kFinished,   // the interrupted commit was finished: the new version is installed
  kDiscarded,  // the journal could not be trusted: staged files removed, installation kept
  kKept,       // the commit cannot be finished now (a file refuses); left for the next start
};

// At start, before anything else: finishes the commit a journal in `folder` describes,
// after checking every staged file against the SHA-256 the journal recorded. A journal
// that is truncated, cannot be parsed, names a file outside the installation (or one the
// updater never stages) or a staged file that no longer matches is discarded with the
// staged files; the installation stays as it is. Without a journal, staged files left by
// an update that never reached its commit are removed. Notes what it did (`services.note`;
// only `sha256`, `move` and `note` are used). Never throws but bad_alloc.
Recovery FinishInterruptedUpdate(const std::string& folder, const UpdateServices& services);

// The journal's text for `entries` (staged, target, sha256) and the version to record;
// and its reading, false with a reason for anything but a complete, well-formed journal.
// Public for tests and the fuzzer. Any thread; never throw but bad_alloc.
struct JournalEntry {
  std::string staged, target, sha256;
};
std::string FormatJournal(const std::vector<JournalEntry>& entries, const std::string& version_text);
bool ParseJournal(const std::string& text, std::vector<JournalEntry>* entries, std::string* version_text,
                  std::string* reason);

}  // namespace tolvik
