#pragma once
// Attachment bytes and card thumbnails for the transports. Views that ask for the same
// attachment while it loads share one load; a load that finds nothing is forgotten, so a later
// request tries again (the bytes may have arrived meanwhile). Thumbnails are made on a worker
// thread, once per attachment, and kept in a bounded cache.
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/async.h"
#include "core/repository.h"

namespace boost::asio {
class thread_pool;
}

namespace qm {

using SharedBytes = std::shared_ptr<const Bytes>;

class AttachmentLoader {
 public:
  // `thumbnailCacheBytes`: the most thumbnail bytes kept; the least recently used go first.
  explicit AttachmentLoader(std::size_t thumbnailCacheBytes = 8 << 20);
  ~AttachmentLoader();
  AttachmentLoader(const AttachmentLoader&) = delete;
  AttachmentLoader& operator=(const AttachmentLoader&) = delete;

  // The attachment record `id` of `repo` when it is a live one (the caller's ownership check).
  static RecordPtr record(const Repository& repo, std::string_view id);

  // The bytes of attachment `id` (getAttachmentData: local, else fetched); null when none.
  Task<SharedBytes> bytes(std::shared_ptr<Repository> repo, std::string id);
  // The card thumbnail of picture attachment `id`; null when it has no bytes or they are no
  // readable picture.
  Task<SharedBytes> thumbnail(std::shared_ptr<Repository> repo, std::string id);

  // Loads of bytes started (getAttachmentData calls) and thumbnails made, for tests.
  std::size_t loadsStarted() const { return loadsStarted_; }
  std::size_t thumbnailsMade() const { return thumbnailsMade_; }

 private:
  using Key = std::pair<const Repository*, std::string>;
  struct Pending;
  // Awaits `load` unless the same key is loading already, then shares that one's result.
  Task<SharedBytes> shared(std::map<Key, std::shared_ptr<Pending>>& inFlight, Key key,
                           Task<SharedBytes> load);
  Task<SharedBytes> loadBytes(std::shared_ptr<Repository> repo, std::string id);
  Task<SharedBytes> makeThumbnail(std::shared_ptr<Repository> repo, std::string id);
  void remember(const std::string& id, SharedBytes thumb);

  std::unique_ptr<asio::thread_pool> pool_;
  std::map<Key, std::shared_ptr<Pending>> loading_;
  std::map<Key, std::shared_ptr<Pending>> thumbnailing_;
  // Thumbnails by attachment id (ids are unique), most recently used first. An empty value
  // remembers a picture that could not be read.
  std::list<std::pair<std::string, SharedBytes>> thumbs_;
  std::unordered_map<std::string, std::list<std::pair<std::string, SharedBytes>>::iterator>
      thumbIndex_;
  std::size_t thumbBytes_ = 0;
  std::size_t maxThumbBytes_;
  std::size_t loadsStarted_ = 0;
  std::size_t thumbnailsMade_ = 0;
};

}  // namespace qm
