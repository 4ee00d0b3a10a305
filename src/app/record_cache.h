#pragma once
// Values derived from record values, kept while the record lives. Records are immutable, so a
// live record at a known address still has the fields its value was derived from; a changed
// note is a new record and misses. Interface thread only.
#include <cstddef>
#include <memory>
#include <unordered_map>

#include "core/record.h"

namespace qm {

template <class T>
class RecordCache {
 public:
  // The cached value of the record, made by make(record) on a miss. The reference stays valid
  // until prune().
  template <class Make>
  const T& get(const RecordPtr& record, Make&& make) {
    auto it = entries_.find(record.get());
    if (it != entries_.end() && !it->second.owner.expired()) return it->second.value;
    if (it != entries_.end()) entries_.erase(it);  // the address was reused by a new record
    auto [inserted, ok] = entries_.emplace(record.get(), Entry{record, make(*record)});
    (void)ok;
    return inserted->second.value;
  }

  // Drops the values of records that are gone once the cache holds more than twice `live`.
  void prune(std::size_t live) {
    if (entries_.size() <= 2 * live + 64) return;
    std::erase_if(entries_, [](const auto& e) { return e.second.owner.expired(); });
  }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::weak_ptr<const Record> owner;
    T value;
  };
  std::unordered_map<const Record*, Entry> entries_;
};

}  // namespace qm
