#include "update/updater_settings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/temp_dir.h"

namespace tolvik {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// The sample shipped in the package: as it stands it changes nothing, and each key,
// once its ";" is removed, is read under the name the updater looks for.
TEST(UpdaterSettings, ShippedSampleNamesEveryKeyAndSetsNone) {
  const std::string sample = ReadAll(TOLVIK_SOURCE_DIR "/app/tolvik-updater.ini");
  ASSERT_FALSE(sample.empty());
  TempDir dir;
  const std::string file = dir.File("tolvik-updater.ini");
  WriteAll(file, sample);
  const UpdaterSettings defaults = LoadUpdaterSettings(dir.File("none.ini"));
  const UpdaterSettings as_shipped = LoadUpdaterSettings(file);
  EXPECT_EQ(as_shipped.server_url, defaults.server_url);
  EXPECT_EQ(as_shipped.publisher, defaults.publisher);
  EXPECT_EQ(as_shipped.trust_anchors, defaults.trust_anchors);

  WriteAll(file, std::regex_replace(sample, std::regex("\n;(ServerURL|Publisher|TrustAnchors)="), "\n$1="));
  const UpdaterSettings uncommented = LoadUpdaterSettings(file);
  EXPECT_EQ(uncommented.server_url, "http://updates.example.net:8080");
  EXPECT_EQ(uncommented.publisher, "Example Games s.r.o.");
  EXPECT_EQ(uncommented.trust_anchors, "/etc/tolvik/trusted-roots.pem");
}

}  // namespace
}  // namespace tolvik
