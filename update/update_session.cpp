/*
 * Takes one update from judging its downloads through the commit, and finishes an interrupted
 * commit at the next start. UpdateSession keeps one verdict per file in enum order. Begin clears
 * leftovers, Downloaded judges each staged file (release digest first, then the launcher's
 * signature), and Commit installs only once Ready holds. Commit writes the staged names, targets
 * and digests into a journal before the first move and removes it after Version is written, so
 * FinishInterruptedUpdate can redo the moves still pending. Both paths share kPlans: a journal
 * line is accepted only when it names a pair from it, in its order.
 */
#include "update/update_session.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/exception.h"
#include "base/write_steps.h"
#include "files/atomic_file.h"
#include "update/run_log.h"
#include "update/version_text.h"

namespace tolvik {

namespace {

namespace fs = std::filesystem;

constexpr const char* kJournalHead = "tolvik-updater journal 1";
// A journal names three files and a version: anything much larger is not one of ours.
constexpr size_t kJournalLimit = 4096;

// PlanOf indexes this by the UpdateFile value, so the rows must stay in enum order. The launcher
// row being first is what makes it the first journal entry and the first move.
const UpdateFilePlan kPlans[] = {
    {"/app/tolvik.exe", "tolvik.exe", "tolvik.exe.download", kLauncherMaxBytes},
    {"/app/tolvik.en.po", "languages/tolvik.en.po", "languages/tolvik.en.po.download", kCatalogueMaxBytes},
    {"/app/tolvik.po", "languages/tolvik.po", "languages/tolvik.po.download", kCatalogueMaxBytes},
};

std::string Join(const std::string& folder, const std::string& relative) {
  // Join("C:/Tolvik", "tolvik.exe") gives "C:/Tolvik/tolvik.exe". With "." or an empty folder the
  // relative name is returned unchanged.
  return folder.empty() || folder == "." ? relative : folder + "/" + relative;
}

// Built from a u8string so std::filesystem takes the bytes as UTF-8 rather than in the narrow
// system encoding.
fs::path PathOf(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

bool Exists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow links: a link counts as existing even when it points nowhere,
  // and it is never taken for its target.
  return fs::exists(fs::symlink_status(PathOf(path), ec));
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  // A link to a regular file is not a regular file here, so checks made with this never act
  // through a link.
  return fs::is_regular_file(fs::symlink_status(PathOf(path), ec));
}

void Remove(const std::string& path) {
  // The step is recorded before the removal. A removal error, including a file already gone, is
  // ignored.
  os::WriteStep("remove", path);
  std::error_code ec;
  fs::remove(PathOf(path), ec);
}

// Removes the staged files of every update file; true when there was one.
bool RemoveStagedFiles(const std::string& folder) {
  bool found = false;
  for (const UpdateFilePlan& plan : kPlans) {
    const std::string staged = Join(folder, plan.staged);
    if (!Exists(staged)) continue;  // a plain start pays a look, never a write
    found = true;
    Remove(staged);
  }
  return found;
}

bool IsHexDigest(const std::string& s) {
  if (s.size() != 64) return false;
  // std::isxdigit also accepts A-F, so upper case is refused separately; digests are compared as
  // text against lower-case hex.
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) return false;
  return true;
}

// A name that leaves the installation folder: absolute, a drive, a backslash or "..".
bool LeavesFolder(const std::string& name) {
  // Any colon is refused, not only a drive letter's, so "C:x" fails just as "/x" or a name with a
  // backslash does.
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos || name.find(':') != std::string::npos)
    return true;
  // Iterating the path yields its parts, so "languages/../../x" is refused at its first "..",
  // while "a..b" passes.
  for (const auto& part : fs::path(name))
    if (part == "..") return true;
  return false;
}

std::string ReleaseDigest(const ReleaseDocument& release, UpdateFile file) {
  switch (file) {
    case UpdateFile::kLauncher:
      return release.launcher_sha256;
    case UpdateFile::kEnglishCatalogue:
      return release.english_sha256;
    case UpdateFile::kDefaultCatalogue:
      return release.default_sha256;
  }
  return {};
}

std::string CreateError(const std::string& name) { return FormatMessage("Unable to create file \"%s\"", name); }

}  // namespace

// No range check: `file` must be one of the three enum values.
const UpdateFilePlan& PlanOf(UpdateFile file) { return kPlans[static_cast<int>(file)]; }

