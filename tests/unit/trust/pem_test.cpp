/*
 * Tests ParsePemCertificates on a table of texts and ReadPemCertificates on files. Each case lists
 * the DER certificates it expects, and an empty list means the text must be refused with a
 * non-empty error. A refusal covers the whole text, so a good block before a broken one still
 * counts as refused. Blocks of other kinds are passed over, but a text that holds only such blocks
 * is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "trust/pem.h"

namespace tolvik::trust {
namespace {

// Wraps a base64 body in BEGIN and END lines of the given kind, each line ending in a newline; an
// empty body leaves a blank line between them.
std::string Block(const std::string& kind, const std::string& body) {
  return "-----BEGIN " + kind + "-----\n" + body + "\n-----END " + kind + "-----\n";
}

TEST(PemTest, Table) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<Der> certificates;  // empty: refused
  } cases[] = {
      {"one", Block("CERTIFICATE", "AQID"), {{1, 2, 3}}},
      {"two, CRLF, text around", "comment\r\n" + Block("CERTIFICATE", "AQID") + "\r\n" + Block("CERTIFICATE", "/w=="),
       {{1, 2, 3}, {255}}},
      {"lines broken", Block("CERTIFICATE", "AQ\nID\r\nBA=="), {{1, 2, 3, 4}}},
      {"a key passed over", Block("PRIVATE KEY", "AAAA") + Block("CERTIFICATE", "AQI="), {{1, 2}}},
      {"no end line", Block("CERTIFICATE", "AQID") + "-----BEGIN CERTIFICATE-----\nAQID\n", {}},
      {"broken base64 after a good one", Block("CERTIFICATE", "AQID") + Block("CERTIFICATE", "AQ!D"), {}},
      {"padding inside", Block("CERTIFICATE", "AQ==AQID"), {}},
      {"one character too many", Block("CERTIFICATE", "AQIDB"), {}},
      {"empty block", Block("CERTIFICATE", ""), {}},
      {"no certificate", Block("PUBLIC KEY", "AQID"), {}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Der> got;
    std::string error;
    const bool ok = ParsePemCertificates(c.text, &got, &error);
    EXPECT_EQ(ok, !c.certificates.empty()) << error;
    // The list is compared only on success, so whatever a refusal leaves in got is not tested.
    if (ok) EXPECT_EQ(got, c.certificates);
    if (!ok) EXPECT_FALSE(error.empty());
  }
}

TEST(PemTest, File) {
  test::TempDir dir;
  test::WriteAll(dir.File("anchors.pem"), Block("CERTIFICATE", "AQID"));
  std::vector<Der> got;
  std::string error;
  EXPECT_TRUE(ReadPemCertificates(dir.File("anchors.pem"), &got, &error)) << error;
  EXPECT_EQ(got, (std::vector<Der>{{1, 2, 3}}));
  EXPECT_FALSE(ReadPemCertificates(dir.File("missing.pem"), &got, &error));
  EXPECT_EQ(error, "cannot be read");
  EXPECT_FALSE(ReadPemCertificates(dir.Path().string(), &got, &error));  // a folder
}

}  // namespace
}  // namespace tolvik::trust
