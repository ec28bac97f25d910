/*
 * Checks how LoadUpdaterSettings reads the override file and how ServerUrls splits its setting,
 * with each file written into a fresh temporary folder. The CheckTimeout cases cover the default,
 * the accepted range and the errors. The shipped sample must change no default as it stands, and
 * must set every key under its expected name once it is uncommented.
 */
#include "update/updater_settings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/temp_dir.h"

namespace tolvik {
namespace {

// Accepted values run from 1 to 3600 seconds, with blanks trimmed. A missing file, a missing key
// or the key under another section keeps the default of 10, while zero, 3601, fractions, negatives
// and an empty value raise EConvertError.
TEST(UpdaterSettings, CheckTimeoutFromTheOverrideFile) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no override file
    int seconds;       // 0: an error is expected
  };
  const std::vector<Case> cases = {
      {"no file: the built-in default", nullptr, 10},
      {"key absent", "[Updater]\nServerURL=http://example.test\n", 10},
      {"set", "[Updater]\nCheckTimeout=3\n", 3},
      {"blanks around the value", "[Updater]\nCheckTimeout =  25 \n", 25},
      {"largest", "[Updater]\nCheckTimeout=3600\n", 3600},
      {"zero", "[Updater]\nCheckTimeout=0\n", 0},
      {"too long", "[Updater]\nCheckTimeout=3601\n", 0},
      {"fraction", "[Updater]\nCheckTimeout=1.5\n", 0},
      {"negative", "[Updater]\nCheckTimeout=-5\n", 0},
      {"empty", "[Updater]\nCheckTimeout=\n", 0},
      {"other section only", "[DEFAULT]\nCheckTimeout=3\n", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.File("tolvik-updater.ini");
    if (c.file) test::WriteAll(path, c.file);
    // Zero can serve as the error marker because zero is itself a rejected value.
    if (c.seconds) {
      EXPECT_EQ(LoadUpdaterSettings(path).check_timeout_s, c.seconds);
    } else {
      try {
        LoadUpdaterSettings(path);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        // The error must name both the key and the file it came from.
        EXPECT_NE(e.Message().find("CheckTimeout"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("tolvik-updater.ini"), std::string::npos) << e.Message();
      }
    }
  }
}

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The sample shipped in the package: as it stands it changes nothing, and each key,
// once its ";" is removed, is read under the name the updater looks for.
TEST(UpdaterSettings, ShippedSampleNamesEveryKeyAndSetsNone) {
  // TOLVIK_SOURCE_DIR is joined to the path by literal concatenation, so the sample is read from
  // the source tree; the ASSERT keeps an unread, empty sample from passing the default comparisons
  // below.
  const std::string sample = ReadAll(TOLVIK_SOURCE_DIR "/app/tolvik-updater.ini");
  ASSERT_FALSE(sample.empty());
  TempDir dir;
  const std::string file = dir.File("tolvik-updater.ini");
  WriteAll(file, sample);
  // none.ini is never written, so this load gives the built-in defaults.
  const UpdaterSettings defaults = LoadUpdaterSettings(dir.File("none.ini"));
  const UpdaterSettings as_shipped = LoadUpdaterSettings(file);
  EXPECT_EQ(as_shipped.server_url, defaults.server_url);
  EXPECT_EQ(as_shipped.publisher, defaults.publisher);
  EXPECT_EQ(as_shipped.trust_anchors, defaults.trust_anchors);
  EXPECT_EQ(as_shipped.time_stamp_anchors, defaults.time_stamp_anchors);
  EXPECT_EQ(as_shipped.tls_trust_anchors, defaults.tls_trust_anchors);
  EXPECT_EQ(as_shipped.check_timeout_s, defaults.check_timeout_s);
  EXPECT_EQ(as_shipped.signed_release, defaults.signed_release);

  // Only a ";" right after a newline and before one of the seven key names with "=" is removed;
  // other commented lines stay comments, and a key on the sample's very first line would not
  // match.
  WriteAll(file, std::regex_replace(sample, std::regex("\n;(ServerURL|Publisher|TrustAnchors|TimeStampAnchors|TlsTrustAnchors|CheckTimeout|SignedRelease)="), "\n$1="));
  const UpdaterSettings uncommented = LoadUpdaterSettings(file);
  EXPECT_EQ(uncommented.server_url, "http://updates.example.net:8080");
  EXPECT_EQ(uncommented.publisher, "Example Games s.r.o.");
  EXPECT_EQ(uncommented.trust_anchors, "/etc/tolvik/trusted-roots.pem");
  EXPECT_EQ(uncommented.time_stamp_anchors, "/etc/tolvik/time-stamp-roots.pem");
  EXPECT_EQ(uncommented.tls_trust_anchors, "/etc/tolvik/tls-roots.pem");
  // The sample's CheckTimeout equals the default of 10, so uncommenting it changes nothing.
  EXPECT_EQ(uncommented.check_timeout_s, 10);
  EXPECT_TRUE(uncommented.signed_release);
}

TEST(UpdaterSettings, ServerUrlLists) {
  using Urls = std::vector<std::string>;
  struct Case {
    std::string setting;
    Urls urls;
  } cases[] = {
      {"", Urls{""}},
      {"   ", Urls{""}},
      {"http://a", Urls{"http://a"}},
      {"http://a/ https://b:8443//", Urls{"http://a", "https://b:8443"}},
      {" \thttp://a  \t http://b ", Urls{"http://a", "http://b"}},
      {"http://a ftp://b http://c", Urls{"http://a", "ftp://b", "http://c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(ServerUrls(c.setting), c.urls);
  }
}

}  // namespace
}  // namespace tolvik
