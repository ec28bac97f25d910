// Runs a blocking call that has no time-out of its own (the system's name lookup) on a
// helper thread and waits for it at most until a deadline. A call that outlives its
// deadline is abandoned, not stopped: it ends on its own later, and whatever it returns
// is then destroyed on the helper thread, so T must release its resources in its
// destructor (a unique_ptr with a deleter, for instance). Any thread; never throws but
// bad_alloc.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvik {

// Milliseconds left until `deadline`, never negative. Any thread; never throws.
inline int Remaining(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : left >= INT_MAX ? INT_MAX : static_cast<int>(left);
}

// `timeout_ms` (negative: none) shortened to what is left until `deadline`; max() is no
// deadline. Any thread; never throws.
inline int Bounded(int timeout_ms, std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return timeout_ms;
  const int left = Remaining(deadline);
  return timeout_ms < 0 ? left : std::min(timeout_ms, left);
}

// The earlier of `deadline` and `timeout_ms` from now (negative: no time-out), so that
// a whole series of waits, not each wait, ends by then. Any thread; never throws.
inline std::chrono::steady_clock::time_point Within(
    int timeout_ms, std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
  if (timeout_ms < 0) return deadline;
  return std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}

// Whether `deadline` (max(): none) has passed. Any thread; never throws.
inline bool Passed(std::chrono::steady_clock::time_point deadline) {
  return deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= deadline;
}

// The call's result, or nullopt when the deadline came first or no thread could be started.
template <class T, class Call>
std::optional<T> CallWithDeadline(Call call, std::chrono::steady_clock::time_point deadline) {
  struct State {
    std::mutex mutex;
    std::condition_variable done_changed;
    bool done = false;
    std::optional<T> result;
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, call = std::move(call)]() mutable {
      T result = call();
      const std::lock_guard<std::mutex> lock(state->mutex);
      state->result.emplace(std::move(result));
      state->done = true;
      state->done_changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock<std::mutex> lock(state->mutex);
  if (!state->done_changed.wait_until(lock, deadline, [&] { return state->done; })) return std::nullopt;
  return std::move(state->result);
}

}  // namespace tolvik
