// The run log "tolvik-updater.log" beside the launcher, for support: a few lines about
// each run that did more than hand over (an update offered, a download, a refusal, an
// error report). Kept below a size limit by dropping the oldest runs; rewritten beside
// and moved into place, so a failed write leaves the old log as it was.
// Main thread only. Nothing here ever throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_fetch.h"

namespace tolvik {

inline constexpr const char* kRunLogFile = "tolvik-updater.log";
inline constexpr size_t kRunLogLimit = 64 * 1024;

class RunLog {
 public:
  explicit RunLog(std::string file = kRunLogFile, size_t limit = kRunLogLimit);

  // Adds a line to this run, in memory only: a run that only hands over costs no I/O.
  // Line breaks and other control characters are shown escaped, so a line stays a line.
  void Note(std::string_view line);
  // Writes the file: the earlier runs kept in it, then this run's header and lines;
  // the oldest runs are dropped until the whole stays below the limit. Later calls
  // rewrite this run's part with the lines noted since. False when the file could not
  // be written (read-only folder, disk full): the old file is then left as it was.
  bool Save();
  // Save() has succeeded at least once in this run.
  bool Saved() const { return saved_; }

  // `text` in double quotes with control characters escaped ("1.6\r\n"), cut after
  // `max` bytes with the full size noted, for values from outside.
  static std::string Quoted(std::string_view text, size_t max = 120);
  // The same without the quotes.
  static std::string Printable(std::string_view text, size_t max = 120);

 private:
  std::string file_;
  size_t limit_;
  std::string header_;
  std::vector<std::string> lines_;
  std::vector<std::string> earlier_;  // earlier runs, oldest first, each with its line ends
  bool earlier_read_ = false;
  bool saved_ = false;
};

// One line about an exchange: "GET <url>: <status line>, <n> bytes", and why it failed.
// Any thread.
std::string DescribeExchange(const HttpExchange& exchange);

}  // namespace tolvik
