#include "app/library_caches.h"

#include <algorithm>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

#include "core/log.h"

namespace qm {

struct LibraryCaches::Worker {
  asio::thread_pool pool{1};
};

LibraryCaches::LibraryCaches() = default;

// The worker's thread is joined here; a fold it has not finished is simply dropped.
LibraryCaches::~LibraryCaches() = default;

std::shared_ptr<LibraryCaches> LibraryCaches::of(Repository& repo) {
  return repo.derived<LibraryCaches>([] { return std::make_shared<LibraryCaches>(); });
}

void LibraryCaches::warmUp(SnapshotPtr snapshot, Executor home) {
  if (warming_ || !snapshot) return;
  warming_ = true;
  if (!worker_) worker_ = std::make_unique<Worker>();
  spawnDetached(home, fold(std::move(snapshot)), "[search]");
}

Task<void> LibraryCaches::fold(SnapshotPtr snapshot) {
  // Only the snapshot (immutable, its records shared) crosses to the worker; the cache is
  // touched on this thread alone, after the texts come back.
  std::weak_ptr<LibraryCaches> weak = weak_from_this();
  // A named function object: GCC 12 destroys lambda temporaries inside a co_await expression
  // twice, which would release the snapshot twice.
  auto foldAll = [snapshot = std::move(snapshot)] {
    // In a few slices side by side, so that the texts are ready soon after the load.
    const std::size_t n = snapshot->notes.size();
    const std::size_t k =
        n < 4096 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::vector<SearchTextCache::Prebuilt> out(k);
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < k; ++t)
      helpers.emplace_back(
          [&, t] { out[t] = SearchTextCache::prebuild(*snapshot, n * t / k, n * (t + 1) / k); });
    out[0] = SearchTextCache::prebuild(*snapshot, 0, n / k);
    for (std::thread& h : helpers) h.join();
    return out;
  };
  std::vector<SearchTextCache::Prebuilt> parts =
      co_await runOnWorker(worker_->pool.get_executor(), std::move(foldAll));
  std::shared_ptr<LibraryCaches> self = weak.lock();
  if (!self) co_return;
  for (SearchTextCache::Prebuilt& part : parts) self->search_.adopt(std::move(part));
  self->warm_ = true;
}

}  // namespace qm
