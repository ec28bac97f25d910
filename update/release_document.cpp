/*
 * Checks a release document's INI text, section "Release", and fills a ReleaseDocument from it:
 * the version, the expiry time compared against `now`, three sha256 digests and the rollout
 * percentage. ParseUtcTime turns a fixed-width UTC stamp into seconds since 1970 through
 * DaysFromCivil. ParseReleaseDocument stops at the first failed check, returning false with
 * `reason` set; fields of `out` filled before that point stay filled.
 */
#include "update/release_document.h"

#include <cctype>

#include "base/exception.h"
#include "update/ini_file.h"
#include "update/version_text.h"

namespace tolvik {

namespace {

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, so a leap day ends the counted year;
  // e.g. 2000-03-01 gives era 5, yoe 0, doy 0, doe 0, result 730485 - 719468 = 11017.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool Digits(const std::string& s, size_t at, size_t count, unsigned* value) {
  *value = 0;
  // A field that runs past the end of the text, or holds a non-digit, fails.
  for (size_t i = at; i < at + count; ++i) {
    if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    *value = *value * 10 + static_cast<unsigned>(s[i] - '0');
  }
  return true;
}

// "sha256:" and 64 hex digits, either case; the digits in lower case.
bool ReadDigest(const std::string& value, std::string* hex) {
  static constexpr std::string_view kPrefix = "sha256:";
  if (value.size() != kPrefix.size() + 64 || value.compare(0, kPrefix.size(), kPrefix) != 0) return false;
  hex->clear();
  // Lowering each digit before the isxdigit check accepts upper-case hex and stores it lower-case;
  // the "sha256:" prefix itself must match exactly.
  for (size_t i = kPrefix.size(); i < value.size(); ++i) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(value[i])));
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    hex->push_back(c);
  }
  return true;
}

}  // namespace

// Only "YYYY-MM-DDTHH:MM:SSZ", exactly 20 characters, is accepted; e.g. "1970-01-02T00:00:01Z"
// gives 86401.
bool ParseUtcTime(const std::string& text, std::int64_t* seconds) {
  unsigned year, month, day, hour, minute, second;
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return false;
  if (!Digits(text, 0, 4, &year) || !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day) ||
      !Digits(text, 11, 2, &hour) || !Digits(text, 14, 2, &minute) || !Digits(text, 17, 2, &second))
    return false;
  static constexpr unsigned kDaysIn[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The table allows 29 days in February, and the leap test then rejects February 29 in other
  // years, such as 1900.
  if (month < 1 || month > 12 || day < 1 || day > kDaysIn[month - 1] || (month == 2 && day == 29 && !leap))
    return false;
  // A leap second (:60) is rejected.
  if (hour > 23 || minute > 59 || second > 59) return false;
  *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return true;
}

bool ParseReleaseDocument(const std::string& text, std::int64_t now, ReleaseDocument* out, std::string* reason) {
  auto fail = [reason](std::string why) {
    *reason = std::move(why);
    return false;
  };
  // FromText touches no file.
  const TIniFile ini = TIniFile::FromText(text);
  // A field that is absent and one that is empty are the same: nothing was vouched for.
  auto field = [&](const char* key) { return ini.ReadValue("Release", key, ""); };

  out->version_text = field("Version");
  if (out->version_text.empty()) return fail("no Version");
  // Only Exception is caught here; any other exception reaches the caller.
  try {
    out->version = ParseVersion(out->version_text);
  } catch (const Exception& e) {
    return fail("bad Version: " + e.Message());
  }

  const std::string expires = field("Expires");
  if (expires.empty()) return fail("no Expires");
  if (!ParseUtcTime(expires, &out->expires)) return fail("bad Expires \"" + expires + "\"");
  // Expiry at exactly `now` already counts as expired.
  if (now >= out->expires) return fail("expired on " + expires);

  const struct {
    const char* key;
    std::string* digest;
  } files[] = {{"tolvik.exe", &out->launcher_sha256},
               {"tolvik.en.po", &out->english_sha256},
               {"tolvik.po", &out->default_sha256}};
  for (const auto& f : files) {
    const std::string value = field(f.key);
    if (value.empty()) return fail(std::string("no ") + f.key);
    if (!ReadDigest(value, f.digest)) return fail(std::string("bad digest for ") + f.key);
  }

  // Two values would leave the share to whichever one a reader happens to take.
  if (ini.CountEntries("Release", "Rollout") > 1) return fail("Rollout given more than once");
  if (ini.CountEntries("Release", "Rollout") == 1) {
    // ReadValue strips one pair of quotes, so "\"50\"" reads as 50.
    const std::string rollout = ini.ReadValue("Release", "Rollout", "");
    unsigned value = 0;
    // At most three digits keeps `value` small; "007" is accepted as 7.
    if (rollout.empty() || rollout.size() > 3 || !Digits(rollout, 0, rollout.size(), &value) || value < 1 ||
        value > 100)
      return fail("bad Rollout \"" + rollout + "\": a whole percentage from 1 to 100");
    out->rollout = static_cast<int>(value);
  } else {
    // Without a Rollout entry, the release is offered to every bucket.
    out->rollout = 100;
  }
  return true;
}

}  // namespace tolvik
