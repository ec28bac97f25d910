/*
 * Tests TIniFile, which reads a whole INI file into a model when it is constructed and answers
 * ReadValue from that model. WriteValue changes the model and then rewrites the entire file in a
 * normalised form with CRLF line ends. The fixture gives each test a fresh temporary folder, plus
 * helpers that write and read raw bytes and list the folder, so tests can check exact bytes and
 * that no extra file is left behind. Failures raise EFOpenError or EFCreateError, whose message
 * names the file exactly as the caller gave it.
 */
#include "update/ini_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/temp_dir.h"

namespace tolvik {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Escapes CR, LF, control bytes and bytes of 127 or above as visible text, so mismatches in
// written files print readably. Reading through unsigned char keeps high bytes at 128 and above
// rather than negative.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out;
}

// A fresh, empty folder for each test, removed afterwards.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random_device draws make the folder name, so runs going on at the same time do not share
    // a folder.
    dir_ = fs::temp_directory_path() / ("tolvik-ini-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // Give back write permission a test may have taken, so the folder can be removed.
    for (const auto& e : fs::recursive_directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    // The error codes keep TearDown from throwing when something cannot be removed.
    fs::remove_all(dir_, ec);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode keeps every byte, CRs included. A failed ASSERT here returns only from this
  // helper, so the calling test goes on.
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }

  // Returns nullopt when the file cannot be opened, which keeps a missing file distinct from an
  // empty one.
  static std::optional<std::string> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Tests compare this listing with exact vectors to show that a write leaves no temporary or
  // extra file behind.
  std::vector<std::string> Listing() const { return test::FileNames(dir_); }

  fs::path dir_;
};