// ---- Journal text ----------------------------------------------------------------------

std::string FormatJournal(const std::vector<JournalEntry>& entries, const std::string& version_text) {
  // For the launcher and one catalogue the text is: the head line, then "move tolvik.exe.download
  // tolvik.exe <64 hex>", then "move languages/tolvik.en.po.download languages/tolvik.en.po <64
  // hex>", then "version 1.6" and "end". ParseJournal reads back only names and versions without
  // blanks or line breaks.
  std::string text = std::string(kJournalHead) + "\n";
  for (const JournalEntry& e : entries) text += "move " + e.staged + " " + e.target + " " + e.sha256 + "\n";
  text += "version " + version_text + "\nend\n";
  return text;
}

bool ParseJournal(const std::string& text, std::vector<JournalEntry>* entries, std::string* version_text,
                  std::string* reason) {
  // Outputs are cleared first, so a false return never leaves an earlier journal's entries behind.
  entries->clear();
  version_text->clear();
  // Written whole and moved into place; a journal without its last line was cut short.
  if (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0 ||
      (text.size() > 4 && text[text.size() - 5] != '\n')) {
    *reason = "the journal is truncated";
    return false;
  }
  // Lines split at '\n', words at single blanks: the journal is only ever written so.
  auto split = [](const std::string& s, char at) {
    std::vector<std::string> parts;
    size_t begin = 0;
    // Each separator ends a part, so "move a  b c" (two blanks) yields five words with an empty
    // one and fails the word count.
    for (size_t end; (end = s.find(at, begin)) != std::string::npos; begin = end + 1)
      parts.push_back(s.substr(begin, end - begin));
    parts.push_back(s.substr(begin));
    return parts;
  };
  // Dropping the last five bytes removes "\nend\n": "head\nmove ...\nversion 1.6\nend\n" gives the
  // lines head, move and version. A text that is just "end\n" is refused by the size test that
  // follows.
  std::vector<std::string> lines = split(text.substr(0, text.size() - 5), '\n');
  if (text.size() == 4 || lines.front() != kJournalHead) {
    *reason = "the journal cannot be read (unknown first line)";
    return false;
  }
  bool have_version = false;
  // The version line must follow every move line: once have_version is set, any further line, a
  // second version included, is refused.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::vector<std::string> words = split(line, ' ');
    // split always yields at least one part, so words[0] exists even for an empty line, which then
    // matches neither form.
    if (words[0] == "move" && !have_version && words.size() == 4 && !words[1].empty() && !words[2].empty() &&
        IsHexDigest(words[3])) {
      entries->push_back({words[1], words[2], words[3]});
    } else if (words[0] == "version" && !have_version && words.size() == 2 && !words[1].empty()) {
      *version_text = words[1];
      have_version = true;
    } else {
      *reason = "the journal cannot be read (bad line \"" + line + "\")";
      return false;
    }
  }
  if (!have_version || entries->empty()) {
    *reason = "the journal cannot be read (no files or no version)";
    return false;
  }
  return true;
}

// ---- The session ---------------------------------------------------------------------

UpdateSession::UpdateSession(std::string folder, Mode mode, UpdateServices services,
                             std::optional<ReleaseDocument> release)
    : folder_(std::move(folder)), mode_(mode), services_(std::move(services)), release_(std::move(release)) {}

std::string UpdateSession::Path(const std::string& relative) const { return Join(folder_, relative); }

std::string UpdateSession::DownloadPath(UpdateFile file) const { return Path(PlanOf(file).staged); }

void UpdateSession::Begin() {
  // A download left over by an earlier run must never be taken for this one's, and a
  // journal kept from an earlier start names files this update replaces.
  RemoveStagedFiles(folder_);
  Remove(Path(kUpdateJournalFile));
  std::error_code ec;
  // Decided once per session. Downloaded marks catalogues kNotKept when the folder is missing, and
  // Ready accepts that verdict in place of kStaged.
  keeps_catalogues_ = fs::is_directory(PathOf(Path(kUpdateLanguagesFolder)), ec);
  // Every verdict goes back to pending, so Ready stays false until each file has been judged anew.
  for (FileVerdict& v : verdicts_) v = FileVerdict::kPending;
  launcher_check_.reset();
}

