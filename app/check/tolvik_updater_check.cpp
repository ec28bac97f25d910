// tolvik-updater-check: a publisher's test of an update server before players meet it.
// It fetches the version document, the launcher and both catalogues exactly as the
// updater does, verifies the launcher's signature against the expected publisher, and
// says what players would see. No window: the core only. With a signed release required
// (SignedRelease=required in the settings, or --signed-release), it verifies the release
// document instead of the version document and compares every file with it.
//
//   tolvik-updater-check [--publisher NAME] [--trust-anchors PEM] [--settings FILE]
//                        [--signed-release] URL
//   tolvik-updater-check --version
//
// Exit code: 0 when an update from this server would be installed completely, 1 when it
// would not, 2 for a bad command line or an unreadable settings file.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <streambuf>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/exception.h"
#include "net/http_fetch.h"
#include "net/memory_stream.h"
#include "platform/os.h"
#include "tolvik_version.h"  // generated from the project version
#include "trust/signature.h"
#include "update/installation_bucket.h"
#include "update/printable_text.h"
#include "update/release_document.h"
#include "update/run_log.h"
#include "update/update_session.h"
#include "update/updater_settings.h"
#include "update/version_text.h"

namespace {

using namespace tolvik;

constexpr const char* kUsage =
    "usage: tolvik-updater-check [--publisher NAME] [--trust-anchors PEM] [--settings FILE] [--signed-release] URL\n"
    "       tolvik-updater-check --version\n"
    "  URL              the update server's base URL, as ServerURL (e.g. http://updates.example.net)\n"
    "  --publisher      the expected signer of tolvik.exe (overrides Publisher)\n"
    "  --trust-anchors  PEM file of trusted roots for code signing (overrides TrustAnchors)\n"
    "  --settings       the updater's settings file to start from (default: tolvik-updater.ini\n"
    "                   in the working directory, when it exists)\n"
    "  --signed-release the server must offer a signed release document (as SignedRelease=required)\n"
    "  --version        prints the version of tolvik-updater this tool checks for\n"
    "Exit code: 0 when an update from this server would be installed completely, 1 when not,\n"
    "2 for a bad command line.\n";

// Everything the tool prints passes through here, a line at a time: status lines, names
// and reasons come from servers and certificates, and an escape sequence among them must
// not clear the publisher's terminal or print a line of its own.
class EscapingLines : public std::streambuf {
 public:
  explicit EscapingLines(std::ostream& out) : out_(out), target_(out.rdbuf(this)) {}
  ~EscapingLines() override {
    sync();
    out_.rdbuf(target_);
  }
  EscapingLines(const EscapingLines&) = delete;
  EscapingLines& operator=(const EscapingLines&) = delete;

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::to_char_type(c) == '\n') {
      Flush();
      target_->sputc('\n');
    } else {
      line_.push_back(traits_type::to_char_type(c));
    }
    return c;
  }
  int sync() override {
    Flush();
    return target_->pubsync();
  }

 private:
  void Flush() {
    const std::string shown = EscapeControls(line_);
    target_->sputn(shown.data(), std::streamsize(shown.size()));
    line_.clear();
  }
  std::ostream& out_;
  std::streambuf* target_;
  std::string line_;
};

int BadCommandLine(const std::string& why) {
  std::cerr << "tolvik-updater-check: " << why << "\n" << kUsage;
  return 2;
}

// What the signature check saw, so that a publisher can fill in TrustAnchors and
// TimeStampAnchors from it: each chain's subjects, signer first, up to the trusted
// certificate (or as far as the file's certificates go), and the PEM of its top.
void PrintChains(const trust::SignatureCheck& check) {
  auto chain = [](const char* title, const std::vector<std::string>& subjects, const std::string& top_pem,
                  const char* key) {
    if (subjects.empty()) return;
    std::cout << "  " << title << ", signer first:\n";
    for (const std::string& s : subjects) std::cout << "    " << RunLog::Quoted(s) << "\n";
    if (!top_pem.empty()) {
      std::cout << "  " << key << " suggestion (the last certificate above), a PEM file:\n" << top_pem;
    } else {
      std::cout << "  " << key << ": the certificate of the last name above, from its authority\n";
    }
  };
  chain("certificate chain", check.chain, check.chain_top_pem, "TrustAnchors");
  chain("time-stamp authority's chain", check.stamp_chain, check.stamp_chain_top_pem, "TimeStampAnchors");
  if (!check.stamp_ignored.empty()) std::cout << "  time stamp not used: " << check.stamp_ignored << "\n";
}

