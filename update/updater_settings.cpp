#include "update/updater_settings.h"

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
#ifndef TOLVIK_DEFAULT_TLS_TRUST_ANCHORS
#define TOLVIK_DEFAULT_TLS_TRUST_ANCHORS ""
#endif

namespace tolvik {

UpdaterSettings LoadUpdaterSettings(const std::string& override_file) {
  UpdaterSettings s{TOLVIK_DEFAULT_SERVER_URL, TOLVIK_DEFAULT_PUBLISHER, TOLVIK_DEFAULT_TRUST_ANCHORS,
                    TOLVIK_DEFAULT_TLS_TRUST_ANCHORS};
  const TIniFile ini(override_file);
  s.server_url = ini.ReadValue("Updater", "ServerURL", s.server_url);
  s.publisher = ini.ReadValue("Updater", "Publisher", s.publisher);
  s.trust_anchors = ini.ReadValue("Updater", "TrustAnchors", s.trust_anchors);
  s.tls_trust_anchors = ini.ReadValue("Updater", "TlsTrustAnchors", s.tls_trust_anchors);
  // A trailing slash would double the one every resource path begins with.
  while (!s.server_url.empty() && s.server_url.back() == '/') s.server_url.pop_back();
  return s;
}

}  // namespace tolvik
