// The update session's commit and the journal a start finds: files on disk in a temporary
// installation, the real digests and moves (one move refusing where a case says so).
#include "update/update_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/exception.h"
#include "support/temp_dir.h"
#include "trust/signature.h"

namespace tolvik::test {
namespace {

namespace fs = std::filesystem;

// The four arrays are parallel by index: kStaged[i] is where kTargets[i] waits as ".download", and
// kOld[i] and kNew[i] are its contents before and after. The cases also expect kUpdateFiles[i] to
// stage at kStaged[i], since a refused po leaves "+languages/tolvik.po.download" behind.
const char* const kTargets[] = {"tolvik.exe", "languages/tolvik.en.po", "languages/tolvik.po"};
const char* const kStaged[] = {"tolvik.exe.download", "languages/tolvik.en.po.download",
                               "languages/tolvik.po.download"};
const std::string kOld[] = {"old exe", "old en", "old po"};
const std::string kNew[] = {"new exe", "new en", "new po"};
// The CRLF line endings matter: State reports "1.6" only when it finds the exact line
// "Version=1.6\r\n", and "1" for anything else.
const std::string kOldIni = "[DEFAULT]\r\nVersion=1\r\nLANG=English\r\n";

// Digest of the given bytes, taken from a file in its own temporary folder with
// trust::Sha256OfFile, for the move lines of the journals built by hand below.
std::string Sha(const std::string& bytes) {
  TempDir d;
  WriteAll(d.File("f"), bytes);
  return trust::Sha256OfFile(d.File("f"));
}

// A temporary installation holding the three old targets and a tolvik.ini at Version=1; notes
// gathers every line the session reports through the note service.
struct Installation {
  TempDir dir;
  std::vector<std::string> notes;
  Installation() {
    fs::create_directory(dir.Path() / "languages");
    for (int i = 0; i < 3; ++i) WriteAll(File(kTargets[i]), kOld[i]);
    WriteAll(File("tolvik.ini"), kOldIni);
  }
  std::string File(const std::string& name) const { return dir.File(name); }
  std::string Folder() const { return dir.Path().string(); }
  UpdateServices Services(const std::string& refuse = "") {
    UpdateServices s;
    // Accepts a launcher only when its bytes begin with "new", so kNew[0] "new exe" passes and
    // "evil" is refused; the signer is always "P".
    s.verify_launcher = [](const std::string& path) {
      trust::SignatureCheck c;
      c.accepted = ReadAll(path).rfind("new", 0) == 0;
      c.signer = "P";
      return c;
    };
    // The session names its files "<folder>/<relative name>".
    s.move = [refuse](const std::string& from, const std::string& to) {
      // The && short-circuits, so a refused move never calls MoveIntoPlace and the staged file
      // stays where it is; an empty refuse lets every move through.
      return (refuse.empty() || !to.ends_with("/" + refuse)) && os::MoveIntoPlace(from, to);
    };
    // Captures this, so these services must not be used once this Installation is gone.
    s.note = [this](const std::string& line) { notes.push_back(line); };
    return s;
  }
  // "old"/"new"/"other" for each target, then Version, then leftovers.
  std::string State() const {
    // Yields strings such as "new new old 1 +languages/tolvik.po.download +journal"; any target
    // whose bytes are neither its old nor its new contents reads "other".
    std::string s;
    for (int i = 0; i < 3; ++i) {
      const std::string b = ReadAll(File(kTargets[i]));
      s += b == kOld[i] ? "old " : b == kNew[i] ? "new " : "other ";
    }
    const std::string ini = ReadAll(File("tolvik.ini"));
    s += ini.find("Version=1.6\r\n") != std::string::npos ? "1.6" : "1";
    for (const char* staged : kStaged)
      if (fs::exists(File(staged))) s += std::string(" +") + staged;
    if (fs::exists(File(kUpdateJournalFile))) s += " +journal";
    return s;
  }
  std::string AllNotes() const {
    std::string all;
    for (const auto& n : notes) all += n + "\n";
    return all;
  }
};

// Stages the three new files through a session, as the form does with its workers.
void StageAll(UpdateSession& session) {
  // Begin comes first. Each file is then written to the session's download path and reported as
  // stored, and every one, the launcher included, must come back kStaged.
  session.Begin();
  for (int i = 0; i < 3; ++i) {
    WriteAll(session.DownloadPath(kUpdateFiles[i]), kNew[i]);
    DownloadResult r;
    r.stored = true;
    EXPECT_EQ(session.Downloaded(kUpdateFiles[i], r), FileVerdict::kStaged);
  }
}

TEST(UpdateSession, CommitInstallsAllOrNothing) {
  struct Case {
    const char* name;
    std::string refuse;  // the move onto this target fails
    bool ini_is_folder;
    const char* state;   // after the commit
    const char* thrown;  // the error raised, empty for none
    const char* note;
  };
  // Only the last case fails after a move, so only it leaves the journal and a staged file. The
  // refused launcher fails without raising an error, and the folder-ini case throws while every
  // target is still old.
  const Case cases[] = {
      {"complete", "", false, "new new new 1.6", "", "Version=1.6 recorded in tolvik.ini"},
      {"launcher refuses (running on Windows)", "tolvik.exe", false, "old old old 1", "",
       "nothing installed, Version not recorded (tolvik.exe cannot be replaced, in use?)"},
      {"tolvik.ini cannot be written", "", true, "old old old 1", "Unable to create file",
       "(tolvik.ini cannot be written)"},
      // Found only after the launcher moved: the journal stays for the next start.
      {"a catalogue refuses mid-commit", "languages/tolvik.po", false,
       "new new old 1 +languages/tolvik.po.download +journal", "Unable to create file \"languages/tolvik.po\"",
       "the next start finishes it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    if (c.ini_is_folder) {
      // A folder in tolvik.ini's place makes writing the settings fail; State reads that name as a
      // file, so this case checks the three targets directly instead.
      fs::remove(inst.File("tolvik.ini"));
      fs::create_directory(inst.File("tolvik.ini"));
    }
    // Only the commit gets the refusal; the recovery below uses services that refuse nothing, so
    // the move refused here succeeds there.
    UpdateSession session(inst.Folder(), UpdateSession::Mode::kInstall, inst.Services(c.refuse));
    StageAll(session);
    TIniFile settings(inst.File("tolvik.ini"));
    std::string thrown;
    try {
      session.Commit(&settings, "1.6");
    } catch (const Exception& e) {
      thrown = e.what();
    }
    session.Abandon();  // as the form does after an error: a begun commit keeps its files
    // Compared as a prefix, so the last case's message may go on after the quoted name.
    EXPECT_EQ(thrown.substr(0, std::string(c.thrown).size()), c.thrown);
    if (!c.ini_is_folder) EXPECT_EQ(inst.State(), c.state);
    if (c.ini_is_folder)
      for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadAll(inst.File(kTargets[i])), kOld[i]);
    // A substring search over all notes joined by newlines; on failure every note is printed.
    EXPECT_NE(inst.AllNotes().find(c.note), std::string::npos) << inst.AllNotes();
    // The next start finishes what the journal names, or finds nothing to do.
    const Recovery r = FinishInterruptedUpdate(inst.Folder(), inst.Services());
    // Only an expected state that names the journal, the last case, expects a finished recovery
    // ending as a complete install with no leftovers; every other case must find nothing to do.
    if (std::string(c.state).find("journal") != std::string::npos) {
      EXPECT_EQ(r, Recovery::kFinished);
      EXPECT_EQ(inst.State(), "new new new 1.6");
    } else {
      EXPECT_EQ(r, Recovery::kNone);
    }
  }
}

TEST(UpdateSession, DryRunCommitsNothing) {
  Installation inst;
  UpdateSession session(inst.Folder(), UpdateSession::Mode::kDryRun, inst.Services());
  StageAll(session);
  TIniFile settings(inst.File("tolvik.ini"));
  // The expected state has no "+" entries: a dry run reports kWouldInstall yet leaves no staged
  // file or journal under the installation's names, and keeps Version=1.
  EXPECT_EQ(session.Commit(&settings, "1.6"), UpdateSession::Outcome::kWouldInstall);
  EXPECT_EQ(inst.State(), "old old old 1");
}

// One bad file keeps all three from installing, whether the catalogue exceeded its bound
// (kNotDownloaded) or the launcher's content fails verify_launcher (kRefused); Commit then answers
// kNotInstalled.
TEST(UpdateSession, ACatalogueOverItsBoundOrRefusedLauncherStagesNothing) {
  struct Case {
    const char* name;
    int failing;  // which file fails
    DownloadResult result;
    std::string bytes;
    FileVerdict verdict;
  };
  DownloadResult too_big;
  too_big.failure = "body above the bound";
  DownloadResult stored;
  stored.stored = true;
  const Case cases[] = {
      {"catalogue past its bound", 2, too_big, "", FileVerdict::kNotDownloaded},
      {"launcher refused", 0, stored, "evil", FileVerdict::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    UpdateSession session(inst.Folder(), UpdateSession::Mode::kInstall, inst.Services());
    session.Begin();
    for (int i = 0; i < 3; ++i) {
      DownloadResult r;
      r.stored = true;
      // Every file is written first; a result that is not stored then deletes its file, as a
      // download that gave up on its body would.
      WriteAll(session.DownloadPath(kUpdateFiles[i]), i == c.failing ? c.bytes : kNew[i]);
      if (i == c.failing) {
        r = c.result;
        if (!r.stored) fs::remove(session.DownloadPath(kUpdateFiles[i]));
      }
      // The return value is ignored here; the failing file's verdict is read back through Verdict
      // below.
      session.Downloaded(kUpdateFiles[i], r);
    }
    EXPECT_EQ(session.Verdict(kUpdateFiles[c.failing]), c.verdict);
    // 16 MiB, that is 16777216 bytes, for the default catalogue.
    EXPECT_EQ(session.MaxBytes(UpdateFile::kDefaultCatalogue), 16u * 1024 * 1024);
    TIniFile settings(inst.File("tolvik.ini"));
    EXPECT_EQ(session.Commit(&settings, "1.6"), UpdateSession::Outcome::kNotInstalled);
    EXPECT_EQ(inst.State(), "old old old 1");
  }
}

TEST(UpdateSession, JournalFoundAtStart) {
  // A journal is the head line, one "move <staged> <target> <sha256>" line per file, "version <v>"
  // and "end"; without the final "end" it counts as truncated.
  const std::string head = "tolvik-updater journal 1\n";
  const std::string exe = "move tolvik.exe.download tolvik.exe " + Sha(kNew[0]) + "\n";
  const std::string en = "move languages/tolvik.en.po.download languages/tolvik.en.po " + Sha(kNew[1]) + "\n";
  const std::string po = "move languages/tolvik.po.download languages/tolvik.po " + Sha(kNew[2]) + "\n";
  const std::string tail = "version 1.6\nend\n";
  struct Case {
    const char* name;
    std::string journal;
    bool launcher_already_moved;  // the kill came after the first move
    Recovery recovery;
    const char* state;
    const char* note;
  };
  // Every discarded case expects "old old old 1" with no "+" entries, so discarding also removes
  // the staged files and the journal.
  const Case cases[] = {
      {"whole, nothing moved yet", head + exe + en + po + tail, false, Recovery::kFinished, "new new new 1.6",
       "unfinished update finished"},
      {"whole, launcher moved", head + exe + en + po + tail, true, Recovery::kFinished, "new new new 1.6",
       "unfinished update finished"},
      {"truncated", head + exe + en + po + "version 1.6\n", false, Recovery::kDiscarded, "old old old 1",
       "the journal is truncated"},
      {"cut inside a line", head + exe + "move languages/tolvik.en.po.down", false, Recovery::kDiscarded,
       "old old old 1", "the journal is truncated"},
      {"unparsable", "garbage\nend\n", false, Recovery::kDiscarded, "old old old 1", "cannot be read"},
      {"names a file outside the installation",
       head + "move ../tolvik.exe.download tolvik.exe " + Sha(kNew[0]) + "\n" + tail, false, Recovery::kDiscarded,
       "old old old 1", "outside the installation: ../tolvik.exe.download"},
      {"names a file it never stages", head + "move tolvik.ini.download tolvik.ini " + Sha(kNew[0]) + "\n" + tail,
       false, Recovery::kDiscarded, "old old old 1", "does not install"},
      {"staged file no longer matches",
       head + "move tolvik.exe.download tolvik.exe " + Sha("something else") + "\n" + en + po + tail, false,
       Recovery::kDiscarded, "old old old 1", "tolvik.exe.download no longer matches the journal"},
      {"bad version", head + exe + en + po + "version x\nend\n", false, Recovery::kDiscarded, "old old old 1",
       "no valid version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    for (int i = 0; i < 3; ++i) WriteAll(inst.File(kStaged[i]), kNew[i]);
    // Simulates a kill after the first move: the staged launcher is gone and its target already
    // holds the new bytes, yet recovery must still finish.
    if (c.launcher_already_moved) fs::rename(inst.File(kStaged[0]), inst.File(kTargets[0]));
    WriteAll(inst.File(kUpdateJournalFile), c.journal);
    EXPECT_EQ(FinishInterruptedUpdate(inst.Folder(), inst.Services()), c.recovery);
    EXPECT_EQ(inst.State(), c.state);
    EXPECT_NE(inst.AllNotes().find(c.note), std::string::npos) << inst.AllNotes();
  }
}

// Without a journal, the staged launcher is deleted while an unrelated "mine.download" survives
// and the targets stay old.
TEST(UpdateSession, StartWithoutJournalRemovesOnlyStagedFiles) {
  Installation inst;
  WriteAll(inst.File("tolvik.exe.download"), "left by a killed run");
  WriteAll(inst.File("languages/mine.download"), "not ours");
  EXPECT_EQ(FinishInterruptedUpdate(inst.Folder(), inst.Services()), Recovery::kNone);
  EXPECT_FALSE(fs::exists(inst.File("tolvik.exe.download")));
  EXPECT_TRUE(fs::exists(inst.File("languages/mine.download")));
  EXPECT_EQ(inst.State(), "old old old 1");
}

}  // namespace
}  // namespace tolvik::test