// A folder of our own for the downloaded launcher, removed with its content at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    std::error_code ec;
    const auto base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      char name[64];
      std::snprintf(name, sizeof name, "tolvik-updater-check-%08x%08x", random(), random());
      const auto candidate = (ec ? std::filesystem::path(".") : base) / name;
      if (std::filesystem::create_directory(candidate, ec) && !ec) path_ = candidate;
    }
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Check {
 public:
  explicit Check(UpdaterSettings settings) : settings_(std::move(settings)) {
    options_.observer = [](const HttpExchange& x) { std::cout << DescribeExchange(x) << "\n"; };
    options_.tls_trust_anchors = settings_.tls_trust_anchors;
  }

  int Run() {
    std::cout << "tolvik-updater-check " TOLVIK_VERSION ", checking for tolvik-updater " TOLVIK_VERSION "\n";
    std::cout << "server " << settings_.server_url << ", expected publisher " << RunLog::Quoted(settings_.publisher)
              << "\n";
    if (settings_.signed_release) {
      SignedRelease();
    } else {
      VersionDocument();
    }
    Update();
    if (failures_ == 0) {
      std::cout << "OK: an update to version " << latest_ << " from this server would be installed completely\n";
      return 0;
    }
    std::cout << "NOT OK: " << failures_ << " problem(s); an update from this server would not be installed completely\n";
    return 1;
  }

 private:
  void Fail(const std::string& what) {
    ++failures_;
    std::cout << "  FAIL: " << what << "\n";
  }

  void VersionDocument() {
    TMemoryStream stream;
    std::string fetched;
    // As the updater: a failed retrieval or an empty body reads as "0".
    if (FetchToStream(settings_.server_url + "/app/update.ini", stream, options_)) fetched = stream.Data();
    if (fetched.empty()) {
      Fail("no version document: the updater reads \"0\" and players are never offered an update");
      return;
    }
    double latest = 0;
    try {
      latest = ParseVersion(fetched);
    } catch (const std::exception& e) {
      Fail("players see the error report: " + RunLog::Printable(MessageOf(e), 200));
      return;
    }
    latest_ = FormatVersion(latest);
    std::cout << "  version document " << RunLog::Quoted(fetched) << " parses to " << latest_ << "\n";
    if (latest <= 0) Fail("version " + latest_ + " is never offered to an installation of version 0 or more");
  }

  // As the updater with SignedRelease=required: the version comes from the signed document.
  void SignedRelease() {
    TMemoryStream stream;
    if (!FetchToStream(settings_.server_url + "/app/release.p7", stream, options_)) {
      Fail("no release document: players start their launcher and are never offered an update");
      return;
    }
    const trust::SignedDocumentCheck check =
        trust::VerifySignedDocument(stream.Data(), settings_.publisher, settings_.trust_anchors);
    const std::string signer =
        "signer " + RunLog::Quoted(check.signer) + ", expected publisher " + RunLog::Quoted(settings_.publisher);
    if (!check.accepted) {
      std::cout << "  release document refused: " << signer << ": " << check.reason << "\n";
      Fail("players start their launcher and are never offered an update");
      return;
    }
    ReleaseDocument release;
    std::string reason;
    if (!ParseReleaseDocument(check.content, std::time(nullptr), &release, &reason)) {
      std::cout << "  release document refused: " << reason << "\n";
      Fail("players start their launcher and are never offered an update");
      return;
    }
    release_ = release;
    latest_ = FormatVersion(release.version);
    std::cout << "  release document accepted: " << signer << ", version " << RunLog::Quoted(release.version_text)
              << " parses to " << latest_ << "\n";
    // This machine: the installation in the working folder, if it has drawn a bucket yet.
    int bucket = 0;
    std::cout << "  rollout " << release.rollout << "%, ";
    if (!ReadInstallationBucket(kUpdaterStateFile, &bucket)) {
      std::cout << "this machine's bucket: none yet (\"" << kUpdaterStateFile << "\" has none)\n";
    } else {
      std::cout << "this machine's bucket " << bucket << ": "
                << (InRollout(bucket, release.rollout) ? "in, offered" : "not in, not offered") << "\n";
    }
  }

  // The three files through the updater's own update session, in a folder of our own
  // that stands for an installation with catalogues; it commits nothing.
  void Update() {
    ScratchFolder scratch;
    std::error_code ec;
    if (scratch.Path().empty() || !std::filesystem::create_directory(scratch.Path() / kUpdateLanguagesFolder, ec)) {
      Fail("no temporary folder to download into");
      return;
    }
    UpdateServices services;
    services.verify_launcher = [this](const std::string& path) {
      return trust::VerifySignedExecutable(path, settings_.publisher, settings_.trust_anchors, settings_.time_stamp_anchors);
    };
    services.publisher = settings_.publisher;
    services.note = [](const std::string& line) { std::cout << "  " << line << "\n"; };
    UpdateSession session(scratch.Path().string(), UpdateSession::Mode::kDryRun, services, release_);
    session.Begin();
    for (UpdateFile file : kUpdateFiles) {
      HttpOptions options = options_;
      options.max_body_bytes = session.MaxBytes(file);
      DownloadResult result;
      options.observer = [&](const HttpExchange& x) {
        options_.observer(x);
        result.failure = x.failure;
      };
      try {
        result.stored = FetchToFile(settings_.server_url + session.UrlPath(file), session.DownloadPath(file), options);
      } catch (const std::exception& e) {
        result.error = MessageOf(e);
      }
      Verdict(file, session.Downloaded(file, result), session);
    }
    session.Commit(nullptr, latest_);
  }

  // What a verdict means for players.
  void Verdict(UpdateFile file, FileVerdict verdict, const UpdateSession& session) {
    const std::string name = PlanOf(file).target;
    const std::string path = PlanOf(file).url_path;
    const bool launcher = file == UpdateFile::kLauncher;
    if (launcher && session.LauncherCheck()) {
      const trust::SignatureCheck& check = *session.LauncherCheck();
      const std::string signer =
          "signer " + RunLog::Quoted(check.signer) + ", expected publisher " + RunLog::Quoted(settings_.publisher);
      if (check.accepted) std::cout << "  signature accepted: " << signer << "\n";
      else std::cout << "  signature refused: " << signer << ": " << check.reason << "\n";
      PrintChains(check);
    }
    const std::string again = "players are offered the update again at every start";
    switch (verdict) {
      case FileVerdict::kStaged:
      case FileVerdict::kNotKept:
      case FileVerdict::kPending:
        return;
      case FileVerdict::kNotDownloaded:
        Fail(launcher ? "the launcher cannot be downloaded: players keep their launcher and are offered the update "
                        "again at every start"
                      : path + " cannot be downloaded: the catalogue is not updated and " + again);
        return;
      case FileVerdict::kRefused:
        Fail("the launcher is refused: players keep their launcher and are offered the update again at every start");
        return;
      case FileVerdict::kNotInRelease:
        Fail(std::string(launcher ? "tolvik.exe" : path.substr(5)) +
             " is not the file the release document names: " + again);
        return;
    }
  }

  UpdaterSettings settings_;
  HttpOptions options_;
  std::string latest_;
  std::optional<ReleaseDocument> release_;
  int failures_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  EscapingLines escaped_out(std::cout), escaped_err(std::cerr);
  std::string url, publisher, trust_anchors, settings_file;
  bool has_publisher = false, has_trust_anchors = false, has_settings = false, signed_release = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string& out, bool& seen) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      seen = true;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      std::cout << "tolvik-updater-check " TOLVIK_VERSION " (checks for tolvik-updater " TOLVIK_VERSION ")\n";
      return 0;
    } else if (arg == "--publisher") {
      if (!value(publisher, has_publisher)) return BadCommandLine("--publisher needs a name");
    } else if (arg == "--trust-anchors") {
      if (!value(trust_anchors, has_trust_anchors)) return BadCommandLine("--trust-anchors needs a file");
    } else if (arg == "--signed-release") {
      signed_release = true;
    } else if (arg == "--settings") {
      if (!value(settings_file, has_settings)) return BadCommandLine("--settings needs a file");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return BadCommandLine("unknown option " + std::string(arg));
    } else if (!url.empty()) {
      return BadCommandLine("more than one URL");
    } else {
      url = arg;
    }
  }
  if (url.empty()) return BadCommandLine("the server's base URL is missing");

  UpdaterSettings settings;
  try {
    std::error_code ec;
    if (has_settings && !std::filesystem::is_regular_file(settings_file, ec))
      return BadCommandLine("no settings file \"" + settings_file + "\"");
    settings = has_settings ? LoadUpdaterSettings(settings_file) : LoadUpdaterSettings();
  } catch (const std::exception& e) {
    return BadCommandLine(MessageOf(e));
  }
  settings.server_url = url;
  while (!settings.server_url.empty() && settings.server_url.back() == '/') settings.server_url.pop_back();
  if (has_publisher) settings.publisher = publisher;
  if (has_trust_anchors) settings.trust_anchors = trust_anchors;
  if (signed_release) settings.signed_release = true;
  return Check(std::move(settings)).Run();
}
