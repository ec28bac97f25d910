/*
 * Builds and drives a fault-test installation of the updater. The constructor makes a throw-away
 * signing chain, the old and new bytes of each file, and a loopback server whose routes send the
 * new bodies in pieces. Install lays down the old installation pointing at that server. Run forks
 * the updater in that folder and gathers its stdout until end of output or timeout. Inspect then
 * sorts each file into old, new, missing or other, and Describe turns the result into one
 * comparable line.
 */
#include "fault_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "support/gif_writer.h"

namespace tolvik::test {

namespace fs = std::filesystem;

namespace {
// The two settings differ only in Version, and Inspect compares whole bytes, so any other change
// reads as "other".
const std::string kOldSettings = "[DEFAULT]\r\nVersion=1\r\nLANG=English\r\n";
const std::string kNewSettings = "[DEFAULT]\r\nVersion=1.6\r\nLANG=English\r\n";

// A pattern of `size` bytes that differs from any other seed's.
std::string Filler(size_t size, char seed) {
  std::string s(size, '\0');
  // An xorshift step with shifts 13, 17 and 5, seeded from the seed character. Each byte is a
  // lowercase letter from the state, so the same seed and size always give the same bytes.
  uint32_t x = 2463534242u + uint32_t(seed);
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char('a' + x % 26);
  }
  return s;
}

// Matching only after "\n" finds the key at the start of a later line, never on the first line.
// begin skips the newline, the key and '=', so "\nVersion=1.6\r\n" yields "1.6". With no line end
// after the value, the rest of the text is taken.
std::string ValueOf(const std::string& ini, const std::string& key) {
  const size_t at = ini.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t begin = at + key.size() + 2;
  return ini.substr(begin, ini.find_first_of("\r\n", begin) - begin);
}
}  // namespace

FaultBed::FaultBed() {
  const Credential root = pki_.MakeRootCa("Tolvik Fault Root");
  const Credential signer = pki_.MakeLeaf(root, {.common_name = "Tolvik Fault Publisher"});
  trust_anchors_ = pki_.Bundle("anchors.pem", {root});
  // The old files are small and marked, so Inspect cannot confuse them with the new ones.
  old_.launcher = "OLD LAUNCHER " + Filler(1000, 'o');
  // About 300 KB: the download reaches the file in several writes.
  const std::string pe = MakeMinimalPe(pki_.Path("new.exe"), {.payload = Filler(300 * 1000, 'l')});
  new_.launcher = ReadAll(SignPe(pe, pki_.Path("new-signed.exe"), signer));
  old_.english = "msgid \"\"\nold english\n";
  new_.english = "msgid \"\"\n" + Filler(150 * 1000, 'e');
  old_.default_catalogue = "msgid \"\"\nold default\n";
  new_.default_catalogue = "msgid \"\"\n" + Filler(150 * 1000, 'd');
  gif_ = gif_writer::MakeDemoLoadingGif();
  // Each body in pieces with pauses, so that downloads are under way for a while.
  auto slow = [](const std::string& body) {
    // The body is sent in 65536-byte pieces, each followed by a pause. A 300000-byte launcher goes
    // as four full pieces and one of 37856.
    ServerScript script{ServerAction::Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                           "\r\n\r\n")};
    for (size_t at = 0; at < body.size(); at += 65536) {
      script.push_back(ServerAction::Send(body.substr(at, 65536)));
      script.push_back(ServerAction::Sleep(5));
    }
    script.push_back(ServerAction::Close());
    return script;
  };
  // update.ini is served whole, offering version 1.6.
  server_.Serve("/app/update.ini", "1.6");
  server_.Route("/app/tolvik.exe", slow(new_.launcher));
  server_.Route("/app/tolvik.en.po", slow(new_.english));
  server_.Route("/app/tolvik.po", slow(new_.default_catalogue));
}

void FaultBed::Install(const std::string& dir) const {
  fs::create_directories(fs::path(dir) / "languages");
  fs::create_directories(fs::path(dir) / "images");
  WriteAll(dir + "/tolvik.exe", old_.launcher);
  WriteAll(dir + "/languages/tolvik.en.po", old_.english);
  WriteAll(dir + "/languages/tolvik.po", old_.default_catalogue);
  WriteAll(dir + "/tolvik.ini", kOldSettings);
  WriteAll(dir + "/images/load.gif", gif_);
  // The publisher named here must equal the common name of the signer made in the constructor, or
  // the new launcher's signature is refused.
  WriteAll(dir + "/tolvik-updater.ini", "[Updater]\r\nServerURL=" + server_.BaseUrl() +
                                            "\r\nPublisher=Tolvik Fault Publisher\r\nTrustAnchors=" + trust_anchors_ +
                                            "\r\nCheckTimeout=10\r\n");
}