FileVerdict UpdateSession::Downloaded(UpdateFile file, const DownloadResult& result) {
  const UpdateFilePlan& plan = PlanOf(file);
  const bool launcher = file == UpdateFile::kLauncher;
  const std::string staged = DownloadPath(file);
  const std::string target = plan.target;
  FileVerdict verdict;
  // Checked before the download result: a catalogue of an installation without "languages" is
  // kNotKept even when its download failed, and its staged file is removed below.
  if (!launcher && !keeps_catalogues_) {
    // An installation without the folder keeps no catalogues: none is needed.
    verdict = FileVerdict::kNotKept;
    Note("not stored as " + target + " (no folder \"languages\")");
  } else if (!result.stored) {
    verdict = FileVerdict::kNotDownloaded;
    const std::string why = !result.error.empty() ? result.error
                            : !result.failure.empty() ? result.failure
                                                      : std::string("not downloaded");
    Note(launcher ? "launcher not downloaded: " + why : "not stored as " + target + ": " + why);
  } else if (release_ && services_.sha256(staged) != ReleaseDigest(*release_, file)) {
    verdict = FileVerdict::kNotInRelease;
    Note((launcher ? std::string("launcher refused") : "not stored as " + target) +
         ": not the file the signed release names");
  } else if (launcher) {
    launcher_check_ = services_.verify_launcher(staged);
    const std::string signer =
        "signer " + RunLog::Quoted(launcher_check_->signer) + ", expected " + RunLog::Quoted(services_.publisher);
    if (launcher_check_->accepted) {
      verdict = FileVerdict::kStaged;
      Note("launcher accepted (" + signer + ")");
    } else {
      verdict = FileVerdict::kRefused;
      Note("launcher refused (" + signer + "): " + launcher_check_->reason);
    }
  } else {
    verdict = FileVerdict::kStaged;
    Note("downloaded beside " + target);
  }
  // Only a kStaged file stays on disk. Every other verdict removes the staged file (a missing one
  // included), so Commit and recovery never meet an unjudged download.
  if (verdict != FileVerdict::kStaged) Remove(staged);
  verdicts_[static_cast<int>(file)] = verdict;
  return verdict;
}

bool UpdateSession::Ready() const {
  // A pending file fails too, so Ready is false until all three have been judged.
  for (FileVerdict v : verdicts_)
    if (v != FileVerdict::kStaged && v != FileVerdict::kNotKept) return false;
  return true;
}

std::string UpdateSession::Problem() const {
  // Reports the first file, in kUpdateFiles order, that is not ready. An empty string means Ready
  // holds.
  for (UpdateFile file : kUpdateFiles) {
    const std::string name = PlanOf(file).target;
    switch (Verdict(file)) {
      case FileVerdict::kPending:
        return name + " not downloaded yet";
      case FileVerdict::kNotDownloaded:
        return file == UpdateFile::kLauncher ? "launcher not installed: not downloaded" : name + " not downloaded";
      case FileVerdict::kRefused:
        return "launcher not installed: refused";
      case FileVerdict::kNotInRelease:
        return name + " is not the file the signed release names";
      case FileVerdict::kStaged:
      case FileVerdict::kNotKept:
        break;
    }
  }
  return {};
}

void UpdateSession::Abandon() {
  // Once the journal is written, its staged files are the only copy of what is left to move;
  // FinishInterruptedUpdate needs them.
  if (commit_begun_) return;
  RemoveStagedFiles(folder_);
}

