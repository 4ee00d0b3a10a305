/*
 * Checks sortNotes and orderPositions. Titles are folded, dropping the marks, and compared with
 * Latvian collation, with untitled notes last in either direction. Timestamps sort both ways, and
 * ties always keep their input order. orderPositions returns indexes into its input: asked for
 * fewer than all, it must give the prefix of the full order. For the reminder and trash orders the
 * sort key passed does not decide the order.
 */
#include "app/sort_notes.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Builds a note with only id, title and two timestamps. Both timestamps default to the same
// instant, so tests that vary only titles have every time tied.
RecordPtr note(std::string id, std::string title, std::string modified = "2024-01-01T00:00:00.000Z",
               std::string created = "2024-01-01T00:00:00.000Z") {
  return RecordBuilder()
      .set(field::id, id)
      .set(field::title, title)
      .set(field::modified_at, modified)
      .set(field::created_at, created)
      .build();
}

// Maps sorted records to their ids so orders compare as plain string lists.
std::vector<std::string> ids(const std::vector<RecordPtr>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.emplace_back(n->id());
  return out;
}

TEST(SortNotes, TitlesFoldedWithLatvianCollationUntitledLast) {
  const std::vector<RecordPtr> notes = {
      note("cits", "cits"),    note("Abols", "Ābols"), note("empty", ""),  note("abols", "abols"),
      note("Ciek", "Čiekurs"), note("Zebra", "Zebra"), note("ena", "ēna"), note("empty2", ""),
  };
  // Folding drops the marks, so "Čiekurs" sorts as "ciekurs" (before "cits"), and "Ābols" and
  // "abols" tie and keep their incoming order.
  EXPECT_EQ(ids(sortNotes(notes, SortKey::TitleAsc)),
            (std::vector<std::string>{"Abols", "abols", "Ciek", "cits", "ena", "Zebra", "empty",
                                      "empty2"}));
  // Descending is not the ascending list reversed. The tied "Ābols" and "abols" keep their input
  // order, and the untitled notes stay last.
  EXPECT_EQ(ids(sortNotes(notes, SortKey::TitleDesc)),
            (std::vector<std::string>{"Zebra", "ena", "cits", "Ciek", "Abols", "abols", "empty",
                                      "empty2"}));
  // The cached keys give the same order.
  TitleKeyCache cache;
  // With a cache each note's key is computed once and kept, so the cache ends with one entry per
  // note, eight here.
  EXPECT_EQ(ids(sortNotes(notes, SortKey::TitleDesc, &cache)),
            ids(sortNotes(notes, SortKey::TitleDesc)));
  EXPECT_EQ(cache.size(), notes.size());
}

// a and c share a modified time, and b and d share a created time. Each pair keeps its input order
// in both directions.
TEST(SortNotes, TimestampsStableInBothDirections) {
  const std::vector<RecordPtr> notes = {
      note("a", "", "2024-03-01T10:00:00.000Z", "2024-01-03T00:00:00.000Z"),
      note("b", "", "2024-03-02T10:00:00.000Z", "2024-01-01T00:00:00.000Z"),
      note("c", "", "2024-03-01T10:00:00.000Z", "2024-01-02T00:00:00.000Z"),
      note("d", "", "2024-02-01T10:00:00.000Z", "2024-01-01T00:00:00.000Z"),
  };
  const struct {
    SortKey key;
    std::vector<std::string> expected;
  } cases[] = {
      {SortKey::ModifiedDesc, {"b", "a", "c", "d"}},
      {SortKey::ModifiedAsc, {"d", "a", "c", "b"}},
      {SortKey::CreatedDesc, {"a", "c", "b", "d"}},
      {SortKey::CreatedAsc, {"b", "d", "c", "a"}},
  };
  for (const auto& c : cases) {
    // The key's name labels a failing case.
    EXPECT_EQ(ids(sortNotes(notes, c.key)), c.expected) << sortKeyName(c.key);
  }
}

// Titles repeat every 7 notes and days every 9, so ties are everywhere. A partial sort that
// ordered tied notes differently from the full sort would differ within the first 37.
TEST(SortNotes, PartialOrderIsThePrefixOfTheFullOrder) {
  std::vector<RecordPtr> notes;
  for (int i = 0; i < 500; ++i) {
    // Many ties: stability must hold inside the window too.
    notes.push_back(note("n" + std::to_string(i), "t" + std::to_string(i % 7),
                         "2024-01-0" + std::to_string(1 + i % 9) + "T00:00:00.000Z"));
  }
  // Every key is checked, since each may take its own partial path.
  for (SortKey key : ALL_SORT_KEYS) {
    const auto full = orderPositions(notes, ListOrder::Sorted, key, notes.size());
    const auto part = orderPositions(notes, ListOrder::Sorted, key, 37);
    ASSERT_EQ(part.size(), 37u);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin())) << sortKeyName(key);
  }
}

// The reminder order puts notes whose reminder is not done before done ones, each group by
// reminder time, earliest first. The trash order is by trashed time, newest first.
TEST(SortNotes, RemindersOpenFirstThenByTimeAndTrashNewestFirst) {
  // A reminder counts as done when reminder_done_at is set.
  auto reminder = [](std::string id, std::string at, bool done) {
    RecordBuilder b;
    b.set(field::id, id).set(field::reminder_at, at);
    if (done) b.set(field::reminder_done_at, "2024-01-01T00:00:00.000Z");
    return std::move(b).build();
  };
  const std::vector<RecordPtr> reminders = {
      reminder("done-early", "2024-01-01T08:00:00.000Z", true),
      reminder("open-late", "2024-05-01T08:00:00.000Z", false),
      reminder("open-early", "2024-02-01T08:00:00.000Z", false),
      reminder("done-late", "2024-06-01T08:00:00.000Z", true),
  };
  std::vector<std::string> got;
  for (auto p : orderPositions(reminders, ListOrder::Reminders, SortKey::TitleAsc, 4)) {
    got.emplace_back(reminders[p]->id());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"open-early", "open-late", "done-early", "done-late"}));

  auto trashed = [](std::string id, std::string at) {
    return RecordBuilder().set(field::id, id).set(field::trashed_at, at).build();
  };
  const std::vector<RecordPtr> trash = {trashed("old", "2024-01-01T00:00:00.000Z"),
                                        trashed("new", "2024-03-01T00:00:00.000Z"),
                                        trashed("mid", "2024-02-01T00:00:00.000Z")};
  got.clear();
  for (auto p : orderPositions(trash, ListOrder::Trash, SortKey::TitleAsc, 3)) {
    got.emplace_back(trash[p]->id());
  }
  EXPECT_EQ(got, (std::vector<std::string>{"new", "mid", "old"}));
}

}  // namespace
}  // namespace qm
