// A signed release required: the version and every file come from a document the
// publisher signed, the whole program on the headless back-end against a loopback server.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os.h"
#include "program_harness.h"
#include "trust/signature.h"

namespace tolvik::test {
namespace {

using Started = std::vector<std::pair<std::string, std::string>>;

const std::string kIni = "[DEFAULT]\r\nVersion=1.0\r\nLANG=English\r\n";
const std::string kNewLauncher = "SIGNED NEW LAUNCHER";
const std::string kNewEnglish = "new en";
const std::string kNewDefault = "new default";

std::string Sha256(const std::string& bytes) {
  TempDir dir;
  WriteAll(dir.File("f"), bytes);
  return trust::Sha256OfFile(dir.File("f"));
}

struct Release {
  std::string signer = "Tolvik Test Publisher";
  std::string version = "1.6";
  std::string expires = "2027-03-01T00:00:00Z";
  std::string launcher = kNewLauncher;
  std::string english = kNewEnglish;
  std::string fallback = kNewDefault;

  std::string Text() const {
    return "[Release]\r\nVersion=" + version + "\r\nExpires=" + expires + "\r\ntolvik.exe=sha256:" + Sha256(launcher) +
           "\r\ntolvik.en.po=sha256:" + Sha256(english) + "\r\ntolvik.po=sha256:" + Sha256(fallback) + "\r\n";
  }
  std::string Signed() const { return "SIGNED BY " + signer + "\n" + Text(); }
};

// An installation at 1.0 whose server offers the files below, and, as an attacker would,
// "1E300" as its plain version document.
void Install(ProgramRun& run, const std::string& document) {
  run.signed_release = true;
  run.Write("tolvik.ini", kIni);
  run.Write("tolvik.exe", "OLD LAUNCHER");
  run.Write("languages/tolvik.en.po", "old en");
  run.Write("languages/tolvik.po", "old default");
  run.Server().Serve("/app/update.ini", "1E300");
  if (!document.empty()) run.Server().Serve("/app/release.p7", document);
  run.Server().Serve("/app/tolvik.exe", kNewLauncher);
  run.Server().Serve("/app/tolvik.en.po", kNewEnglish);
  run.Server().Serve("/app/tolvik.po", kNewDefault);
}

std::vector<std::string> Targets(ProgramRun& run) {
  std::vector<std::string> t;
  for (const auto& r : run.Server().Requests()) t.push_back(r.target);
  return t;
}

std::vector<std::string> Leftovers(ProgramRun& run) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(run.File(".")))
    if (e.path().filename().string().find(".download") != std::string::npos ||
        e.path().extension() == ".tmp")
      found.push_back(e.path().filename().string());
  return found;
}

TEST(SignedReleaseFlow, MatchingReleaseIsInstalledAndRecorded) {
  ProgramRun run;
  Install(run, Release().Signed());
  run.Start();
  ASSERT_TRUE(run.Form().Visible());
  EXPECT_EQ(run.Form().Label5->Caption(), "1.6");  // the document's version, not "1E300"
  run.ClickUpdate();
  ASSERT_TRUE(run.RunToEnd());
  EXPECT_EQ(Targets(run), (std::vector<std::string>{"/app/release.p7", "/app/tolvik.exe", "/app/tolvik.en.po",
                                                    "/app/tolvik.po"}));
  EXPECT_EQ(run.Read("tolvik.exe"), kNewLauncher);
  EXPECT_EQ(run.Read("languages/tolvik.en.po"), kNewEnglish);
  EXPECT_EQ(run.Read("languages/tolvik.po"), kNewDefault);
  EXPECT_EQ(run.Read("tolvik.ini"), "[DEFAULT]\r\nVersion=1.6\r\nLANG=English\r\n");
  EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
  EXPECT_TRUE(Leftovers(run).empty());
  EXPECT_TRUE(run.Backend().Errors().empty());
}

// A release that cannot be believed is a failed check: the launcher starts at once as it
// is, no window, nothing written, and the plain version document is never asked for.
TEST(SignedReleaseFlow, UnbelievableReleaseStartsTheLauncherAtOnce) {
  Release expired;
  expired.expires = "2026-12-31T23:59:59Z";
  Release foreign;
  foreign.signer = "Someone Else";
  Release huge;
  huge.version = "1E300";
  Release no_date;
  no_date.expires = "";
  struct Case {
    const char* what;
    std::string document;
  } cases[] = {
      {"expired (an old document replayed)", expired.Signed()},
      {"signed by another publisher", foreign.Signed()},
      {"unsigned", huge.Text()},
      {"lacks its expiry", no_date.Signed()},
      {"missing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    Install(run, c.document);
    run.Start();
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_FALSE(run.Form().Visible());
    EXPECT_EQ(Targets(run), (std::vector<std::string>{"/app/release.p7"}));
    EXPECT_EQ(run.Read("tolvik.ini"), kIni);
    EXPECT_EQ(run.Read("tolvik.exe"), "OLD LAUNCHER");
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
    EXPECT_TRUE(run.Backend().Errors().empty());
  }
}

// A file that is not the one the release vouches for is never installed, nor are the
// others (all or nothing), and the version is not recorded, so the update is offered again.
TEST(SignedReleaseFlow, FileNotMatchingTheReleaseIsNotInstalled) {
  Release old_launcher;  // a genuinely signed but older launcher served instead
  old_launcher.launcher = "SIGNED OLDER LAUNCHER";
  Release short_english;  // the served catalogue is one byte short of the vouched one
  short_english.english = kNewEnglish + "!";
  Release other_default;
  other_default.fallback = "rewritten";
  struct Case {
    const char* what;
    Release release;
  } cases[] = {
      {"launcher", old_launcher},
      {"English catalogue", short_english},
      {"default catalogue", other_default},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramRun run;
    Install(run, c.release.Signed());
    run.Write("languages/tolvik.po.download", "left by an earlier run");
    run.Start();
    ASSERT_TRUE(run.Form().Visible());
    run.ClickUpdate();
    ASSERT_TRUE(run.RunToEnd());
    EXPECT_EQ(run.Read("tolvik.exe"), "OLD LAUNCHER");
    EXPECT_EQ(run.Read("languages/tolvik.en.po"), "old en");
    EXPECT_EQ(run.Read("languages/tolvik.po"), "old default");
    EXPECT_EQ(run.Read("tolvik.ini"), kIni);
    EXPECT_EQ(run.started, (Started{{"tolvik.exe", "--lang en"}}));
    EXPECT_TRUE(Leftovers(run).empty()) << Leftovers(run)[0];
  }
}

}  // namespace
}  // namespace tolvik::test
