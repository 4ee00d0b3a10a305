#pragma once
// Orders of the note list. All sorts are stable: ties keep the incoming (table) order.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/record_cache.h"
#include "core/record.h"

namespace qm {

enum class SortKey { ModifiedDesc, ModifiedAsc, CreatedDesc, CreatedAsc, TitleAsc, TitleDesc };
inline constexpr SortKey DEFAULT_SORT_KEY = SortKey::ModifiedDesc;
inline constexpr SortKey ALL_SORT_KEYS[] = {SortKey::ModifiedDesc, SortKey::ModifiedAsc,
                                            SortKey::CreatedDesc,  SortKey::CreatedAsc,
                                            SortKey::TitleAsc,     SortKey::TitleDesc};

std::string_view sortKeyName(SortKey key);
std::optional<SortKey> sortKeyFromName(std::string_view name);
std::string_view sortKeyLabel(SortKey key);

// How a list is ordered: by a sort key, or by the fixed orders of the reminders view (open
// reminders before done ones, then reminder_at ascending) and the trash (trashed_at descending).
enum class ListOrder { Sorted, Reminders, Trash };

// One entry to order: compared by group, then text (bytes), then position, which keeps the
// order stable.
struct OrderItem {
  std::string_view text;
  std::uint8_t group = 0;
  std::uint32_t pos = 0;
};
// Orders the items and keeps the first `count` (all when count is at least the size).
void orderItems(std::vector<OrderItem>& items, bool descending, std::size_t count);

// The Latvian collation key of the folded title, as title orders compare it; empty for an empty
// title.
std::string noteTitleKey(const Record& note);

// Collation keys of folded titles (Latvian), kept per note record.
using TitleKeyCache = RecordCache<std::string>;

// The positions in `notes` of the first `count` entries of the order (all when count is at
// least the size); a partial order costs far less than a full one on long lists.
std::vector<std::size_t> orderPositions(const std::vector<RecordPtr>& notes, ListOrder order,
                                        SortKey key, std::size_t count,
                                        TitleKeyCache* titleKeys = nullptr);

// A new, sorted list.
std::vector<RecordPtr> sortNotes(const std::vector<RecordPtr>& notes, SortKey key,
                                 TitleKeyCache* titleKeys = nullptr);

}  // namespace qm
