#pragma once
// Running coroutines that wait on real sockets from a plain test body, with a deadline so a
// fault shows as a failure instead of a hung test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "core/async.h"

namespace qm::testing {

// Runs the io_context until pred() holds or the deadline passes; returns pred().
inline bool runUntil(asio::io_context& io, const std::function<bool()>& pred,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!pred()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    io.run_one_for(
        std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(50)));
    if (io.stopped()) io.restart();
  }
  return true;
}

// Awaits the task; nullopt (and a test failure) when it does not finish in time.
template <class T>
std::optional<T> await(asio::io_context& io, Task<T> task,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto out = std::make_shared<std::optional<T>>();
  auto done = std::make_shared<bool>(false);
  asio::co_spawn(io, std::move(task), [out, done](std::exception_ptr e, T value) {
    if (e) {
      ADD_FAILURE() << "the task threw";
    } else {
      out->emplace(std::move(value));
    }
    *done = true;
  });
  if (!runUntil(
          io, [&] { return *done; }, limit))
    ADD_FAILURE() << "the task did not finish in time";
  return std::move(*out);
}

}  // namespace qm::testing
