/*
 * Implements the clocks and the two schedulers: real timers on an io_context, and a virtual queue
 * that fires only when a test moves time. LoopScheduler keeps its live timers in a shared table,
 * and pending handlers reach that table only through a weak pointer. VirtualScheduler orders its
 * timers by due instant and then by id.
 */
#include "core/clock.h"

#include <boost/asio/steady_timer.hpp>
#include <unordered_map>

namespace qm {

TimePoint SystemClock::now() const {
  return std::chrono::time_point_cast<Millis>(std::chrono::system_clock::now());
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

struct LoopScheduler::Timers {
  Scheduler::TimerId next = 1;
  std::unordered_map<Scheduler::TimerId, std::unique_ptr<asio::steady_timer>> live;
};

LoopScheduler::LoopScheduler(asio::io_context& io, const Clock& clock)
    : io_(io), clock_(clock), timers_(std::make_shared<Timers>()) {}

LoopScheduler::~LoopScheduler() {
  for (auto& [id, t] : timers_->live) t->cancel();
}

Scheduler::TimerId LoopScheduler::callAfter(Millis delay, std::function<void()> fn) {
  const TimerId id = timers_->next++;
  auto timer = std::make_unique<asio::steady_timer>(io_, delay);
  // A handler that fires after the scheduler is gone finds the table expired and does nothing.
  std::weak_ptr<Timers> weak = timers_;
  timer->async_wait([weak, id, fn = std::move(fn)](const boost::system::error_code& ec) {
    auto timers = weak.lock();
    if (!timers) return;
    auto it = timers->live.find(id);
    if (it == timers->live.end()) return;
    auto keep = std::move(it->second);  // the timer must outlive its own handler
    timers->live.erase(it);
    if (!ec) fn();
  });
  timers_->live.emplace(id, std::move(timer));
  return id;
}

void LoopScheduler::cancel(TimerId id) {
  auto it = timers_->live.find(id);
  if (it == timers_->live.end()) return;
  it->second->cancel();
  // The handler still runs with operation_aborted and removes the entry.
}

Scheduler::TimerId VirtualScheduler::callAfter(Millis delay, std::function<void()> fn) {
  const TimerId id = next_++;
  // The key is due instant, then id, so timers due together fire in the order they were set; a
  // negative delay counts as zero.
  timers_.emplace(std::make_pair(clock_.now() + std::max(delay, Millis{0}), id), std::move(fn));
  return id;
}

void VirtualScheduler::cancel(TimerId id) {
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->first.second == id) {
      timers_.erase(it);
      return;
    }
  }
}

void VirtualScheduler::runReady() {
  // restart is needed because poll leaves the io_context stopped once it runs out of work.
  io_.restart();
  io_.poll();
  // Timers of zero delay count as ready work.
  while (!timers_.empty() && timers_.begin()->first.first <= clock_.now()) {
    auto node = timers_.extract(timers_.begin());
    node.mapped()();
    io_.restart();
    io_.poll();
  }
}

void VirtualScheduler::advance(Millis d) {
  const TimePoint target = clock_.now() + d;
  runReady();
  while (!timers_.empty() && timers_.begin()->first.first <= target) {
    // Time jumps to each timer's own instant. A handler run at 10 ms that calls callAfter(5) is
    // due at 15 ms, and it still fires within the same advance(20).
    clock_.set(std::max(clock_.now(), timers_.begin()->first.first));
    runReady();
  }
  clock_.set(target);
  runReady();
}

}  // namespace qm
