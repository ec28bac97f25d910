/*
 * Checks that the OS random source gives varying 32-bit values, and that ReadInstallationBucket
 * accepts only a whole number from 0 to 99 under a [State] section. Names may be in any letter
 * case, line ends may be LF or CRLF and the value may be quoted; anything else fails, including an
 * empty or missing file.
 */
#include "update/installation_bucket.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/temp_dir.h"

namespace tolvik {
namespace {

// The named source must exist on this build (a token libstdc++ does not know throws).
TEST(InstallationBucket, OsRandomSourceIsAvailable) {
  std::set<std::uint32_t> draws;
  // Eight equal draws would mean a stuck source; for a real 32-bit source that is vanishingly
  // unlikely.
  for (int i = 0; i < 8; ++i) draws.insert(OsRandom32());
  EXPECT_GT(draws.size(), 1u);
}

TEST(InstallationBucket, ReadsOnlyAWholeBucket) {
  struct Case {
    std::string text;
    int bucket;  // -1: no bucket
  } cases[] = {
      {"[State]\r\nBucket=0\r\n", 0},  {"[State]\nBucket=99\n", 99}, {"[state]\r\nbucket=\"7\"\r\n", 7},
      {"[State]\r\nBucket=100\r\n", -1}, {"[State]\r\nBucket=\r\n", -1}, {"[State]\r\nBucket= 5x\r\n", -1},
      {"[Other]\r\nBucket=5\r\n", -1},  {"Bucket=5\r\n", -1},           {"", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::TempDir dir;
    test::WriteAll(dir.File("state"), c.text);
    int bucket = -1;
    // The return value must match whether a bucket is expected, and the bucket itself is compared
    // only on success.
    EXPECT_EQ(ReadInstallationBucket(dir.File("state"), &bucket), c.bucket >= 0);
    if (c.bucket >= 0) EXPECT_EQ(bucket, c.bucket);
  }
  int bucket = -1;
  test::TempDir dir;
  EXPECT_FALSE(ReadInstallationBucket(dir.File("missing"), &bucket));
}

}  // namespace
}  // namespace tolvik