UpdateSession::Outcome UpdateSession::Commit(TIniFile* settings, const std::string& version_text) {
  if (!Ready()) {
    Abandon();
    Note("nothing installed, Version not recorded (" + Problem() + "): the update will be offered again");
    return Outcome::kNotInstalled;
  }
  if (mode_ == Mode::kDryRun) {
    Abandon();
    Note("every file passed: an update would be installed completely");
    return Outcome::kWouldInstall;
  }
  std::vector<JournalEntry> entries;
  // Only staged files are journaled, so a kNotKept catalogue is left out. Ready demands a staged
  // launcher, so entries[0] is always the launcher.
  for (UpdateFile file : kUpdateFiles) {
    if (Verdict(file) != FileVerdict::kStaged) continue;
    const UpdateFilePlan& plan = PlanOf(file);
    // The digest is taken now, from the staged file itself, so recovery can tell whether that file
    // changed. An empty digest means it could not be read.
    entries.push_back({plan.staged, plan.target, services_.sha256(DownloadPath(file))});
  }
  // Everything that can be known to fail is found before the first move.
  std::string refusal;
  // Every entry is checked; when several fail, the note names the last one found.
  for (const JournalEntry& e : entries) {
    if (e.sha256.empty()) refusal = e.staged + " cannot be read back";
    else if (e.target != PlanOf(UpdateFile::kLauncher).target && Exists(Path(e.target)) && !IsRegularFile(Path(e.target)))
      refusal = e.target + " is not a file";
  }
  if (!refusal.empty()) {
    Abandon();
    Note("nothing installed, Version not recorded (" + refusal + "): the update will be offered again");
    return Outcome::kNotInstalled;
  }
  // Tested before the journal exists, so this failure leaves nothing for the next start to finish,
  // and the staged files go with Abandon.
  if (settings && !settings->CanWrite()) {
    Abandon();
    Note(std::string("nothing installed, Version not recorded (") + kUpdateSettingsFile +
         " cannot be written): the update will be offered again");
    throw EFCreateError(CreateError(settings->FileName()));
  }
  try {
    WriteFileAtomically(Path(kUpdateJournalFile), FormatJournal(entries, version_text));
  } catch (const std::exception& e) {
    Abandon();
    Note("nothing installed, Version not recorded (the journal cannot be written: " + MessageOf(e) +
         "): the update will be offered again");
    return Outcome::kNotInstalled;
  }
  // Set only after the journal is in place: from here on, Abandon keeps the staged files the
  // journal names.
  commit_begun_ = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const JournalEntry& e = entries[i];
    if (services_.move(Path(e.staged), Path(e.target))) {
      Note(e.target + " replaced");
      continue;
    }
    if (i == 0) {
      // The launcher goes first: when it refuses (Windows will not replace a running
      // program) nothing has changed yet and the commit is called off whole.
      Remove(Path(kUpdateJournalFile));
      // Cleared so the Abandon below removes the staged files. The journal is already gone, so the
      // next start finds nothing to finish.
      commit_begun_ = false;
      Abandon();
      Note("nothing installed, Version not recorded (" + e.target +
           " cannot be replaced, in use?): the update will be offered again");
      return Outcome::kNotInstalled;
    }
    // A later move that fails leaves the journal and its staged files in place, because
    // commit_begun_ stays set. FinishInterruptedUpdate then moves what is left and writes Version.
    Note("update interrupted: " + e.target + " cannot be replaced; the next start finishes it");
    throw EFCreateError(CreateError(e.target));
  }
  // A null `settings` skips the write; the journal is removed all the same.
  if (settings) {
    try {
      settings->WriteValue("DEFAULT", "Version", version_text);
    } catch (const std::exception& e) {
      Note("update interrupted: Version cannot be recorded (" + MessageOf(e) + "); the next start finishes it");
      throw;
    }
  }
  // The journal goes last, after Version is written. A start that finds it redoes only the moves
  // whose staged file remains, then writes Version again.
  Remove(Path(kUpdateJournalFile));
  commit_begun_ = false;
  Note("Version=" + version_text + " recorded in " + kUpdateSettingsFile);
  return Outcome::kInstalled;
}

// ---- At start --------------------------------------------------------------------------

namespace {

// Removes the journal as well as the staged files, so the same journal is never read twice; the
// installed files are left as they are.
Recovery Discard(const std::string& folder, const UpdateServices& services, const std::string& reason) {
  RemoveStagedFiles(folder);
  Remove(Join(folder, kUpdateJournalFile));
  services.note("unfinished update discarded (" + reason + "): staged files removed, installation kept as it is");
  return Recovery::kDiscarded;
}

// Touches nothing: the journal and the staged files stay, so the next start tries again.
Recovery Keep(const UpdateServices& services, const std::string& reason) {
  services.note("unfinished update cannot be finished now (" + reason + "): left for the next start");
  return Recovery::kKept;
}

// The update file a journal line names, or a reason why the line is not acceptable.
const UpdateFilePlan* Known(const JournalEntry& e, std::string* reason) {
  for (const UpdateFilePlan& plan : kPlans)
    if (e.staged == plan.staged && e.target == plan.target) return &plan;
  // Names the staged path when it leaves the folder, else the target. A pair inside the folder
  // that is not in kPlans gets the second reason, showing both names.
  const std::string& bad = LeavesFolder(e.staged) ? e.staged : e.target;
  *reason = LeavesFolder(e.staged) || LeavesFolder(e.target) ? "it names a file outside the installation: " + bad
                                                              : "it names a file the updater does not install: " +
                                                                    e.staged + " -> " + e.target;
  return nullptr;
}

}  // namespace

