#pragma once
// Mutual exclusion between coroutines on one thread: the holder may await the network while
// the others wait their turn. A hold may outlive the lock's owner (a coroutine frame destroyed
// with its io_context), so the state is shared.
#include <memory>

#include "core/async.h"

namespace qm::sync {

class AsyncLock {
  struct State {
    bool busy = false;
    Waiters waiters;
  };

 public:
  class Hold {
   public:
    explicit Hold(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Hold(Hold&& o) noexcept = default;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (state_) {
        state_->busy = false;
        state_->waiters.notifyAll();
      }
    }

   private:
    std::shared_ptr<State> state_;
  };

  Task<Hold> acquire() {
    auto state = state_;
    while (state->busy) co_await state->waiters.wait();
    state->busy = true;
    co_return Hold(state);
  }

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qm::sync
