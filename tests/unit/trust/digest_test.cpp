/*
 * Checks trust::Sha256OfFile against known SHA-256 digests of files written to a temporary folder,
 * and checks that a path with no readable file content, a missing file or a folder, gives an empty
 * string.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/os.h"
#include "support/temp_dir.h"
#include "trust/signature.h"

namespace tolvik {
namespace {

TEST(DigestTest, Sha256OfFile) {
  std::string large;
  // The bytes run 0 to 250 and repeat; 251 is not a power of two, so the pattern shifts against
  // any power-of-two read block.
  for (int i = 0; i < 200000; ++i) large.push_back(static_cast<char>(i % 251));  // several read blocks
  struct Case {
    const char* what;
    std::string bytes;
    const char* sha256;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"200000 bytes", large, "e24bc62381f1224fbbb74688663f8f9743b9680b193edd666835e97b06e730eb"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteAll(dir.File("f"), c.bytes);
    EXPECT_EQ(trust::Sha256OfFile(dir.File("f")), c.sha256);
  }
  EXPECT_EQ(trust::Sha256OfFile(dir.File("missing")), "");
  EXPECT_EQ(trust::Sha256OfFile(dir.Path().string()), "");  // a folder has no content to vouch for
}

}  // namespace
}  // namespace tolvik
