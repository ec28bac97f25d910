/*
 * Tests CallWithDeadline. A quick call returns its value. A call that outlives the deadline yields
 * no value close to the deadline, and the result it makes later is destroyed once that call
 * finishes.
 */
#include "base/bounded_call.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace tolvik {
namespace {

using Clock = std::chrono::steady_clock;

TEST(CallWithDeadline, ReturnsTheResultOfAQuickCall) {
  const auto r = CallWithDeadline<int>([] { return 42; }, Clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
}

TEST(CallWithDeadline, AbandonsACallThatOutlivesTheDeadlineAndReleasesItsResultLater) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto freed = std::make_shared<std::atomic<bool>>(false);
  // Result signals its destruction through the shared flag; a moved-from object holds a null
  // pointer, so only the last owner sets it.
  struct Result {
    std::shared_ptr<std::atomic<bool>> freed;
    ~Result() {
      if (freed) *freed = true;
    }
    Result(std::shared_ptr<std::atomic<bool>> f) : freed(std::move(f)) {}
    Result(Result&& o) noexcept : freed(std::move(o.freed)) {}
  };
  const auto start = Clock::now();
  auto r = CallWithDeadline<Result>(
      [released, freed] {
        released.wait();  // a name lookup that hangs
        return Result(freed);
      },
      start + std::chrono::milliseconds(200));
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(r.has_value());
  // The lower bound shows the deadline was waited out; the 3 s ceiling shows the still-blocked
  // call was not waited for.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
  EXPECT_LT(waited, std::chrono::seconds(3));
  // Only now does the blocked call return, building a Result that nobody reads.
  release.set_value();
  // The helper thread destroys the abandoned result when the call ends.
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!*freed && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*freed);
}

}  // namespace
}  // namespace tolvik