ChildResult FaultBed::Run(const std::string& dir, const std::vector<std::string>& env,
                          const std::function<void()>& in_child, const std::string& mode, int timeout_s) const {
  int out[2];
  // O_CLOEXEC keeps the pipe's own ends out of the exec'd program. The dup2 copy on fd 1 does not
  // carry the flag, so the updater still writes to it.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out[1], 1);
    // Exit 126 means the chdir failed and 127 means exec failed, so a broken set-up shows up as
    // its own code.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    // This runs after chdir and the added environment and before exec, so limits and user changes
    // bind the updater itself.
    if (in_child) in_child();
    if (!wine_runner_.empty())
      ::execlp("wine", "wine", wine_runner_.c_str(), mode.c_str(), static_cast<char*>(nullptr));
    else
      ::execl(TOLVIK_UPDATE_RUNNER, TOLVIK_UPDATE_RUNNER, mode.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ChildResult result;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // The parent has closed its write end, so end of file comes only once no child process holds the
  // pipe.
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // A poll timeout or interruption loops back to the deadline check rather than reading.
    if (::poll(&p, 1, int(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the child and every program it started have closed the pipe
    result.out.append(buffer, size_t(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // When a signal ends the child, exit_code stays -1. After a timeout kill, signal is SIGKILL.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

ChildResult FaultBed::RunWithShim(const std::string& dir, const std::string& step, long kill_at,
                                  const std::string& trace) const {
  std::vector<std::string> env = {"TOLVIK_KILL_AT=" + std::to_string(kill_at), "TOLVIK_KILL_STEP=" + step};
  // The shim is preloaded only natively. Under Wine, the runner's linked watcher reads the same
  // variables.
  if (wine_runner_.empty()) env.push_back(std::string("LD_PRELOAD=") + TOLVIK_KILL_SHIM);
  if (!trace.empty()) env.push_back("TOLVIK_KILL_TRACE=" + trace);
  return Run(dir, env);
}

DiskState Inspect(const std::string& dir, const Release& o, const Release& n) {
  auto which = [](const std::string& path, const std::string& old_bytes, const std::string& new_bytes) {
    // A file equal to neither release reads as "other", for example a half-written launcher.
    if (!fs::exists(path)) return std::string("missing");
    const std::string bytes = ReadAll(path);
    return bytes == old_bytes ? std::string("old") : bytes == new_bytes ? std::string("new") : std::string("other");
  };
  DiskState s;
  s.launcher = which(dir + "/tolvik.exe", o.launcher, n.launcher);
  s.english = which(dir + "/languages/tolvik.en.po", o.english, n.english);
  s.default_catalogue = which(dir + "/languages/tolvik.po", o.default_catalogue, n.default_catalogue);
  const std::string ini = ReadAll(dir + "/tolvik.ini");
  s.settings = ini == kOldSettings ? "old" : ini == kNewSettings ? "new" : "other";
  s.version = ValueOf(ini, "Version");
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // The run log is support output, not part of the installation: a leftover of its own
    // goes the next time a run writes the log (a plain hand-over writes nothing).
    if (name.starts_with(".tolvik-updater.log.")) continue;
    if (name == "tolvik-updater.journal") s.journal = true;
    // Leftovers are names ending ".download" and dot-names ending ".tmp". They are recorded by
    // path relative to the installation, at any depth.
    if (name.ends_with(".download") || (name.front() == '.' && name.size() > 4 && name.ends_with(".tmp")))
      s.temporary.push_back(fs::relative(e.path(), dir).string());
  }
  return s;
}

std::string DiskState::Describe() const {
  // Tests compare this whole string, such as "exe=old en=old po=old ini=old Version=1
  // temporary=0". The journal mark and the leftover paths are added only when present.
  std::string s = "exe=" + launcher + " en=" + english + " po=" + default_catalogue + " ini=" + settings +
                  " Version=" + version + " temporary=" + std::to_string(temporary.size());
  if (journal) s += " journal";
  for (const auto& t : temporary) s += " " + t;
  return s;
}

}  // namespace tolvik::test