TEST_F(IniFileTest, ReadsValuesByTheLineRules) {
  struct Case {
    const char* name;
    std::string file;
    std::string section;
    std::string key;
    std::string expected;  // "<default>" when nothing is found
  };
  // Rules these cases pin down. A line ends at CR, LF or CRLF. Only ASCII letters match regardless
  // of case. Blanks and bytes below 32 are trimmed at the ends of names and values, while inner
  // ones stay. One matching pair of quotes is removed. The first entry of the first matching
  // section wins, and later sections with the same name are ignored. Empty names and names
  // starting with ; never match. A header must be the whole trimmed line, and its name is not
  // trimmed. A byte-order mark is skipped once, only before the first text.
  const Case cases[] = {
      {"plain", "[DEFAULT]\r\nVersion=1.5\r\nLANG=English\r\n", "DEFAULT", "LANG", "English"},
      {"letters without case", "[default]\r\nversion=1.5\r\n", "DEFAULT", "Version", "1.5"},
      {"blanks around =", "[DEFAULT]\r\n  Version \t=  1.5 \r\n", "DEFAULT", "Version", "1.5"},
      {"blanks around header", " \t[DEFAULT]  \r\nVersion=1.5", "DEFAULT", "Version", "1.5"},
      {"lone LF", "[DEFAULT]\nVersion=1.5\n", "DEFAULT", "Version", "1.5"},
      {"lone CR", "[DEFAULT]\rVersion=1.5\rLANG=x", "DEFAULT", "Version", "1.5"},
      {"no final line end", "[DEFAULT]\r\nVersion=1.5", "DEFAULT", "Version", "1.5"},
      {"control bytes trimmed", "[DEFAULT]\r\n\x01Version=1.5\x1f\0"s, "DEFAULT", "Version", "1.5"},
      {"inner tab kept", "[DEFAULT]\r\nLANG=a\tb", "DEFAULT", "LANG", "a\tb"},
      {"value holds =", "[S]\r\nurl=a=b=c", "S", "url", "a=b=c"},
      {"empty value is found", "[DEFAULT]\r\nVersion=\r\n", "DEFAULT", "Version", ""},
      {"double quotes", "[DEFAULT]\r\nVersion=\"1.5\"", "DEFAULT", "Version", "1.5"},
      {"apostrophes", "[DEFAULT]\r\nVersion='1.5'", "DEFAULT", "Version", "1.5"},
      {"quotes only once", "[DEFAULT]\r\nVersion=\"\"1.5\"\"", "DEFAULT", "Version", "\"1.5\""},
      {"mixed quotes kept", "[DEFAULT]\r\nVersion=\"1.5'", "DEFAULT", "Version", "\"1.5'"},
      {"lone quote kept", "[DEFAULT]\r\nVersion=\"", "DEFAULT", "Version", "\""},
      {"empty quotes", "[DEFAULT]\r\nVersion=''", "DEFAULT", "Version", ""},
      {"quotes inside blanks", "[DEFAULT]\r\nVersion=  \" 1.5 \"  ", "DEFAULT", "Version", " 1.5 "},
      {"first entry only", "[DEFAULT]\r\nVersion=1\r\nVERSION=2", "DEFAULT", "Version", "1"},
      {"first section only", "[DEFAULT]\r\nLANG=x\r\n[Default]\r\nVersion=2", "DEFAULT", "Version", "<default>"},
      {"other section not consulted", "[A]\r\nVersion=1\r\n[DEFAULT]\r\n", "DEFAULT", "Version", "<default>"},
      {"comment item skipped", "[DEFAULT]\r\n;Version=1\r\nVersion=2", "DEFAULT", "Version", "2"},
      {"header name not trimmed", "[ DEFAULT ]\r\nVersion=1.5", "DEFAULT", "Version", "<default>"},
      {"header name with blanks", "[ DEFAULT ]\r\nVersion=1.5", " default ", "Version", "1.5"},
      {"header with comment is no header", "[DEFAULT] ;main\r\nVersion=1.5", "DEFAULT", "Version", "<default>"},
      {"entry before any header", "Version=1.5\r\n[DEFAULT]\r\n", "DEFAULT", "Version", "<default>"},
      {"line without =", "[DEFAULT]\r\nVersion\r\n", "DEFAULT", "Version", "<default>"},
      {"empty section name", "[]\r\nk=v", "", "k", "<default>"},
      {"empty key name", "[S]\r\n=v", "S", "", "<default>"},
      {"section name with ;", "[;S]\r\nk=v", ";S", "k", "<default>"},
      {"key name with ;", "[S]\r\n;k=v", "S", ";k", "<default>"},
      {"only ASCII letters fold", "[S]\r\n\xC4=1", "S", "\xE4", "<default>"},
      {"other bytes exact", "[S]\r\n\xC4=1", "S", "\xC4", "1"},
      {"byte-order mark skipped", "\xEF\xBB\xBF[DEFAULT]\r\nVersion=1.5\r\n", "DEFAULT", "Version", "1.5"},
      {"byte-order mark then comment", "\xEF\xBB\xBF;c\r\n[DEFAULT]\r\nVersion=1.5\r\n", "DEFAULT", "Version", "1.5"},
      {"byte-order mark alone on its line", "\xEF\xBB\xBF\r\n[DEFAULT]\r\nVersion=1.5", "DEFAULT", "Version", "1.5"},
      {"byte-order mark after blank lines", "\r\n \t\n\xEF\xBB\xBF [DEFAULT]\nVersion=1.5", "DEFAULT", "Version", "1.5"},
      {"byte-order mark only once", "\xEF\xBB\xBF\xEF\xBB\xBF[DEFAULT]\nVersion=1.5", "DEFAULT", "Version", "<default>"},
      {"byte-order mark later is text", "[A]\n\xEF\xBB\xBF[DEFAULT]\nVersion=1.5", "DEFAULT", "Version", "<default>"},
      {"empty file", "", "DEFAULT", "Version", "<default>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("tolvik.ini");
    WriteBytes(path, c.file);
    // A new object per case reads the file again; the same path is overwritten for each case.
    const TIniFile ini(path);
    EXPECT_EQ(ini.ReadValue(c.section, c.key, "<default>"), c.expected);
  }
}

// A missing file reads as empty without throwing. The first write creates exactly the header and
// the entry.
TEST_F(IniFileTest, MissingFileIsEmptyAndFirstWriteCreatesTwoLines) {
  const std::string path = PathOf("tolvik.ini");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadValue("DEFAULT", "Version", ""), "");
  EXPECT_EQ(ini.ReadValue("DEFAULT", "LANG", "dflt"), "dflt");
  ini.WriteValue("DEFAULT", "Version", "1.6");
  EXPECT_EQ(ReadBytes(path), "[DEFAULT]\r\nVersion=1.6\r\n");
  EXPECT_EQ(ini.ReadValue("DEFAULT", "Version", ""), "1.6");
  EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.ini"});
}

