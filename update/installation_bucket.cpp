#include "update/installation_bucket.h"

#include <exception>
#include <random>

#include "base/exception.h"
#include "files/atomic_file.h"
#include "update/ini_file.h"

namespace tolvik {

std::uint32_t OsRandom32() {
  // Named sources: libstdc++'s default may pick the processor's instruction instead.
#ifdef _WIN32
  std::random_device source("rand_s");
#else
  std::random_device source("/dev/urandom");
#endif
  return static_cast<std::uint32_t>(source());
}

bool ReadInstallationBucket(const std::string& state_file, int* bucket) {
  std::string text;
  try {
    text = TIniFile(state_file).ReadValue("State", "Bucket", "");
  } catch (const std::exception&) {
    return false;
  }
  if (text.empty() || text.size() > 2) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *bucket = value;
  return true;
}

BucketResult InstallationBucket(const std::string& state_file, const std::function<std::uint32_t()>& random) {
  BucketResult result;
  if (ReadInstallationBucket(state_file, &result.bucket)) return result;
  // Draws above the largest multiple of 100 are drawn again, so that every bucket is as likely.
  constexpr std::uint32_t kLimit = 4294967200u;  // 100 * (2^32 / 100)
  std::uint32_t draw = random();
  while (draw >= kLimit) draw = random();
  result.bucket = static_cast<int>(draw % 100);
  const std::string drawn = "rollout bucket " + std::to_string(result.bucket) + " drawn";
  try {
    // A read-only file is left alone, as for the settings file: the move would replace it.
    if (!TIniFile(state_file).CanWrite())
      throw Exception("\"" + state_file + "\" is read-only or no regular file");
    WriteFileAtomically(state_file, "[State]\r\nBucket=" + std::to_string(result.bucket) + "\r\n");
    result.note = drawn + " and stored in \"" + state_file + "\"";
  } catch (const std::exception& e) {
    result.note = drawn + " for this run only: " + MessageOf(e);
  }
  return result;
}

}  // namespace tolvik
