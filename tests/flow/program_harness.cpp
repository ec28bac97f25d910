/*
 * Builds one whole updater run on the headless back-end, in a scratch folder or a given one, with
 * every outside service replaced by a test double that records what it is asked. Tests set the
 * public fields before Start; the service lambdas capture this and read those fields each time
 * they are called. PumpUntil, RunToEnd and Click then drive the event loop. The destructor lets
 * live downloads finish, then clears the shared program state for the next run.
 */
#include "program_harness.h"

#include <filesystem>

#include "support/gif_writer.h"
#include "trust/signature.h"

namespace tolvik::test {

// Both constructors put a demo loading GIF in images/ before anything starts.
ProgramRun::ProgramRun() : own_dir_(std::in_place), dir_(own_dir_->Path()), cwd_(dir_) {
  std::filesystem::create_directory(dir_ / "images");
  WriteAll(File("images/load.gif"), gif_writer::MakeDemoLoadingGif());
}

// The comma operator creates the folder, with its parents, before dir_ is set from it; own_dir_
// stays empty here.
ProgramRun::ProgramRun(const std::string& folder)
    : dir_((std::filesystem::create_directories(folder), folder)), cwd_(dir_) {
  std::filesystem::create_directory(dir_ / "images");
  WriteAll(File("images/load.gif"), gif_writer::MakeDemoLoadingGif());
}

ProgramRun::~ProgramRun() {
  // No worker may outlive the application it delivers to.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Pumps for at most 30 s so each live download can deliver to the application before it is
  // destroyed; the loop ends early once none is left.
  while (app_ && THTTPDownload::LiveCount() > 0 && std::chrono::steady_clock::now() < deadline)
    app_->PumpOnce(true);
  app_.reset();
  // The installed services capture this, so they are dropped with the rest of the shared state
  // before this run goes away.
  ResetProgramState();
  ProgramServices() = Services{};
}

void ProgramRun::Write(const std::string& name, const std::string& bytes) const {
  const auto path = dir_ / name;
  std::filesystem::create_directories(path.parent_path());
  WriteAll(path.string(), bytes);
}

void ProgramRun::Start() {
  ResetProgramState();
  Services& s = ProgramServices();
  s = Services{};
  s.internet_connected = [this] { return connected; };
  s.start_program = [this](const std::string& file, const std::string& params) {
    started.emplace_back(file, params);
    return true;
  };
  s.verify = [this](const std::string& path, const std::string& publisher, const std::string& anchors,
                    const std::string& stamp_anchors) {
    verified_paths.push_back(path);
    verified_anchors.emplace_back(anchors, stamp_anchors);
    trust::SignatureCheck c;
    // Only the test publisher, together with a file that accept_launcher approves, is accepted.
    c.accepted = publisher == "Tolvik Test Publisher" && accept_launcher(ReadAll(path));
    c.signer = c.accepted ? publisher : "Somebody Else";
    if (!c.accepted) c.reason = "signer is not the expected publisher";
    return c;
  };
  s.load_settings = [this] {
    // An empty server_url falls back to the harness's own loopback server.
    UpdaterSettings settings{server_url.empty() ? server_.BaseUrl() : server_url, "Tolvik Test Publisher", "roots.pem",
                             "time-stamp-roots.pem"};
    settings.tls_trust_anchors = tls_trust_anchors;
    settings.check_timeout_s = check_timeout_s;
    settings.signed_release = signed_release;
    return settings;
  };
  s.verify_document = [](const std::string& der, const std::string& publisher, const std::string&) {
    trust::SignedDocumentCheck c;
    const std::string mark = "SIGNED BY " + publisher + "\n";
    // A document is accepted only if it begins with "SIGNED BY <publisher>\n", and the rest
    // becomes its content.
    c.accepted = !publisher.empty() && der.rfind(mark, 0) == 0;
    if (c.accepted) c.content = der.substr(mark.size());
    return c;
  };
  s.now = [this] { return now; };
  s.random = [this] {
    ++random_calls;
    return random();
  };
  s.move_into_place = [this](const std::string& from, const std::string& to) {
    // Moving onto refuse_move_to fails without touching the files.
    return to != refuse_move_to && os::MoveIntoPlace(from, to);
  };
  s.http.read_timeout_ms = 3000;
  s.http.connect_timeout_ms = 3000;

  auto backend = std::make_unique<HeadlessBackend>();
  backend_ = backend.get();
  backend_->SetWindowUnavailable(window_unavailable);
  app_ = std::make_unique<Application>(std::move(backend));
  app_->SetTitle("TOLVIK launcher");
  app_->Initialize();
  auto form = std::make_unique<TForm1>();
  if (!note_at_start.empty()) form->NoteAtStart(note_at_start);
  app_->AddForm(std::move(form));
  // The window is shown only if the application did not terminate while the form was added.
  if (!app_->Terminated() && app_->MainForm()) app_->MainForm()->Show();
}

bool ProgramRun::PumpUntil(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    // The deadline is checked only after done(), so a condition that already holds returns true
    // even with a timeout of 0.
    if (std::chrono::steady_clock::now() > deadline) return false;
    app_->PumpOnce(true);
  }
  return true;
}

bool ProgramRun::RunToEnd(int timeout_ms) {
  return PumpUntil([this] { return app_->Terminated(); }, timeout_ms);
}

void ProgramRun::Click(int x, int y) {
  backend_->InjectMouseMove(x, y);
  backend_->InjectMouseDown(x, y);
  backend_->InjectMouseUp(x, y);
  app_->PumpOnce(false);
}

}  // namespace tolvik::test