// A folder at the path reads as empty, and the write throws while leaving the folder and its
// contents alone.
TEST_F(IniFileTest, FolderOfThatNameReadsAsEmptyAndCannotBeWritten) {
  const std::string path = PathOf("tolvik.ini");
  fs::create_directory(path);
  WriteBytes(PathOf("tolvik.ini/inside"), "keep");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadValue("DEFAULT", "Version", "dflt"), "dflt");
  try {
    ini.WriteValue("DEFAULT", "Version", "1.6");
    ADD_FAILURE() << "a folder was replaced by a file";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Unable to create file \"" + path + "\"");
  }
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(ReadBytes(PathOf("tolvik.ini/inside")), "keep");
  EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.ini"});
  // The model holds the new value even though the file could not be written.
  EXPECT_EQ(ini.ReadValue("DEFAULT", "Version", ""), "1.6");
}

TEST_F(IniFileTest, WriteRewritesTheWholeFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file yet
    std::string section, key, value;
    std::string after;
  };
  // The rewrite normalises the file. Every line ends in CRLF, blank lines are dropped, blanks
  // around = are dropped, and a blank line goes before each section that follows another section.
  // Loose lines before the first header stay as trimmed text. A line without = inside a section
  // comes back as an entry with an empty name, as in =loose text. The first match is changed, else
  // the entry is added at the end of its section, else a new section is added at the end. Empty
  // names add nothing.
  const Case cases[] = {
      {"new file", std::nullopt, "DEFAULT", "Version", "1.6", "[DEFAULT]\r\nVersion=1.6\r\n"},
      {"blanks around = dropped", "[DEFAULT]\n Version = 1.5 \n", "DEFAULT", "Version", "1.6",
       "[DEFAULT]\r\nVersion=1.6\r\n"},
      {"everything else kept",
       ";head\n\n[Other]\n a = 1 \n\n\n;note\n[default]\nLANG=English\n\nversion=1.0\nloose text\nurl=a=b\n[Last]\nk=\"v\"",
       "DEFAULT", "Version", "1.6",
       ";head\r\n[Other]\r\na=1\r\n;note\r\n\r\n[default]\r\nLANG=English\r\nversion=1.6\r\n=loose text\r\n"
       "url=a=b\r\n\r\n[Last]\r\nk=\"v\"\r\n"},
      {"only the first of two sections", "[DEFAULT]\nLANG=x\n[DEFAULT]\nVersion=1\n", "DEFAULT", "Version", "2",
       "[DEFAULT]\r\nLANG=x\r\nVersion=2\r\n\r\n[DEFAULT]\r\nVersion=1\r\n"},
      {"only the first of two entries", "[DEFAULT]\nVersion=1\nVersion=2\n", "DEFAULT", "Version", "3",
       "[DEFAULT]\r\nVersion=3\r\nVersion=2\r\n"},
      {"new section at the end", "[A]\nk=v\n", "DEFAULT", "Version", "1.6",
       "[A]\r\nk=v\r\n\r\n[DEFAULT]\r\nVersion=1.6\r\n"},
      {"new entry at the end of its section", "[DEFAULT]\nLANG=x\n;c\n[B]\n", "DEFAULT", "Version", "1.6",
       "[DEFAULT]\r\nLANG=x\r\n;c\r\nVersion=1.6\r\n\r\n[B]\r\n"},
      {"value written unchanged", "[DEFAULT]\n", "DEFAULT", "Version", "\"1.6\"", "[DEFAULT]\r\nVersion=\"1.6\"\r\n"},
      {"empty section name: rewrite only", "[A]\n\n  k = v\n", "", "k", "x", "[A]\r\nk=v\r\n"},
      {"empty key name: rewrite only", "[A]\n\n  k = v\n", "A", "", "x", "[A]\r\nk=v\r\n"},
      {"key with ; is never found", "[S]\n;k=old\n", "S", ";k", "v", "[S]\r\n;k=old\r\n;k=v\r\n"},
      {"byte-order mark kept", "\xEF\xBB\xBF[DEFAULT]\r\nVersion=1.5\r\n", "DEFAULT", "Version", "1.6",
       "\xEF\xBB\xBF[DEFAULT]\r\nVersion=1.6\r\n"},
      {"byte-order mark after a blank line moves to the start", "\r\n\xEF\xBB\xBF[DEFAULT]\nVersion=1.5\n", "DEFAULT",
       "Version", "1.6", "\xEF\xBB\xBF[DEFAULT]\r\nVersion=1.6\r\n"},
      {"second byte-order mark stays text", "\xEF\xBB\xBF\xEF\xBB\xBF[A]\n", "A", "k", "v",
       "\xEF\xBB\xBF\xEF\xBB\xBF[A]\r\n[A]\r\nk=v\r\n"},
      {"lines before the first header kept in place", " ; a \ngarbage line\n\n;b\n[DEFAULT]\nVersion=1\n", "DEFAULT",
       "Version", "1.6", "; a\r\ngarbage line\r\n;b\r\n[DEFAULT]\r\nVersion=1.6\r\n"},
      {"header with comment stays a loose line", "[DEFAULT] ;x\nVersion=1\n", "DEFAULT", "Version", "1.6",
       "[DEFAULT] ;x\r\nVersion=1\r\n[DEFAULT]\r\nVersion=1.6\r\n"},
      {"empty file stays empty", "", "", "", "", ""},
  };
  // A byte-order mark found before the first text is written at the very start, even when blank
  // lines came before it. A second mark stays ordinary text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("tolvik.ini");
    std::error_code ec;
    // Removes the previous case's file so that a case with no before-text starts without a file.
    fs::remove(path, ec);
    if (c.before) WriteBytes(path, *c.before);
    TIniFile ini(path);
    ini.WriteValue(c.section, c.key, c.value);
    const auto written = ReadBytes(path);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(Printable(*written), Printable(c.after));
    EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.ini"});

    // The object and a fresh reading of the file agree, and writing again changes nothing.
    const TIniFile reopened(path);
    EXPECT_EQ(reopened.ReadValue(c.section, c.key, "<none>"), ini.ReadValue(c.section, c.key, "<none>"));
    // Empty names only rewrite the file, so the normalised text must come out unchanged.
    ini.WriteValue("", "", "");
    EXPECT_EQ(ReadBytes(path), written);
  }
}

