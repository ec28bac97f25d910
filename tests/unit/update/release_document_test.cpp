/*
 * Tests ParseReleaseDocument, which reads a [Release] section into a ReleaseDocument or fails with
 * a reason, and ParseUtcTime, which turns a strict UTC timestamp into seconds since the epoch.
 * Valid input comes from Document, varied one field at a time, so each rejection shows its exact
 * reason text. Expiry is compared with a now value the caller passes in, which lets cases sit on
 * either side of it.
 */
#include "update/release_document.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvik {
namespace {

const std::string kA(64, 'a');
const std::string kB = std::string(63, 'b') + "B";  // upper case is read as lower
const std::string kC(64, '0');
constexpr std::int64_t kExpires = 1803859200;  // 2027-03-01T00:00:00Z

// Builds a valid document with CRLF line ends and all five required keys. The parameters replace
// the version, the expiry or the launcher digest, and an empty argument leaves the key with no
// value, which is read as the key being absent.
std::string Document(const std::string& version = "1.6", const std::string& expires = "2027-03-01T00:00:00Z",
                     const std::string& exe = "sha256:" + kA) {
  return "[Release]\r\nVersion=" + version + "\r\nExpires=" + expires + "\r\ntolvik.exe=" + exe +
         "\r\ntolvik.en.po=sha256:" + kB + "\r\ntolvik.po=sha256:" + kC + "\r\n";
}

TEST(ReleaseDocumentTest, ReadsEveryField) {
  ReleaseDocument doc;
  std::string reason;
  // One second before the expiry is still accepted; the first rejection case passes now equal to
  // the expiry, so a document is valid only while now is earlier than Expires.
  ASSERT_TRUE(ParseReleaseDocument(Document(), kExpires - 1, &doc, &reason)) << reason;
  EXPECT_EQ(doc.version_text, "1.6");
  EXPECT_DOUBLE_EQ(doc.version, 1.6);
  EXPECT_EQ(doc.expires, kExpires);
  EXPECT_EQ(doc.launcher_sha256, kA);
  // kB's final upper-case letter comes back lower-cased, so digests are stored in lower case.
  EXPECT_EQ(doc.english_sha256, std::string(64, 'b'));
  EXPECT_EQ(doc.default_sha256, kC);

  // The settings-file syntax throughout: names in any letter case, LF line ends, quotes.
  ASSERT_TRUE(ParseReleaseDocument("[release]\nversion=\"2\"\nEXPIRES=2027-03-01T00:00:00Z\nTolvik.exe=sha256:" + kC +
                                       "\ntolvik.EN.po=sha256:" + kC + "\ntolvik.po=sha256:" + kA + "\n",
                                   0, &doc, &reason))
      << reason;
  // The quoted version is stored without its quotes.
  EXPECT_EQ(doc.version_text, "2");
  EXPECT_EQ(doc.launcher_sha256, kC);
  EXPECT_EQ(doc.default_sha256, kA);
}

// Each case must fail with exactly the reason shown. A Version under any section other than
// [Release] counts as absent, and Expires needs a full date and time ending in Z, with no offset
// and a real calendar day. A digest needs the sha256: prefix followed by exactly 64 hex digits.
TEST(ReleaseDocumentTest, RejectsWhatWasNotVouchedFor) {
  struct Case {
    std::string text;
    std::int64_t now;
    std::string reason;
  } cases[] = {
      {Document(), kExpires, "expired on 2027-03-01T00:00:00Z"},
      {Document(), kExpires + 86400 * 365, "expired on 2027-03-01T00:00:00Z"},
      {Document(""), 0, "no Version"},
      {Document("1E300x"), 0, "bad Version: \"1E300x\" is an invalid float"},
      {Document("1.6", ""), 0, "no Expires"},
      {Document("1.6", "2027-03-01"), 0, "bad Expires \"2027-03-01\""},
      {Document("1.6", "2027-02-29T00:00:00Z"), 0, "bad Expires \"2027-02-29T00:00:00Z\""},
      {Document("1.6", "2027-03-01T00:00:00+01:00"), 0, "bad Expires \"2027-03-01T00:00:00+01:00\""},
      {Document("1.6", "2027-03-01T00:00:00Z", ""), 0, "no tolvik.exe"},
      {Document("1.6", "2027-03-01T00:00:00Z", kA), 0, "bad digest for tolvik.exe"},
      {Document("1.6", "2027-03-01T00:00:00Z", "sha1:" + kA), 0, "bad digest for tolvik.exe"},
      {Document("1.6", "2027-03-01T00:00:00Z", "sha256:" + kA.substr(1)), 0, "bad digest for tolvik.exe"},
      {Document("1.6", "2027-03-01T00:00:00Z", "sha256:" + kA.substr(1) + "g"), 0, "bad digest for tolvik.exe"},
      {"[Update]\r\nVersion=1.6\r\n", 0, "no Version"},
      {"", 0, "no Version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ReleaseDocument doc;
    std::string reason;
    EXPECT_FALSE(ParseReleaseDocument(c.text, c.now, &doc, &reason));
    EXPECT_EQ(reason, c.reason);
  }
  // The catalogue fields are required like the launcher's.
  for (const char* key : {"tolvik.en.po", "tolvik.po"}) {
    std::string text = Document();
    const size_t at = text.find(std::string(key) + "=");
    // Erases the key's whole line: the length runs from the key through the end of its CRLF, hence
    // the + 2.
    text.erase(at, text.find("\r\n", at) + 2 - at);
    ReleaseDocument doc;
    std::string reason;
    EXPECT_FALSE(ParseReleaseDocument(text, 0, &doc, &reason));
    EXPECT_EQ(reason, std::string("no ") + key);
  }
}

// A missing Rollout means 100, and a present one must be bare digits from 1 to 100. A second
// Rollout line fails even when its letter case differs from the first.
TEST(ReleaseDocumentTest, Rollout) {
  struct Case {
    std::string lines;  // appended to a valid document
    bool accepted;
    int rollout;
    std::string reason;
  } cases[] = {
      {"", true, 100, ""},
      {"Rollout=1\r\n", true, 1, ""},
      {"rollout=25\r\n", true, 25, ""},
      {"Rollout=100\r\n", true, 100, ""},
      {"Rollout=0\r\n", false, 0, "bad Rollout \"0\": a whole percentage from 1 to 100"},
      {"Rollout=101\r\n", false, 0, "bad Rollout \"101\": a whole percentage from 1 to 100"},
      {"Rollout=1000\r\n", false, 0, "bad Rollout \"1000\": a whole percentage from 1 to 100"},
      {"Rollout=25%\r\n", false, 0, "bad Rollout \"25%\": a whole percentage from 1 to 100"},
      {"Rollout=-5\r\n", false, 0, "bad Rollout \"-5\": a whole percentage from 1 to 100"},
      {"Rollout=2.5\r\n", false, 0, "bad Rollout \"2.5\": a whole percentage from 1 to 100"},
      {"Rollout=\r\n", false, 0, "bad Rollout \"\": a whole percentage from 1 to 100"},
      {"Rollout=5\r\nRollout=5\r\n", false, 0, "Rollout given more than once"},
      {"Rollout=5\r\nROLLOUT=100\r\n", false, 0, "Rollout given more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    ReleaseDocument doc;
    std::string reason;
    // A now of 0 keeps every case well before the expiry, so only the appended lines decide the
    // outcome.
    EXPECT_EQ(ParseReleaseDocument(Document() + c.lines, 0, &doc, &reason), c.accepted);
    if (c.accepted) EXPECT_EQ(doc.rollout, c.rollout);
    else EXPECT_EQ(reason, c.reason);
  }
}

// Only digits in date-T-time form with an upper-case Z are taken, with no sign or leading space,
// and each field out of range fails, a 60th second included. The leap-day cases follow the century
// rule: a year divisible by 400 has a leap day, one divisible only by 100 does not.
TEST(ReleaseDocumentTest, UtcTimes) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t seconds;
  } cases[] = {
      {"1970-01-01T00:00:00Z", true, 0},
      {"2000-02-29T12:34:56Z", true, 951827696},
      {"2100-12-31T23:59:59Z", true, 4133980799},
      {"2027-03-01T00:00:00Z", true, kExpires},
      {"2100-02-29T00:00:00Z", false, 0},
      {"2027-13-01T00:00:00Z", false, 0},
      {"2027-00-01T00:00:00Z", false, 0},
      {"2027-04-31T00:00:00Z", false, 0},
      {"2027-03-01T24:00:00Z", false, 0},
      {"2027-03-01T00:60:00Z", false, 0},
      {"2027-03-01T00:00:60Z", false, 0},
      {"2027-03-01 00:00:00Z", false, 0},
      {"2027-03-01T00:00:00z", false, 0},
      {"2027-03-01T00:00:00", false, 0},
      {"+027-03-01T00:00:00Z", false, 0},
      {" 2027-03-01T00:00:00Z", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at -1 so that a success which never writes the output still shows up in the
    // comparison.
    std::int64_t seconds = -1;
    EXPECT_EQ(ParseUtcTime(c.text, &seconds), c.ok);
    if (c.ok) EXPECT_EQ(seconds, c.seconds);
  }
}

}  // namespace
}  // namespace tolvik
