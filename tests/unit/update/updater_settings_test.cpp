#include "update/updater_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"
#include "support/temp_dir.h"

namespace tolvik {
namespace {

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
    if (c.seconds) {
      EXPECT_EQ(LoadUpdaterSettings(path).check_timeout_s, c.seconds);
    } else {
      try {
        LoadUpdaterSettings(path);
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_NE(e.Message().find("CheckTimeout"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("tolvik-updater.ini"), std::string::npos) << e.Message();
      }
    }
  }
}

}  // namespace
}  // namespace tolvik