TEST_F(IniFileTest, ModelIsReadBackFromTheWrittenText) {
  struct Case {
    std::string value;
    std::string file_line;
    std::string read_back;
  };
  // The value is written verbatim after Version=. The model then holds what reading that text
  // gives: blanks and one pair of quotes come off, and a CRLF inside the value ends the line, so
  // Version reads back as 1.8.
  const Case cases[] = {
      {"1.6", "Version=1.6", "1.6"},
      {" 1.7 ", "Version= 1.7 ", "1.7"},
      {"'q'", "Version='q'", "q"},
      {"", "Version=", ""},
      {"1.8\r\nInjected=yes", "Version=1.8\r\nInjected=yes", "1.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.value));
    const std::string path = PathOf("tolvik.ini");
    WriteBytes(path, "[DEFAULT]\r\nLANG=Deutsch\r\n");
    TIniFile ini(path);
    ini.WriteValue("DEFAULT", "Version", c.value);
    EXPECT_EQ(ReadBytes(path), "[DEFAULT]\r\nLANG=Deutsch\r\n" + c.file_line + "\r\n");
    EXPECT_EQ(ini.ReadValue("DEFAULT", "Version", "<none>"), c.read_back);
    EXPECT_EQ(ini.ReadValue("DEFAULT", "LANG", "<none>"), "Deutsch");
  }
  // A line break in the value became an entry of its own, in the object as in the file.
  const TIniFile reopened(PathOf("tolvik.ini"));
  EXPECT_EQ(reopened.ReadValue("DEFAULT", "Injected", "<none>"), "yes");
}

TEST_F(IniFileTest, ObjectKeepsItsModelWhileTheFileChanges) {
  const std::string path = PathOf("tolvik.ini");
  WriteBytes(path, "[DEFAULT]\r\nVersion=1.5\r\nLANG=English\r\n");
  TIniFile ini(path);
  // The file is replaced after construction, yet reads still come from the model built at
  // construction.
  WriteBytes(path, "[DEFAULT]\r\nVersion=9\r\nExtra=1\r\n");
  EXPECT_EQ(ini.ReadValue("DEFAULT", "Version", ""), "1.5");
  ini.WriteValue("DEFAULT", "Version", "1.6");
  // The write replaces what another program put there with the object's model.
  EXPECT_EQ(ReadBytes(path), "[DEFAULT]\r\nVersion=1.6\r\nLANG=English\r\n");
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileByteForByte) {
  // Cases that fail for every user, root included: a folder that does not exist, and a
  // name that leaves no room in the folder for the temporary file beside it.
  struct Case {
    const char* name;
    std::string file_name;
  };
  const Case cases[] = {
      {"folder missing", PathOf("missing/tolvik.ini")},
      {"no room for the temporary name", PathOf(std::string(240, 'n') + ".ini")},
  };
  // Mixed line ends and blank runs in the old bytes would show any rewrite.
  const std::string old_bytes = "; keep\r\n[DEFAULT]\nVersion = 1.5 \n\n\n[X]\r\nk=v";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool existed = false;
    {
      // The probe both tests whether the path can be created and, when it can, creates the file.
      std::ofstream probe(c.file_name, std::ios::binary);
      existed = probe.good();
    }
    if (existed) WriteBytes(c.file_name, old_bytes);
    // The listing is taken after the probe, so a failed write must add no file, temporary ones
    // included.
    const auto before_listing = Listing();
    TIniFile ini(c.file_name);
    try {
      ini.WriteValue("DEFAULT", "Version", "1.6");
      ADD_FAILURE() << "the write succeeded";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(), "Unable to create file \"" + c.file_name + "\"");
    }
    if (existed) {
      EXPECT_EQ(ReadBytes(c.file_name), old_bytes);
    }
    EXPECT_EQ(Listing(), before_listing);
    std::error_code ec;
    fs::remove(c.file_name, ec);
  }
}

