#pragma once
// Every "now" and every timer of the system goes through these, so tests run on virtual time.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/async.h"

namespace qm {

using Millis = std::chrono::milliseconds;
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Millis>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  static const SystemClock& instance();
};

class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{}) : now_(start) {}
  TimePoint now() const override { return now_; }
  void set(TimePoint t) { now_ = t; }
  void advance(Millis d) { now_ += d; }

 private:
  TimePoint now_;
};

// Timers and deferred work on the interface thread.
class Scheduler {
 public:
  using TimerId = std::uint64_t;
  virtual ~Scheduler() = default;
  virtual const Clock& clock() const = 0;
  virtual Executor executor() const = 0;
  // Runs fn on the interface thread after the delay; 0 means "after the current unit of work".
  virtual TimerId callAfter(Millis delay, std::function<void()> fn) = 0;
  virtual void cancel(TimerId id) = 0;

  TimePoint now() const { return clock().now(); }
  void post(std::function<void()> fn) const { asio::post(executor(), std::move(fn)); }
};

// Real time over an io_context (the interface thread).
class LoopScheduler final : public Scheduler {
 public:
  explicit LoopScheduler(asio::io_context& io, const Clock& clock = SystemClock::instance());
  ~LoopScheduler() override;
  const Clock& clock() const override { return clock_; }
  Executor executor() const override { return io_.get_executor(); }
  TimerId callAfter(Millis delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Timers;
  asio::io_context& io_;
  const Clock& clock_;
  std::shared_ptr<Timers> timers_;
};

// Virtual time for tests: nothing fires until advance() moves the clock past it.
class VirtualScheduler final : public Scheduler {
 public:
  explicit VirtualScheduler(asio::io_context& io,
                            TimePoint start = TimePoint{Millis{1'700'000'000'000}})
      : io_(io), clock_(start) {}
  const Clock& clock() const override { return clock_; }
  ManualClock& manualClock() { return clock_; }
  Executor executor() const override { return io_.get_executor(); }
  TimerId callAfter(Millis delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Moves virtual time forward, running every timer that falls due in order, and the work each
  // one posts, at its own instant.
  void advance(Millis d);
  // Runs all work that is ready now without moving time.
  void runReady();
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  asio::io_context& io_;
  ManualClock clock_;
  TimerId next_ = 1;
  std::multimap<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
};

}  // namespace qm
