/*
 * Orders note lists by building one OrderItem per note (group, byte text, original position) and
 * sorting those items instead of the records. orderPositions picks each item's text, group and the
 * direction from the list order and sort key. orderItems sorts fully or partially, and sortNotes
 * maps the resulting positions back to records. Title orders compare collation keys, taken from a
 * caller's TitleKeyCache or computed into a local vector for the call. The kKeys table ties each
 * SortKey to its stored name and its label.
 */
#include "app/sort_notes.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "content/messages.h"
#include "core/collation.h"
#include "core/text_utils.h"

namespace qm {

namespace {

struct KeyInfo {
  SortKey key;
  std::string_view name;
  std::string_view label;
};
// The single source for the name and label lookups below; each lookup scans it in order.
constexpr KeyInfo kKeys[] = {
    {SortKey::ModifiedDesc, "modified_desc", msg::sortModifiedDesc},
    {SortKey::ModifiedAsc, "modified_asc", msg::sortModifiedAsc},
    {SortKey::CreatedDesc, "created_desc", msg::sortCreatedDesc},
    {SortKey::CreatedAsc, "created_asc", msg::sortCreatedAsc},
    {SortKey::TitleAsc, "title_asc", msg::sortTitleAsc},
    {SortKey::TitleDesc, "title_desc", msg::sortTitleDesc},
};

}  // namespace

// The binary collation key of the folded title; empty for an empty title (sorted last apart).
std::string noteTitleKey(const Record& note) {
  const std::string_view title = note.str(field::title);
  if (title.empty()) return {};
  std::string key = latvianSortKey(foldText(title));
  // A non-empty title whose collation key is empty gets a one-byte key, so it stays in the titled
  // group instead of being sorted with untitled notes.
  if (key.empty()) key.push_back('\x01');  // a title that collates to nothing is still not empty
  return key;
}

// The group always sorts ascending and only the text comparison flips for descending. Ties fall
// back to ascending position in both directions, which keeps the sort stable. When count is below
// the size, only the first count items are sorted and the rest dropped; for example, 10,000 items
// with count 50 leave 50.
void orderItems(std::vector<OrderItem>& items, bool descending, std::size_t count) {
  auto less = [descending](const OrderItem& a, const OrderItem& b) {
    if (a.group != b.group) return a.group < b.group;
    const int c = a.text.compare(b.text);
    if (c != 0) return descending ? c > 0 : c < 0;
    return a.pos < b.pos;  // stability
  };
  if (count < items.size()) {
    std::partial_sort(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count),
                      items.end(), less);
    items.resize(count);
  } else {
    std::sort(items.begin(), items.end(), less);
  }
}

// A key missing from the table falls back to the default key's name.
std::string_view sortKeyName(SortKey key) {
  for (const auto& k : kKeys) {
    if (k.key == key) return k.name;
  }
  return "modified_desc";
}

// An unknown name yields nullopt and leaves the choice to the caller.
std::optional<SortKey> sortKeyFromName(std::string_view name) {
  for (const auto& k : kKeys) {
    if (k.name == name) return k.key;
  }
  return std::nullopt;
}

std::string_view sortKeyLabel(SortKey key) {
  for (const auto& k : kKeys) {
    if (k.key == key) return k.label;
  }
  return "";
}

std::vector<std::size_t> orderPositions(const std::vector<RecordPtr>& notes, ListOrder order,
                                        SortKey key, std::size_t count, TitleKeyCache* titleKeys) {
  const std::size_t n = notes.size();
  std::vector<OrderItem> items(n);
  // OrderItem::text is a string_view, so the keys it points to must outlive orderItems. The vector
  // is sized before the loop so that no reallocation moves the strings under those views.
  std::vector<std::string> ownKeys;  // title keys when there is no cache
  bool descending = false;
  const bool byTitle =
      order == ListOrder::Sorted && (key == SortKey::TitleAsc || key == SortKey::TitleDesc);
  if (byTitle && !titleKeys) ownKeys.resize(n);
  if (byTitle && titleKeys) titleKeys->prune(n);

  for (std::size_t i = 0; i < n; ++i) {
    const Record& note = *notes[i];
    OrderItem& it = items[i];
    it.pos = static_cast<std::uint32_t>(i);
    switch (order) {
      case ListOrder::Reminders:
        // Open reminders (reminder_done_at null) form group 0 ahead of done ones, and each group
        // is ordered by reminder_at bytes ascending.
        it.group = note.isNull(field::reminder_done_at) ? 0 : 1;
        it.text = note.str(field::reminder_at);
        break;
      case ListOrder::Trash:
        // The trash is ordered by trashed_at bytes, newest first.
        it.text = note.str(field::trashed_at);
        descending = true;
        break;
      case ListOrder::Sorted:
        switch (key) {
          case SortKey::ModifiedDesc:
            descending = true;
            [[fallthrough]];
          case SortKey::ModifiedAsc:
            it.text = note.str(field::modified_at);
            break;
          case SortKey::CreatedDesc:
            descending = true;
            [[fallthrough]];
          case SortKey::CreatedAsc:
            it.text = note.str(field::created_at);
            break;
          case SortKey::TitleDesc:
            descending = true;
            [[fallthrough]];
          case SortKey::TitleAsc: {
            const std::string& k = titleKeys ? titleKeys->get(notes[i], noteTitleKey)
                                             : (ownKeys[i] = noteTitleKey(note));
            it.text = k;
            // The group is never reversed, so group 1 keeps untitled notes last even in TitleDesc.
            it.group = k.empty() ? 1 : 0;  // untitled notes last in both directions
            break;
          }
        }
        break;
    }
  }

  orderItems(items, descending, count);
  std::vector<std::size_t> out;
  out.reserve(items.size());
  for (const OrderItem& it : items) out.push_back(it.pos);
  return out;
}

std::vector<RecordPtr> sortNotes(const std::vector<RecordPtr>& notes, SortKey key,
                                 TitleKeyCache* titleKeys) {
  std::vector<RecordPtr> out;
  out.reserve(notes.size());
  // Passing the full size as count requests a complete sort, not a partial one.
  for (std::size_t p : orderPositions(notes, ListOrder::Sorted, key, notes.size(), titleKeys)) {
    out.push_back(notes[p]);
  }
  return out;
}

}  // namespace qm