TEST_F(IniFileTest, ReadOnlyFileIsNotReplaced) {
  const std::string path = PathOf("tolvik.ini");
  const std::string old_bytes = "[DEFAULT]\nVersion=1.5\n";
  WriteBytes(path, old_bytes);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Skips when the file can still be opened for writing despite the removed permissions. The
  // folder stays writable, so the write must refuse rather than replace the file by creating a new
  // one beside it.
  if (std::ofstream(path, std::ios::in | std::ios::out | std::ios::binary)) {
    GTEST_SKIP() << "this user may write read-only files";
  }
  TIniFile ini(path);
  EXPECT_THROW(ini.WriteValue("DEFAULT", "Version", "1.6"), EFCreateError);
  EXPECT_EQ(ReadBytes(path), old_bytes);
  EXPECT_EQ(Listing(), std::vector<std::string>{"tolvik.ini"});
}

TEST_F(IniFileTest, ReadOnlyFolderIsNotWritten) {
  const std::string path = PathOf("sub/tolvik.ini");
  fs::create_directory(PathOf("sub"));
  const std::string old_bytes = "[DEFAULT]\r\nVersion=1.5\r\n";
  WriteBytes(path, old_bytes);
  fs::permissions(PathOf("sub"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Skips when a new file can still be created in the folder despite its removed permissions.
  if (std::ofstream(PathOf("sub/probe"))) GTEST_SKIP() << "this user may write into read-only folders";
  TIniFile ini(path);
  EXPECT_THROW(ini.WriteValue("DEFAULT", "Version", "1.6"), EFCreateError);
  EXPECT_EQ(ReadBytes(path), old_bytes);
}

TEST_F(IniFileTest, UnreadableFileFailsToOpen) {
  struct Case {
    const char* name;
    // A case that cannot be set up here is reported on standard output and passed over, so the
    // other case still runs.
    bool (*make)(const std::string& path);  // false: cannot be set up here
  };
  const Case cases[] = {
      {"symbolic link loop",
       [](const std::string& path) {
         std::error_code ec;
         // A link that points to itself, so opening it cannot reach a file.
         fs::create_symlink(path, path, ec);
         return !ec && fs::is_symlink(fs::symlink_status(path, ec));
       }},
      {"no read permission",
       [](const std::string& path) {
         std::ofstream(path) << "[DEFAULT]\nVersion=1\n";
         std::error_code ec;
         fs::permissions(path, fs::perms::none, ec);
         // Also confirms that reading really fails for this user.
         return !ec && !std::ifstream(path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("tolvik.ini");
    std::error_code ec;
    fs::remove(path, ec);
    if (!c.make(path)) {
      std::cout << "skipped: " << c.name << " cannot be set up here\n";
      continue;
    }
    try {
      TIniFile ini(path);
      ADD_FAILURE() << "the file was opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), "Unable to open file \"" + path + "\"");
    }
    fs::remove(path, ec);
  }
}

TEST_F(IniFileTest, FileNameIsReportedAsGiven) {
  // The message names the file exactly as the caller did, relative names included.
  const fs::path saved = fs::current_path();
  // Changes into the test folder so the relative name resolves there. The old directory is
  // restored before the check. If the write does not throw, the message stays empty and the check
  // fails.
  fs::current_path(dir_);
  fs::create_directory("tolvik.ini");
  std::string message;
  try {
    TIniFile ini("tolvik.ini");
    ini.WriteValue("DEFAULT", "Version", "1.6");
  } catch (const EFCreateError& e) {
    message = e.Message();
  }
  fs::current_path(saved);
  EXPECT_EQ(message, "Unable to create file \"tolvik.ini\"");
}

}  // namespace
}  // namespace tolvik
