#include "attachments/ocr_runner.h"

#include <optional>
#include <set>

#include "attachments/ocr_text.h"
#include "attachments/ocr_worker.h"
#include "core/log.h"
#include "core/strings.h"

namespace qm {

RecordPtr nextOcrCandidate(const Repository& repo, const std::unordered_set<std::string>& tried) {
  for (const TableRow& row : repo.rows(Kind::Attachments)) {
    const Record& a = *row.record;
    if (a.deleted() || !a.isNull(field::ocr_text)) continue;
    if (!a.str(field::mime).starts_with("image/")) continue;
    if (a.integer(field::size) >= OcrRunner::MAX_BYTES) continue;
    if (tried.contains(std::string(a.id()))) continue;
    return row.record;
  }
  return nullptr;
}

struct OcrRunner::State : std::enable_shared_from_this<State> {
  // Weak: a pass that outlives its runner (its last answer still queued) must not keep the
  // session's Repository, and with it its store, alive past their owners.
  std::weak_ptr<Repository> repo;
  Scheduler& scheduler;
  OcrEngineFactory factory;
  std::shared_ptr<OcrWorker> worker;  // made for the first pass: most sessions have no pictures
  bool cancelled = false;
  bool running = false;
  std::unordered_set<std::string> tried;
  std::set<Scheduler::TimerId> timers;
  Repository::Unsubscribe unsubscribe;
  // Ends the pause between pictures early (on stop); null while not pausing.
  std::function<void()> endPause;
  Scheduler::TimerId pauseTimer = 0;

  State(std::shared_ptr<Repository> r, OcrEngineFactory f)
      : repo(r), scheduler(r->scheduler()), factory(std::move(f)) {}

  void kickAfter(Millis delay) {
    auto id = std::make_shared<Scheduler::TimerId>(0);
    *id = scheduler.callAfter(delay, [weak = weak_from_this(), id] {
      if (auto self = weak.lock()) {
        self->timers.erase(*id);
        self->kick();
      }
    });
    timers.insert(*id);
  }

  void kick() {
    auto r = repo.lock();
    if (running || cancelled || !r || !nextOcrCandidate(*r, tried)) return;
    running = true;
    if (!worker) worker = std::make_shared<OcrWorker>(factory);
    spawnDetached(scheduler.executor(), loop(shared_from_this()), "ocr");
  }

  // The frame holds the state: the pass outlives a runner that stops while it awaits.
  Task<void> loop([[maybe_unused]] std::shared_ptr<State> keepAlive) {
    while (!cancelled) {
      RecordPtr picture;
      std::optional<Bytes> bytes;
      {
        auto r = repo.lock();
        if (!r) break;
        picture = nextOcrCandidate(*r, tried);
        if (!picture) break;
        tried.insert(std::string(picture->id()));
        try {
          bytes = co_await r->getAttachmentData(std::string(picture->id()));
        } catch (const std::exception& e) {
          logLine("ocr", "reading picture " + std::string(picture->id()) + " failed: " + e.what());
        }
      }
      const std::string id(picture->id());
      if (cancelled) break;
      if (!bytes) continue;
      Result<OcrOutput> read =
          co_await worker->recognise(std::move(*bytes), std::string(picture->str(field::mime)));
      auto r = repo.lock();
      if (cancelled || !r) break;
      if (read) {
        r->setAttachmentOcr(id, ocrTextToStore(read->text, read->confidence));
      } else {
        // Left unread until the next start; the reason helps when a format is never read.
        logLine("ocr", "picture " + id + " not read: " + read.message());
      }
      r.reset();
      co_await pause();
    }
    worker->closeEngine();
    running = false;
  }

  Task<void> pause() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          using Handler = decltype(handler);
          auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
          auto resume = [held] {
            if (!*held) return;
            Handler h = std::move(**held);
            held->reset();
            auto ex = asio::get_associated_executor(h);
            asio::post(ex, std::move(h));
          };
          endPause = resume;
          pauseTimer = scheduler.callAfter(PAUSE, [this, resume] {
            endPause = nullptr;
            pauseTimer = 0;
            resume();
          });
        },
        asio::use_awaitable);
  }

  void stop() {
    if (cancelled) return;
    cancelled = true;
    for (auto id : timers) scheduler.cancel(id);
    timers.clear();
    if (auto u = std::exchange(unsubscribe, nullptr)) u();
    if (worker) {
      worker->cancel();
      worker->closeEngine();
    }
    if (pauseTimer) scheduler.cancel(std::exchange(pauseTimer, 0));
    if (auto wake = std::exchange(endPause, nullptr)) wake();
  }
};

OcrRunner::OcrRunner(std::shared_ptr<Repository> repo, OcrEngineFactory factory)
    : state_(std::make_shared<State>(repo, std::move(factory))) {
  state_->kickAfter(FIRST_START);
  state_->unsubscribe = repo->subscribe([weak = std::weak_ptr<State>(state_)] {
    if (auto s = weak.lock(); s && !s->cancelled) s->kickAfter(AFTER_CHANGE);
  });
}

OcrRunner::~OcrRunner() {
  stop();
  // The worker's answers go to the interface thread's io_context, which may end soon after
  // this runner does: none may still be on its way then.
  if (state_->worker) state_->worker->join();
}

void OcrRunner::stop() {
  state_->stop();
}

bool OcrRunner::running() const {
  return state_->running;
}

bool OcrRunner::engineLoaded() const {
  return state_->worker && state_->worker->hasEngine();
}

}  // namespace qm
