#include "update/run_log.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "files/atomic_file.h"
#include "platform/os_files.h"
#include "update/printable_text.h"

namespace tolvik {

namespace {

constexpr std::string_view kRunMark = "=== ";
constexpr std::string_view kLineEnd = "\r\n";  // Notepad on older Windows needs CR LF

// The time in UTC: "YYYY-MM-DD HH:MM:SS UTC" with the date, "HH:MM:SS " without. Worked
// out from the clock alone: the C library's gmtime and strftime first load the local time
// zone, which a UTC stamp never needs.
std::string Now(bool with_date) {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  const int h = int(time.hours().count()), m = int(time.minutes().count()), sec = int(time.seconds().count());
  char text[64] = "";
  if (with_date)
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), h, m, sec);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d ", h, m, sec);
  return text;
}

std::string Escaped(std::string_view text) { return EscapeControls(text); }

// The runs of an existing log, oldest first; text before the first run mark counts as a run.
std::vector<std::string> SplitRuns(const std::string& text) {
  std::vector<std::string> runs;
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    do {
      next = text.find('\n', next);
      next = next == std::string::npos ? text.size() : next + 1;
    } while (next < text.size() && text.compare(next, kRunMark.size(), kRunMark) != 0);
    runs.push_back(text.substr(start, next - start));
    start = next;
  }
  return runs;
}

}  // namespace

RunLog::RunLog(std::string file, size_t limit) : file_(std::move(file)), limit_(limit) {}

void RunLog::Note(std::string_view line) {
  if (header_.empty()) header_ = std::string(kRunMark) + Now(true) + " tolvik-updater";
  // Lines carry values from outside (an error message quoting a whole page): bounded.
  constexpr size_t kMaxLine = 1000;
  std::string shown = Escaped(line.substr(0, kMaxLine));
  if (line.size() > kMaxLine) shown += "... (" + std::to_string(line.size()) + " bytes)";
  lines_.push_back(Now(false) + shown);
}

std::string RunLog::Quoted(std::string_view text, size_t max) {
  std::string out = "\"" + Escaped(text.substr(0, max)) + "\"";
  if (text.size() > max) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string RunLog::Printable(std::string_view text, size_t max) {
  std::string out = Escaped(text.substr(0, max));
  if (text.size() > max) out += "... (" + std::to_string(text.size()) + " bytes)";
  return out;
}

bool RunLog::Save() {
  try {
    if (!earlier_read_) {
      // Only a regular file, and only its last `limit_` bytes (the oldest runs would be
      // dropped anyway): a FIFO or a link to a device in its place must never hold us up.
      std::string text;
      const os::FileRead read = os::ReadRegularFile(file_, limit_, &text);
      if (read == os::FileRead::kRead) earlier_ = SplitRuns(text);
      std::error_code ec;
      if (read == os::FileRead::kNotRegular && !std::filesystem::is_directory(std::filesystem::symlink_status(file_, ec))) {
        // Set aside: this run's log takes its place as a plain file.
        lines_.insert(lines_.begin(), Now("%H:%M:%S ") + "earlier log set aside: not a regular file");
        std::filesystem::remove(file_, ec);
      }
      // A run cut off in the middle of a line must not swallow the next run's mark.
      if (!earlier_.empty() && earlier_.back().back() != '\n') earlier_.back() += kLineEnd;
      earlier_read_ = true;
    }
    std::string run = header_.empty() ? std::string(kRunMark) + Now(true) : header_;
    run += kLineEnd;
    for (const std::string& line : lines_) {
      run += line;
      run += kLineEnd;
    }
    // This run's lines are few and bounded, so it always fits; older runs make room.
    size_t total = run.size();
    for (const std::string& r : earlier_) total += r.size();
    size_t first = 0;
    while (first < earlier_.size() && total >= limit_) total -= earlier_[first++].size();
    std::string content;
    for (size_t i = first; i < earlier_.size(); ++i) content += earlier_[i];
    content += run;
    WriteFileAtomically(file_, content);
    saved_ = true;
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    // A log that cannot be written must never stop the updater.
    return false;
  }
}

std::string DescribeExchange(const HttpExchange& x) {
  std::string line = "GET " + x.url + ": ";
  if (!x.status_line.empty()) line += x.status_line + ", " + std::to_string(x.body_bytes) + " bytes";
  else if (x.success) line += "no status line, " + std::to_string(x.body_bytes) + " bytes";
  if (!x.success) line += (x.status_line.empty() ? "failed (" : ", failed (") + x.failure + ")";
  return line;
}

}  // namespace tolvik