Recovery FinishInterruptedUpdate(const std::string& folder, const UpdateServices& services) {
  const std::string journal = Join(folder, kUpdateJournalFile);
  if (!Exists(journal)) {
    // An update that ended before its commit leaves only staged files: they go.
    if (RemoveStagedFiles(folder)) services.note("staged files of an update that was not committed removed");
    return Recovery::kNone;
  }
  // A directory or a link in the journal's place is discarded rather than read.
  if (!IsRegularFile(journal)) return Discard(folder, services, "the journal is not a regular file");
  std::string text;
  {
    std::ifstream in(PathOf(journal), std::ios::binary);
    // Reads at most kJournalLimit + 1 bytes: one byte past the limit is enough to tell an oversize
    // file, without reading the rest.
    text.resize(kJournalLimit + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount gives how much was read. A stream that did not open reads nothing, and the empty text
    // is refused by ParseJournal as truncated.
    text.resize(static_cast<size_t>(in.gcount()));
  }
  if (text.size() > kJournalLimit) return Discard(folder, services, "the journal is too large");
  std::vector<JournalEntry> entries;
  std::string version_text, reason;
  if (!ParseJournal(text, &entries, &version_text, &reason)) return Discard(folder, services, reason);
  // Only the launcher first, then the catalogues, each at most once, as a commit writes them.
  size_t next_plan = 0;
  for (const JournalEntry& e : entries) {
    const UpdateFilePlan* plan = Known(e, &reason);
    if (!plan) return Discard(folder, services, reason);
    // The pointer difference gives the row in kPlans, which equals the UpdateFile value.
    const size_t index = static_cast<size_t>(plan - kPlans);
    // The first entry must be row 0 and each later row must exceed the one before: rows 0,2 pass,
    // while 1,2 or 0,0 or 2,1 are refused.
    if (index < next_plan || (next_plan == 0 && index != 0))
      return Discard(folder, services, "the journal names its files out of order");
    next_plan = index + 1;
  }
  try {
    // Called for its check only; Version is written with the text exactly as the journal gives it.
    ParseVersion(version_text);
  } catch (const std::exception&) {
    return Discard(folder, services, "the journal names no valid version");
  }
  // Every staged file is checked before the first move: either all of the commit is
  // finished or none of what is left of it.
  std::vector<const JournalEntry*> to_move;
  // A staged file still present must hash to the journal's digest. One already gone means its move
  // happened, so its target must hold that digest instead. Example: launcher moved, catalogue not;
  // tolvik.exe.download is missing and tolvik.exe matches, while the catalogue's staged file
  // matches and is queued.
  for (const JournalEntry& e : entries) {
    const std::string staged = Join(folder, e.staged);
    if (IsRegularFile(staged)) {
      const std::string digest = services.sha256(staged);
      // An unreadable staged file is no proof of a bad journal, so the update is left for a later
      // start rather than discarded.
      if (digest.empty()) return Keep(services, e.staged + " cannot be read");
      if (digest != e.sha256) return Discard(folder, services, e.staged + " no longer matches the journal");
      to_move.push_back(&e);
    } else if (services.sha256(Join(folder, e.target)) != e.sha256) {
      return Discard(folder, services, e.staged + " is missing and " + e.target + " is not the file the journal names");
    }
  }
  // Moves start only after every entry passed. A move that fails keeps the journal, and the next
  // start redoes only what is still staged.
  for (const JournalEntry* e : to_move) {
    if (!services.move(Join(folder, e->staged), Join(folder, e->target)))
      return Keep(services, e->target + " cannot be replaced");
    services.note(e->target + " replaced");
  }
  try {
    // A TIniFile of its own is opened here, since at start no settings object is handed in.
    TIniFile(Join(folder, kUpdateSettingsFile)).WriteValue("DEFAULT", "Version", version_text);
  } catch (const std::exception& e) {
    return Keep(services, "Version cannot be recorded: " + MessageOf(e));
  }
  // Removed only after Version is written, as in Commit.
  Remove(journal);
  services.note("unfinished update finished: Version=" + version_text + " recorded in " + kUpdateSettingsFile);
  return Recovery::kFinished;
}

}  // namespace tolvik
