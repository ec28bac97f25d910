/*
 * Builds the updater's settings from compile-time defaults, each of which the build can redefine,
 * and then lets the [Updater] section of an INI file override them key by key. CheckTimeout and
 * SignedRelease are checked as they are read, and trailing slashes are then stripped from the
 * server setting. ServerUrls is separate and is called later on that setting to split it into
 * individual base URLs.
 */
#include "update/updater_settings.h"

#include <algorithm>

#include "base/exception.h"
#include "update/ini_file.h"

#ifndef TOLVIK_DEFAULT_SERVER_URL
#define TOLVIK_DEFAULT_SERVER_URL ""
#endif
#ifndef TOLVIK_DEFAULT_PUBLISHER
#define TOLVIK_DEFAULT_PUBLISHER ""
#endif
#ifndef TOLVIK_DEFAULT_CHECK_TIMEOUT
#define TOLVIK_DEFAULT_CHECK_TIMEOUT 10
#endif
#ifndef TOLVIK_DEFAULT_TRUST_ANCHORS
#define TOLVIK_DEFAULT_TRUST_ANCHORS ""
#endif
#ifndef TOLVIK_DEFAULT_TIME_STAMP_ANCHORS
#define TOLVIK_DEFAULT_TIME_STAMP_ANCHORS ""
#endif
#ifndef TOLVIK_DEFAULT_TLS_TRUST_ANCHORS
#define TOLVIK_DEFAULT_TLS_TRUST_ANCHORS ""
#endif
#ifndef TOLVIK_DEFAULT_SIGNED_RELEASE
#define TOLVIK_DEFAULT_SIGNED_RELEASE ""
#endif

namespace tolvik {

namespace {
// Whole seconds from 1 to 3600: no budget at all, or one that keeps a player waiting
// for more than an hour, is a mistake worth reporting.
int ParseCheckTimeout(const std::string& text) {
  int value = 0;
  // The four-character limit keeps the accumulation below int overflow while still admitting 3600.
  // Leading zeros pass, so "0600" gives 600, while "10000" fails on length alone.
  bool ok = !text.empty() && text.size() <= 4;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    // Non-digits still accumulate here, but the ok flag has already been cleared, so the garbage
    // value is never returned.
    value = value * 10 + (c - '0');
  }
  if (!ok || value < 1 || value > 3600)
    throw EConvertError(FormatMessage(
        "\"%s\" is not a valid CheckTimeout in \"tolvik-updater.ini\": whole seconds from 1 to 3600", text));
  return value;
}
}  // namespace

UpdaterSettings LoadUpdaterSettings(const std::string& override_file) {
  UpdaterSettings s{TOLVIK_DEFAULT_SERVER_URL, TOLVIK_DEFAULT_PUBLISHER, TOLVIK_DEFAULT_TRUST_ANCHORS,
                    TOLVIK_DEFAULT_TIME_STAMP_ANCHORS, TOLVIK_DEFAULT_TLS_TRUST_ANCHORS};
  const TIniFile ini(override_file);
  s.server_url = ini.ReadValue("Updater", "ServerURL", s.server_url);
  s.publisher = ini.ReadValue("Updater", "Publisher", s.publisher);
  s.trust_anchors = ini.ReadValue("Updater", "TrustAnchors", s.trust_anchors);
  s.time_stamp_anchors = ini.ReadValue("Updater", "TimeStampAnchors", s.time_stamp_anchors);
  s.tls_trust_anchors = ini.ReadValue("Updater", "TlsTrustAnchors", s.tls_trust_anchors);
  // The build default is passed as text so it goes through the same range check as a file value. A
  // default outside 1..3600 therefore throws at load.
  s.check_timeout_s = ParseCheckTimeout(ini.ReadValue("Updater", "CheckTimeout", std::to_string(TOLVIK_DEFAULT_CHECK_TIMEOUT)));
  const std::string signed_release = ini.ReadValue("Updater", "SignedRelease", TOLVIK_DEFAULT_SIGNED_RELEASE);
  // The match is case-sensitive, so "Required" throws rather than being taken as on.
  if (signed_release == "required") {
    s.signed_release = true;
  } else if (!signed_release.empty() && signed_release != "off") {
    throw Exception(FormatMessage("Invalid SignedRelease \"%s\": use off or required", signed_release));
  }
  // A trailing slash would double the one every resource path begins with.
  while (!s.server_url.empty() && s.server_url.back() == '/') s.server_url.pop_back();
  return s;
}

std::vector<std::string> ServerUrls(const std::string& server_url) {
  std::vector<std::string> urls;
  size_t at = 0;
  while (true) {
    at = server_url.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    const size_t end = std::min(server_url.find_first_of(" \t", at), server_url.size());
    std::string url = server_url.substr(at, end - at);
    while (!url.empty() && url.back() == '/') url.pop_back();
    urls.push_back(std::move(url));
    at = end;
  }
  if (urls.empty()) urls.emplace_back();
  return urls;
}

}  // namespace tolvik
