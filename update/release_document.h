// The release document: what a publisher signs to vouch for one release as a whole (the
// version on offer, until when the offer holds, and the SHA-256 of each file served), in
// the settings-file syntax:
//
//   [Release]
//   Version=1.6
//   Expires=2027-03-01T00:00:00Z
//   tolvik.exe=sha256:<64 hex digits>
//   tolvik.en.po=sha256:<64 hex digits>
//   tolvik.po=sha256:<64 hex digits>
//   Rollout=25
//
// Rollout (optional, 1..100, absent: 100) is the percentage of installations offered this
// version; each installation's own bucket decides whether it is one of them.
//
// Only the text is handled here; its signature is checked before (trust::VerifySignedDocument).
#pragma once

#include <cstdint>
#include <string>

#include "trust/crypto.h"

namespace tolvik {

struct ReleaseDocument {
  std::string version_text;     // as written, shown to the user as the offered version
  double version = 0;           // version_text read by ParseVersion
  std::int64_t expires = 0;     // seconds since 1970-01-01T00:00:00Z
  std::string launcher_sha256;  // 64 lower-case hex digits each
  std::string english_sha256;
  std::string default_sha256;
  int rollout = 100;            // percent of installations offered the version, 1..100
};

// True when an installation with `bucket` (0..99) is offered a release with `rollout`.
inline bool InRollout(int bucket, int rollout) { return bucket < rollout; }

// Reads `text` and checks it against the clock `now` (seconds since 1970, UTC). False with
// a reason ("expired on ...", "no Version", "bad digest for tolvik.po", "bad Rollout ...", ...) for a document
// that lacks a field, has a malformed one or has expired by `now`; `*out` is then
// unspecified. Any thread. Never throws (allocation failure aside).
bool ParseReleaseDocument(const std::string& text, std::int64_t now, ReleaseDocument* out, std::string* reason);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, nothing else accepted) as seconds since 1970. False when
// the text is not exactly that form or names no real date and time. Any thread; never throws.
bool ParseUtcTime(const std::string& text, std::int64_t* seconds);

}  // namespace tolvik
