// The installation's rollout bucket: a number from 0 to 99 drawn once from the operating
// system's random source and kept in the updater's state file beside the launcher,
// "tolvik-updater.state":
//
//   [State]
//   Bucket=42
//
// A release with Rollout=N is offered to the installations whose bucket is below N, so a
// larger N keeps every installation that was in and adds others. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolvik {

inline constexpr const char* kUpdaterStateFile = "tolvik-updater.state";

// One draw of 32 random bits from the operating system's source (/dev/urandom; rand_s,
// that is RtlGenRandom, on Windows). Throws std::exception when the source is unavailable.
std::uint32_t OsRandom32();

// The bucket stored in `state_file`; false when the file is missing, unreadable or holds no
// whole number from 0 to 99. Never throws (allocation failure aside).
bool ReadInstallationBucket(const std::string& state_file, int* bucket);

struct BucketResult {
  int bucket = 0;
  // What happened beyond reading a stored bucket, for the run log; empty when it was read.
  std::string note;
};

// The bucket stored in `state_file`, or else a new one drawn with `random` and written
// there through a temporary file moved into place. A file that cannot be written (a
// read-only file or folder) keeps the drawn bucket for this run only, and says so in
// `note`. Throws only when `random` throws.
BucketResult InstallationBucket(const std::string& state_file, const std::function<std::uint32_t()>& random);

}  // namespace tolvik
