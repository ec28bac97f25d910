// The updater's own settings: the update server's base URL, the expected publisher of
// the launcher and the trust anchors that pin its chain. Built-in defaults come from the build; the file
// "tolvik-updater.ini" in the working directory, section [Updater], overrides them.
// The launcher's "tolvik.ini" is never used for these. Main thread only.
#pragma once

#include <string>
#include <vector>

namespace tolvik {

struct UpdaterSettings {
  // "http[s]://host[:port]", no trailing slash; or several, separated by spaces, tried in
  // order by the start-up check (see ServerUrls).
  std::string server_url;
  std::string publisher;      // signer display name (CN, else O); empty rejects every file
  std::string trust_anchors;  // PEM file pinning the signer's chain (both builds); empty: the system's roots
  // PEM file of the roots trusted for time-stamp authorities only (both builds); empty:
  // those of `trust_anchors` when set, else the system's roots.
  std::string time_stamp_anchors;
  std::string tls_trust_anchors;  // PEM file of extra roots for an https server's certificate
  int check_timeout_s = 10;   // the start-up check's whole budget, 1..3600 seconds
  // "required": the release must come with a document signed by `publisher` that vouches
  // for the version and every file ("/app/release.p7"); empty or "off": not used.
  bool signed_release = false;
};

inline constexpr const char* kUpdaterSettingsFile = "tolvik-updater.ini";

// The built-in defaults, overridden key by key by `override_file` when it exists.
// Throws EFOpenError when the file exists but cannot be read, and EConvertError when a
// value is out of its range ("CheckTimeout" not a whole number of seconds from 1 to 3600),
// and Exception for a SignedRelease other than empty, "off" or "required" (a typo must
// not turn it off).
UpdaterSettings LoadUpdaterSettings(const std::string& override_file = kUpdaterSettingsFile);

// The base URLs listed in `server_url`, in order, each without trailing slashes. Blanks
// (spaces, tabs) separate them; an empty or blank setting gives one empty URL, so that it
// fails as it always did. Any thread; never throws (allocation failure aside).
std::vector<std::string> ServerUrls(const std::string& server_url);

}  // namespace tolvik
