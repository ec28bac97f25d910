#include "update/updater_settings.h"

#include "platform/exception.h"
#include "update/ini_file.h"

#ifndef TOLVIK_DEFAULT_SERVER_URL
#define TOLVIK_DEFAULT_SERVER_URL ""
#endif
#ifndef TOLVIK_DEFAULT_PUBLISHER
#define TOLVIK_DEFAULT_PUBLISHER ""
#endif
#ifndef TOLVIK_DEFAULT_TRUST_ANCHORS
#define TOLVIK_DEFAULT_TRUST_ANCHORS ""
#endif
#ifndef TOLVIK_DEFAULT_SIGNED_RELEASE
#define TOLVIK_DEFAULT_SIGNED_RELEASE ""
#endif

namespace tolvik {

UpdaterSettings LoadUpdaterSettings(const std::string& override_file) {
  UpdaterSettings s{TOLVIK_DEFAULT_SERVER_URL, TOLVIK_DEFAULT_PUBLISHER, TOLVIK_DEFAULT_TRUST_ANCHORS};
  const TIniFile ini(override_file);
  s.server_url = ini.ReadValue("Updater", "ServerURL", s.server_url);
  s.publisher = ini.ReadValue("Updater", "Publisher", s.publisher);
  s.trust_anchors = ini.ReadValue("Updater", "TrustAnchors", s.trust_anchors);
  const std::string signed_release = ini.ReadValue("Updater", "SignedRelease", TOLVIK_DEFAULT_SIGNED_RELEASE);
  if (signed_release == "required") {
    s.signed_release = true;
  } else if (!signed_release.empty() && signed_release != "off") {
    throw Exception(FormatMessage("Invalid SignedRelease \"%s\": use off or required", signed_release));
  }
  // A trailing slash would double the one every resource path begins with.
  while (!s.server_url.empty() && s.server_url.back() == '/') s.server_url.pop_back();
  return s;
}

}  // namespace tolvik
