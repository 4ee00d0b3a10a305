/*
 * Serves attachment bytes and thumbnails through coroutines. Both bytes and thumbnail go through
 * shared, which keys requests by repository pointer and id: while one load for a key is in flight,
 * later requests wait on its Pending record and reuse its result. thumbnail checks a byte-bounded
 * LRU cache (a list plus an index map), and on a miss it awaits bytes and decodes them on a
 * one-thread pool, resuming on the caller's executor. An unreadable picture is cached as an empty
 * entry, but missing bytes are not cached.
 */
#include "attachments/attachment_loader.h"

#include <boost/asio/thread_pool.hpp>

#include "attachments/thumbnail.h"
#include "core/log.h"

namespace qm {

// The result is stored and done set before the waiters are notified, so a woken waiter always
// finds the result.
struct AttachmentLoader::Pending {
  bool done = false;
  SharedBytes result;
  Waiters waiters;
};

namespace {

// Runs `work` on the pool and resumes the caller on its own executor with the result.
template <class T>
Task<T> onPool(asio::thread_pool& pool, std::function<T()> work) {
  // The handler goes into a shared_ptr so the posted job and its reply can both carry it. The
  // caller's executor is read before the job leaves the caller's thread, and the result is posted
  // back to it.
  return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
      [&pool](auto handler, std::function<T()> job) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        Executor ex = trackedExecutor(asio::get_associated_executor(*h));
        asio::post(pool, [job = std::move(job), h, ex]() mutable {
          T result = job();
          asio::post(ex, [h, result = std::move(result)]() mutable { (*h)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace

AttachmentLoader::AttachmentLoader(std::size_t thumbnailCacheBytes)
    : pool_(std::make_unique<asio::thread_pool>(1)), maxThumbBytes_(thumbnailCacheBytes) {}

AttachmentLoader::~AttachmentLoader() {
  // join blocks until the worker has run every job already posted.
  pool_->join();
}

RecordPtr AttachmentLoader::record(const Repository& repo, std::string_view id) {
  RecordPtr r = repo.get(Kind::Attachments, id);
  // A record marked deleted counts as absent.
  if (!r || r->flag(field::deleted)) return nullptr;
  return r;
}

Task<SharedBytes> AttachmentLoader::shared(std::map<Key, std::shared_ptr<Pending>>& inFlight,
                                           Key key, Task<SharedBytes> load) {
  // The loop rechecks done after every wake-up, so a wake-up before the result is set just waits
  // again.
  if (auto it = inFlight.find(key); it != inFlight.end()) {
    std::shared_ptr<Pending> pending = it->second;
    while (!pending->done) co_await pending->waiters.wait();
    co_return pending->result;
  }
  auto pending = std::make_shared<Pending>();
  inFlight.emplace(key, pending);
  SharedBytes result;
  try {
    // A load that throws is logged and treated as a null result, and its waiters get null too.
    result = co_await std::move(load);
  } catch (const std::exception& e) {
    logLine("attachments", std::string("loading failed: ") + e.what());
  }
  // Finished either way: the next request starts afresh.
  inFlight.erase(key);
  pending->result = result;
  pending->done = true;
  pending->waiters.notifyAll();
  co_return result;
}

// Locals rather than temporaries inside co_await: GCC 12 mishandles the latter.
Task<SharedBytes> AttachmentLoader::bytes(std::shared_ptr<Repository> repo, std::string id) {
  Key key{repo.get(), id};
  Task<SharedBytes> load = loadBytes(repo, id);
  SharedBytes out = co_await shared(loading_, std::move(key), std::move(load));
  co_return out;
}

Task<SharedBytes> AttachmentLoader::loadBytes(std::shared_ptr<Repository> repo, std::string id) {
  ++loadsStarted_;
  std::optional<Bytes> data = co_await repo->getAttachmentData(id);
  // No data gives a null pointer, not an empty buffer.
  if (!data) co_return nullptr;
  co_return std::make_shared<const Bytes>(std::move(*data));
}

Task<SharedBytes> AttachmentLoader::thumbnail(std::shared_ptr<Repository> repo, std::string id) {
  if (auto it = thumbIndex_.find(id); it != thumbIndex_.end()) {
    // A hit moves its entry to the front as most recently used. A remembered empty value gives
    // null without decoding again.
    thumbs_.splice(thumbs_.begin(), thumbs_, it->second);
    SharedBytes kept = it->second->second;
    co_return kept && !kept->empty() ? kept : nullptr;
  }
  Key key{repo.get(), id};
  Task<SharedBytes> make = makeThumbnail(repo, id);
  SharedBytes out = co_await shared(thumbnailing_, std::move(key), std::move(make));
  co_return out;
}

Task<SharedBytes> AttachmentLoader::makeThumbnail(std::shared_ptr<Repository> repo,
                                                  std::string id) {
  SharedBytes source = co_await bytes(repo, id);
  if (!source) co_return nullptr;  // not remembered: the bytes may come later
  std::function<Result<Bytes>()> work = [source] {
    return qm::makeThumbnail(*source, THUMBNAIL_SIDE);
  };
  // The decode runs on the pool, but the coroutine resumes on its own executor, so remember and
  // the cache are never touched from the worker.
  Result<Bytes> made = co_await onPool<Result<Bytes>>(*pool_, std::move(work));
  ++thumbnailsMade_;
  if (!made) {
    // An empty buffer marks the picture as unreadable so it is not decoded again.
    remember(id, std::make_shared<const Bytes>());
    co_return nullptr;
  }
  auto thumb = std::make_shared<const Bytes>(std::move(*made));
  remember(id, thumb);
  co_return thumb;
}

void AttachmentLoader::remember(const std::string& id, SharedBytes thumb) {
  if (auto it = thumbIndex_.find(id); it != thumbIndex_.end()) {
    // Replacing an entry subtracts its old size first, keeping thumbBytes_ equal to the sum of the
    // kept sizes.
    thumbBytes_ -= it->second->second->size();
    thumbs_.erase(it->second);
    thumbIndex_.erase(it);
  }
  thumbBytes_ += thumb->size();
  thumbs_.emplace_front(id, std::move(thumb));
  thumbIndex_[id] = thumbs_.begin();
  // Evicts least recently used entries from the back, but never the newest. With a budget of 8
  // MiB, a 5 MiB entry followed by a new 4 MiB one makes 9 MiB, so the 5 MiB entry goes and 4 MiB
  // remains.
  while (thumbBytes_ > maxThumbBytes_ && thumbs_.size() > 1) {
    thumbBytes_ -= thumbs_.back().second->size();
    thumbIndex_.erase(thumbs_.back().first);
    thumbs_.pop_back();
  }
}

}  // namespace qm
