#pragma once
// Folded search texts of notes, kept per note record value so that a repeated search over
// unchanged notes costs only the substring tests.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/record.h"

namespace qm {

using AttachmentsByNote = std::unordered_map<std::string_view, std::vector<RecordPtr>>;

// The folded texts one note is searched in. `all` is the folded title, a line break, the
// folded `content_text`, a line break and the folded recognised text of the attachments joined
// by line breaks; the other two are its leading parts.
struct NoteSearchText {
  std::string_view all;
  std::string_view titleAndText;
  std::string_view title;
};

// The texts of one note, built without a cache.
class OwnedSearchText {
 public:
  OwnedSearchText() = default;
  OwnedSearchText(const Record& note, const std::vector<RecordPtr>& attachments);
  NoteSearchText view() const;
  const std::string& recognised() const { return recognised_; }

 private:
  std::string haystack_;
  std::string recognised_;  // the joined ocr_text the haystack was built from, unfolded
  std::uint32_t titleEnd_ = 0;
  std::uint32_t textEnd_ = 0;
};

// Records are immutable values, so a live record at a known identity still has the title and
// text its haystack was folded from; the joined recognised text is compared as well, because
// attachments change on their own. Entries hold their record weakly and are released once it is
// gone. Haystacks live in large blocks in the order they were first searched, so that a search
// reads memory front to back. Not thread-safe: it belongs to the interface thread like the
// snapshots it serves.
class Snapshot;

class SearchTextCache {
 public:
  // Texts folded away from any cache, for the snapshot's notes at positions [begin, end) (all
  // by default): pure work for worker threads, handed to adopt() on the cache's thread.
  class Prebuilt;
  static Prebuilt prebuild(const Snapshot& snapshot, std::size_t begin = 0,
                           std::size_t end = SIZE_MAX);
  // Takes the prebuilt texts over without copying them; an entry the cache already has (a note
  // searched meanwhile) and a record that is gone keep what the cache had. Returns how many
  // entries were added. Not during a pass.
  std::size_t adopt(Prebuilt prebuilt);

  SearchTextCache();
  ~SearchTextCache();
  SearchTextCache(const SearchTextCache&) = delete;
  SearchTextCache& operator=(const SearchTextCache&) = delete;

  // The note's texts, built or rebuilt when needed. The views stay valid until the next call
  // of texts(), the end of a pass or releaseExpired().
  NoteSearchText texts(const RecordPtr& note, const std::vector<RecordPtr>& attachments);

  class Pass;
  // One search over a list of `count` notes whose attachments are `attachments` (may be null).
  // `source` owns that map and is immutable while alive (a snapshot): as long as the same source
  // comes back, recognised texts need no comparing, and for a new source only the notes whose
  // attachment records differ from the last source's are looked at. A null source is never
  // taken as unchanged. One pass at a time.
  Pass beginPass(std::size_t count, const AttachmentsByNote* attachments,
                 std::shared_ptr<const void> source);

  // Releases the entries of records that no longer exist and returns how many went. Also runs
  // by itself once enough notes have been replaced.
  std::size_t releaseExpired();

  std::size_t size() const { return entries_.size(); }
  // How many haystacks were folded since the cache was made (each one a miss).
  std::uint64_t builds() const { return builds_; }
  // Bytes of folded text held, and how many of them belong to no entry any more.
  std::size_t heldBytes() const { return heldBytes_; }
  std::size_t garbageBytes() const { return garbageBytes_; }

 private:
  struct Entry {
    std::weak_ptr<const Record> record;
    const char* data = nullptr;  // in one of the blocks
    std::uint32_t size = 0;
    std::uint32_t titleEnd = 0;
    std::uint32_t textEnd = 0;
    std::uint64_t moveStamp = 0;
    std::uint32_t version = 0;  // counts rebuilds
    std::string recognised;     // joined ocr_text, unfolded
    NoteSearchText view() const;
  };
  // What a pass found at one position of the list: the haystack as built for the attachments
  // of source generation `sourceGen`. A rebuild of the entry leaves the old bytes in place until
  // the next compaction, so the view stays right for that generation until then.
  struct Slot {
    std::weak_ptr<const Record> note;
    Entry* entry = nullptr;
    NoteSearchText text;
    std::size_t idHash = 0;
    std::uint64_t sourceGen = 0;
    std::uint32_t entryVersion = 0;
    bool trusted = false;
    bool noRecognised = false;
  };
  struct FreeBytes {
    void operator()(char* p) const;
  };
  struct Block {
    std::unique_ptr<char, FreeBytes> bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
  };

