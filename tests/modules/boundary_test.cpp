// The executable and its modules may carry different copies of the C++ run-time (the
// updater links it statically, the modules use the shared one). Errors and strings must
// still cross their edge both ways; a link choice that breaks this (a second unwinder, for
// one) ends the process with "terminate called" at the first error of a module.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "base/exception.h"
#include "modules/boundary_probe.h"
#include "platform/posix/modules/module.h"

namespace tolvik::test {
namespace {

bool SharedCxxRuntimeMapped() {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (line.find("libstdc++") != std::string::npos) return true;
  return false;
}
// Before any module is loaded, only the executable's own run-time is there.
const bool kSharedRuntimeAtStart = SharedCxxRuntimeMapped();

class ModuleBoundary : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = std::make_unique<SharedModule>(kBoundaryProbeFile);
    auto entry = module_->Function<BoundaryProbeEntry>(kBoundaryProbeEntry);
    ASSERT_NE(entry, nullptr) << module_->Error();
    probe_.reset(entry());
  }
  std::unique_ptr<SharedModule> module_;
  std::unique_ptr<BoundaryProbe> probe_;
};

TEST_F(ModuleBoundary, RunsWithTheRuntimeLinkedAsTheUpdaterLinksIt) {
  EXPECT_EQ(kSharedRuntimeAtStart, !TOLVIK_STATIC_CXX_RUNTIME);
  EXPECT_TRUE(SharedCxxRuntimeMapped()) << "the probe module must use the shared run-time";
}

TEST_F(ModuleBoundary, ErrorsOfTheModuleReachTheExecutable) {
  for (int round = 0; round < 3; ++round) {  // the run-times keep no broken state behind
    EXPECT_THROW(probe_->ThrowBadAlloc(), std::bad_alloc);
    try {
      probe_->ThrowOwnError("disk full");
      ADD_FAILURE() << "nothing thrown";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message(), "disk full");
    }
  }
  // Each copy of the run-time counts only the throws and catches it made itself, so a
  // module's error leaves the executable's std::uncaught_exceptions() off by one: the
  // modules throw nothing but std::bad_alloc, and nothing of ours reads that count.
}

TEST_F(ModuleBoundary, ErrorsOfTheExecutableComeBackThroughTheModule) {
  const int uncaught = std::uncaught_exceptions();
  auto fail = [](void* context) { throw EFOpenError(*static_cast<std::string*>(context)); };
  for (int round = 0; round < 3; ++round) {
    std::string message = "Unable to open file \"images/load.gif\" #" + std::to_string(round);
    // Kept by the module, thrown again by a later call of it.
    probe_->Deliver(fail, &message);
    try {
      probe_->RethrowPending();
      ADD_FAILURE() << "nothing rethrown";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), message);
    }
    probe_->RethrowPending();  // nothing left pending

    // Unwound through the module's frames, its objects destroyed on the way.
    const int cleanups = probe_->Cleanups();
    EXPECT_THROW(probe_->PassThrough(fail, &message), EFOpenError);
    EXPECT_EQ(probe_->Cleanups(), cleanups + 1);
  }
  // Thrown and caught last by the executable's run-time: its count is back where it was.
  EXPECT_EQ(std::uncaught_exceptions(), uncaught);
}

TEST_F(ModuleBoundary, StringsCrossBothWays) {
  std::string made_here(1000, 'x');
  std::string made_there = probe_->Echo(made_here);
  EXPECT_EQ(made_there, "module saw " + made_here);
  made_there.append(5000, 'y');  // grown and freed by the executable
  EXPECT_EQ(made_there.size(), 11u + 1000u + 5000u);
}

}  // namespace
}  // namespace tolvik::test
