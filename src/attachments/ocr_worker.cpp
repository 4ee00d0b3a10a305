/*
 * Runs all engine work on one dedicated thread. Callers push jobs into a queue guarded by a mutex,
 * and the thread's loop pops and runs them in order. onWorker wraps each job so that its result is
 * posted back to the executor of the coroutine that awaits it. The engine is created by open on
 * the first recognition and destroyed by a queued closeEngine job or when the loop ends. join sets
 * stop, the thread drains the queue before it exits, and later pushes then run inline.
 */
#include "attachments/ocr_worker.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qm {

struct OcrWorker::Shared {
  OcrEngineFactory factory;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  bool stop = false;
  // Set by the thread under the mutex just before it returns, so push sees either a running thread
  // or an ended one, never a half-ended one.
  bool ended = false;  // the thread is gone; work runs at once where it is handed over
  std::atomic<bool> cancelled{false};
  std::atomic<bool> hasEngine{false};
  std::unique_ptr<OcrEngine> engine;  // the thread's own

  void push(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      if (!ended) {
        jobs.push_back(std::move(job));
        wake.notify_one();
        return;
      }
    }
    // Runs on the caller's thread after the lock is released; join cancelled first, so a
    // recognition job fails at once and still posts its answer.
    job();  // cancelled by now: it only answers
  }

  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        // A stop with jobs still queued does not end the thread yet; the queue is emptied first,
        // one job per turn.
        wake.wait(lock, [&] { return stop || !jobs.empty(); });
        // Queued work still runs (failing fast once cancelled), so every waiter hears back.
        if (jobs.empty()) {
          // The engine is destroyed here, on its own thread.
          engine.reset();
          hasEngine = false;
          ended = true;
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  Status open() {
    // Later calls reuse the engine; a failed factory leaves it null, so the next recognition tries
    // again.
    if (engine) return {};
    if (cancelled) return Status::failure("cancelled");
    auto made = factory();
    if (!made) return Status::failure(made.message());
    engine = std::move(made.value());
    hasEngine = true;
    return {};
  }
};

namespace {

// Runs work(shared) on the worker thread and resumes the awaiting coroutine on its own
// executor with the result.
template <class T, class Work>
Task<T> onWorker(const std::shared_ptr<OcrWorker::Shared>& shared, Work work) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [](auto handler, std::shared_ptr<OcrWorker::Shared> s, Work work) {
        // std::function needs a copyable callable, and the handler is move-only, so the job holds
        // it through a shared pointer.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        Executor ex = trackedExecutor(asio::get_associated_executor(*h));
        OcrWorker::Shared* raw = s.get();
        raw->push([h, ex, raw, work = std::move(work)]() mutable {
          // Every exception becomes an Error, so an answer is always posted and the awaiting
          // coroutine always resumes.
          T result = [&]() -> T {
            try {
              return work(*raw);
            } catch (const std::exception& e) {  // the engine's own failures, out of memory
              return T(Error{e.what()});
            } catch (...) {
              return T(Error{"recognition failed"});
            }
          }();
          asio::post(ex, [h, result = std::move(result)]() mutable { (*h)(std::move(result)); });
        });
      },
      asio::use_awaitable, shared, std::move(work));
}

}  // namespace

OcrWorker::OcrWorker(OcrEngineFactory factory) : shared_(std::make_shared<Shared>()) {
  shared_->factory = std::move(factory);
  thread_ = std::thread([s = shared_] { s->loop(); });
}

void OcrWorker::join() {
  if (!thread_.joinable()) return;
  cancel();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
  }
  shared_->wake.notify_one();
  thread_.join();
}

Task<Status> OcrWorker::openEngine() {
  return onWorker<Status>(shared_, [](Shared& s) { return s.open(); });
}

Task<Result<OcrOutput>> OcrWorker::recognise(Bytes bytes, std::string mime) {
  return onWorker<Result<OcrOutput>>(
      shared_, [bytes = std::move(bytes), mime = std::move(mime)](Shared& s) -> Result<OcrOutput> {
        // Checked before open, so a cancelled worker never builds an engine only to refuse the
        // picture.
        if (s.cancelled) return Error{"cancelled"};
        if (Status opened = s.open(); !opened) return Error{opened.message()};
        return s.engine->recognise(bytes, mime, s.cancelled);
      });
}

void OcrWorker::closeEngine() {
  // Queued behind earlier jobs, so a recognition handed over before this still finishes with the
  // engine; the next recognition opens a new one.
  shared_->push([raw = shared_.get()] {
    raw->engine.reset();
    raw->hasEngine = false;
  });
}

void OcrWorker::cancel() {
  shared_->cancelled = true;
}

bool OcrWorker::hasEngine() const {
  return shared_->hasEngine;
}

}  // namespace qm