  Entry& entryFor(const RecordPtr& note, const std::vector<RecordPtr>& attachments);
  void build(Entry& entry, const Record& note, const std::vector<RecordPtr>& attachments);
  // Room for n bytes at the end of the last block, kept by commit() (of at most n).
  char* reserve(std::size_t n);
  void commit(std::size_t n);
  char* allocate(std::size_t n);
  bool sweepDue() const;
  std::size_t sweep();
  void compact();
  void maintain(bool sweepNow = false);
  void finishPass();
  bool mayHaveAttachments(std::size_t idHash, const AttachmentsByNote* attachments);
  void diffAttachments(const AttachmentsByNote* now);

  // Node-based, so an Entry never moves while it exists. The nodes come from a pool: a cold
  // pass makes one per note, and the pool hands them out from large chunks.
  std::pmr::unsynchronized_pool_resource entryPool_;
  std::pmr::unordered_map<const Record*, Entry> entries_{&entryPool_};
  std::vector<Block> blocks_;
  std::vector<Slot> slots_;  // per position of the list searched last
  std::uint64_t sourceGen_ = 0;
  std::weak_ptr<const void> lastSource_;
  // The last source's attachment lists, keyed by their first record and held here, so that
  // they stay comparable by identity without keeping the whole source alive.
  struct AttachedList {
    std::vector<RecordPtr> records;
    std::size_t idHash = 0;
    bool seen = false;
  };
  std::unordered_map<const Record*, AttachedList> lastAttachments_;
  bool lastAttachmentsKnown_ = false;
  // Hashes of the ids of notes whose attachments differ between the last two sources.
  std::vector<std::size_t> changedIds_;
  bool diffKnown_ = false;
  std::vector<std::size_t> attachedIds_;  // hashes of the ids of notes with attachments
  std::uint64_t attachedIdsGen_ = 0;
  std::uint64_t moveStamp_ = 0;
  std::size_t mayBeExpired_ = 0;  // entries whose record may have gone since the last sweep
  std::size_t heldBytes_ = 0;
  std::size_t garbageBytes_ = 0;
  std::uint64_t builds_ = 0;
  bool passOpen_ = false;
};

class SearchTextCache::Prebuilt {
 public:
  Prebuilt();
  ~Prebuilt();
  Prebuilt(Prebuilt&&) noexcept;
  Prebuilt& operator=(Prebuilt&&) noexcept;
  std::size_t size() const { return items_.size(); }

 private:
  friend class SearchTextCache;
  struct Item {
    std::weak_ptr<const Record> record;
    const char* data = nullptr;
    std::uint32_t size = 0;
    std::uint32_t titleEnd = 0;
    std::uint32_t textEnd = 0;
    std::string recognised;
  };
  std::vector<Block> blocks_;
  std::vector<Item> items_;
  std::size_t bytes_ = 0;
};

class SearchTextCache::Pass {
 public:
  ~Pass();
  Pass(Pass&& other) noexcept;
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  Pass& operator=(Pass&&) = delete;

  // The texts of the note at this position of the list. Valid until the pass ends.
  NoteSearchText texts(std::size_t index, const RecordPtr& note);

  // Starts loading what building the texts of the notes a little after `index` of `notes` will
  // read, so that a cold pass does not wait on memory note by note. Call at each index in turn,
  // from 0; it costs next to nothing for notes whose texts are cached.
  void prefetch(const std::vector<RecordPtr>& notes, std::size_t index);

 private:
  friend class SearchTextCache;
  Pass(SearchTextCache& cache, const AttachmentsByNote* attachments)
      : cache_(&cache), attachments_(attachments) {}
  SearchTextCache* cache_;
  const AttachmentsByNote* attachments_;
  std::uint32_t toBuild_ = 0;  // see prefetch()
};

}  // namespace qm
