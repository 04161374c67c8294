// SPDX-License-Identifier: MIT
// A call run on a thread of its own and waited for with a limit, so that a
// call that never returns fails its test instead of hanging it. The limit is
// a safety net against a hang, not a timing assertion.
#ifndef KARVEL_TESTS_SUPPORT_BACKGROUNDCALL_H
#define KARVEL_TESTS_SUPPORT_BACKGROUNDCALL_H

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace KarvelTest {

class BackgroundCall {
public:
  /// `call` returns an int, kept as the result, or nothing.
  template <class Call>
  explicit BackgroundCall(Call call) : state(std::make_shared<State>()) {
    thread = std::thread([state = state, call] {
      int answer = 0;
      if constexpr (std::is_void_v<std::invoke_result_t<Call>>)
        call();
      else
        answer = call();
      std::lock_guard<std::mutex> guard(state->mutex);
      state->result = answer;
      state->done = true;
      state->changed.notify_all();
    });
  }

  /// Joins a call that came back; one still running is left behind, so a
  /// failed test ends instead of waiting for it.
  ~BackgroundCall() {
    if (ReturnedYet())
      thread.join();
    else
      thread.detach();
  }
  BackgroundCall(const BackgroundCall &) = delete;
  BackgroundCall &operator=(const BackgroundCall &) = delete;

  /// False when the call has not come back within `limit`.
  bool Returned(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(state->mutex);
    return state->changed.wait_for(lock, limit, [this] { return state->done; });
  }
  bool ReturnedYet() {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->done;
  }
  /// The call's answer once it returned; -100 before.
  int Result() {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->result;
  }

private:
  // Shared with the thread, which may outlive this object.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int result = -100;
  };
  std::shared_ptr<State> state;
  std::thread thread;
};

} // namespace KarvelTest

#endif // KARVEL_TESTS_SUPPORT_BACKGROUNDCALL_H
