#pragma once
// The one place that pulls in Asio for the core. Boost 1.74's awaitable.hpp uses std::exchange
// without including <utility>, so it must come first.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace qm {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

// An executor that keeps its io_context running while work it was handed is still out
// on another thread (the store thread posts completions back through it).
inline Executor trackedExecutor(const Executor& ex) {
  return asio::prefer(ex, asio::execution::outstanding_work.tracked);
}

// A one-shot wake-up list: coroutines park in wait() and resume (posted, in order) at the next
// notifyAll(). The building block for "wait until something settles" loops.
class Waiters {
 public:
  Task<void> wait() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          waiting_.push_back([shared] {
            auto ex = asio::get_associated_executor(*shared);
            asio::post(ex, [shared] { (*shared)(); });
          });
        },
        asio::use_awaitable);
  }
  void notifyAll() {
    auto pending = std::move(waiting_);
    waiting_.clear();
    for (auto& w : pending) w();
  }
  bool empty() const { return waiting_.empty(); }

 private:
  std::vector<std::function<void()>> waiting_;
};

// Runs fn on the worker executor and resumes on the caller's executor with its result; the
// caller's executor is kept busy meanwhile.
template <class F>
Task<std::invoke_result_t<F>> runOnWorker(Executor worker, F fn) {
  using R = std::invoke_result_t<F>;
  const Executor home = trackedExecutor(co_await asio::this_coro::executor);
  // A named initiation: GCC 12 destroys lambda temporaries inside a co_await expression twice.
  auto initiate = [worker, home, fn = std::move(fn)](auto handler) mutable {
    asio::post(worker, [home, fn = std::move(fn), handler = std::move(handler)]() mutable {
      R result = fn();
      asio::post(home, [result = std::move(result), handler = std::move(handler)]() mutable {
        handler(std::move(result));
      });
    });
  };
  R result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      std::move(initiate), asio::use_awaitable);
  co_return std::move(result);
}

// Starts a coroutine whose failure is a programming error: logged, never rethrown (a rethrow
// from a co_spawn completion handler would abort the process).
void spawnDetached(const Executor& ex, Task<void> task, const char* area);

}  // namespace qm
