#include "reminders/reminder_notifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Storage whose writes fail (a full disk): reading still works.
class RefusingStorage final : public KeyValueStorage {
 public:
  std::optional<std::string> get(std::string_view key) const override { return inner.get(key); }
  Status set(std::string_view, std::string) override { return Error{"disk full"}; }
  Status remove(std::string_view key) override { return inner.remove(key); }
  MemoryStorage inner;
};

// A notifier over a real Repository on virtual time, recording what it announces.
class NotifierTest : public testing::RepositoryTest {
 protected:
  TimePoint now() const { return scheduler.now(); }

  // A note titled `title` whose reminder is `at`.
  std::string noteWithReminder(std::string title, TimePoint at) {
    RecordPtr n = repo->createNote({{field::title, Value(std::move(title))}});
    setReminder(n->id(), at);
    return std::string(n->id());
  }
  void setReminder(std::string_view id, TimePoint at) {
    repo->updateNote(
        id, {{field::reminder_at, Value(formatIso(at))}, {field::reminder_done_at, Value()}});
  }
  void setDone(std::string_view id, bool done) {
    repo->updateNote(id, {{field::reminder_done_at, done ? Value(formatIso(now())) : Value()}});
  }
  void clearReminder(std::string_view id) {
    repo->updateNote(id, {{field::reminder_at, Value()}, {field::reminder_done_at, Value()}});
  }

  void startNotifier(KeyValueStorage& store) {
    notifier = std::make_unique<ReminderNotifier>(
        repo, scheduler, store, [this](const DueReminder& r) { announced.push_back(r); });
    notifier->start();
    scheduler.runReady();
  }
  void startNotifier() { startNotifier(storage); }

  std::vector<std::string> titles() const {
    std::vector<std::string> out;
    for (const auto& r : announced) out.push_back(r.title);
    return out;
  }
  std::string key(const std::string& id) const {
    return reminderKey(id, repo->getLive(Kind::Notes, id)->str(field::reminder_at));
  }

  MemoryStorage storage;
  std::unique_ptr<ReminderNotifier> notifier;
  std::vector<DueReminder> announced;
};

TEST_F(NotifierTest, AtStartDueRemindersUnderADayLateAreAnnouncedOnceAndOlderOnesNever) {
  struct Case {
    const char* title;
    Millis late;  // negative: still to come
    bool announced;
    bool remembered;
  };
  const Case cases[] = {
      {"23 h", hours(23), true, true},
      {"just under a day", hours(24) - Millis(1), true, true},
      // Too late: passed over, and never announced later either (they only get later).
      {"exactly a day", hours(24), false, false},
      {"25 h", hours(25), false, false},
      {"a week", hours(24 * 7), false, false},
      {"due now", Millis(0), true, true},
      {"in a minute", -Millis(minutes(1)), false, false},
  };
  std::map<std::string, std::string> ids;
  for (const Case& c : cases) ids[c.title] = noteWithReminder(c.title, now() - c.late);
  startNotifier();

  const auto set = readNotifiedSet(storage);
  for (const Case& c : cases) {
    const std::string k = key(ids[c.title]);
    const bool said = std::any_of(announced.begin(), announced.end(),
                                  [&](const DueReminder& r) { return r.key == k; });
    EXPECT_EQ(said, c.announced) << c.title;
    EXPECT_EQ(std::find(set.begin(), set.end(), k) != set.end(), c.remembered) << c.title;
  }

  // Later checks, and a notifier started afresh on the same device, say nothing more about
  // them; the one still to come is announced when it falls due.
  announced.clear();
  scheduler.advance(REMINDER_CHECK_PERIOD);
  EXPECT_TRUE(announced.empty());
  notifier.reset();
  startNotifier();
  EXPECT_TRUE(announced.empty());
  scheduler.advance(REMINDER_CHECK_PERIOD * 3);
  EXPECT_EQ(titles(), std::vector<std::string>{"in a minute"});
}

TEST_F(NotifierTest, ChecksEveryPeriodAndAnnouncesWhatItFindsWithItsDisplayTitle) {
  const std::string id = noteWithReminder("  Zvanīt  ", now() + seconds(30));
  noteWithReminder("", now() + seconds(50));
  startNotifier();
  EXPECT_TRUE(announced.empty());
  scheduler.advance(REMINDER_CHECK_PERIOD);  // 20 s: not due yet
  EXPECT_TRUE(announced.empty());
  scheduler.advance(REMINDER_CHECK_PERIOD);  // 40 s: the first is due
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].noteId, id);
  EXPECT_EQ(announced[0].title, "Zvanīt");
  EXPECT_EQ(announced[0].key,
            id + "@" + std::string(repo->getLive(Kind::Notes, id)->str(field::reminder_at)));
  scheduler.advance(REMINDER_CHECK_PERIOD);  // 60 s: the untitled one
  EXPECT_EQ(titles(), (std::vector<std::string>{"Zvanīt", "Bez nosaukuma"}));

  // Stopped, it checks no more.
  noteWithReminder("vēlāk", now());
  notifier->stop();
  scheduler.advance(REMINDER_CHECK_PERIOD * 5);
  EXPECT_EQ(announced.size(), 2u);
}

TEST_F(NotifierTest, AMovedReminderIsDueAgainAndDoneOrTrashedOnesWaitUntilUndone) {
  const std::string moved = noteWithReminder("pārcelts", now() - hours(2));
  const std::string done = noteWithReminder("izdarīts", now() - hours(1));
  const std::string trashed = noteWithReminder("atkritnē", now() - hours(1));
  setDone(done, true);
  repo->trashNote(trashed);
  startNotifier();
  EXPECT_EQ(titles(), std::vector<std::string>{"pārcelts"});

  // Moving an announced reminder to another past time less than a day ago makes it a new one.
  announced.clear();
  setReminder(moved, now() - hours(1));
  scheduler.advance(REMINDER_CHECK_PERIOD);
  EXPECT_EQ(titles(), std::vector<std::string>{"pārcelts"});

  // Undoing "done" and restoring from the trash within the day make them due.
  announced.clear();
  setDone(done, false);
  repo->restoreNote(trashed);
  scheduler.advance(REMINDER_CHECK_PERIOD);
  EXPECT_EQ(titles(), (std::vector<std::string>{"izdarīts", "atkritnē"}));

  // A removed reminder is never announced.
  announced.clear();
  const std::string removed = noteWithReminder("noņemts", now() + seconds(10));
  clearReminder(removed);
  scheduler.advance(REMINDER_CHECK_PERIOD * 2);
  EXPECT_TRUE(announced.empty());
}

TEST_F(NotifierTest, TheSetKeepsTheLast500KeysOldestFirst) {
  // 501 due reminders at start: all are announced, and the oldest key falls out of the set.
  std::vector<std::string> ids;
  for (int i = 0; i < 501; ++i) {
    ids.push_back(noteWithReminder("n" + std::to_string(i), now() - minutes(600 - i)));
  }
  // Keys already in the stored set come before the new ones.
  storage.set(NOTIFIED_SET_KEY, json::array({"vecs@2020-01-01T00:00:00.000Z"}).dump());
  startNotifier();
  EXPECT_EQ(announced.size(), 501u);
  auto set = readNotifiedSet(storage);
  ASSERT_EQ(set.size(), NOTIFIED_SET_SIZE);
  EXPECT_EQ(set.front(), key(ids[1]));
  EXPECT_EQ(set.back(), key(ids[500]));

  // The first note's key is gone: it is still due, not done and under a day late, so it is
  // announced again — and that pushes the next oldest out.
  announced.clear();
  scheduler.advance(REMINDER_CHECK_PERIOD);
  EXPECT_EQ(titles(), std::vector<std::string>{"n0"});
  set = readNotifiedSet(storage);
  ASSERT_EQ(set.size(), NOTIFIED_SET_SIZE);
  EXPECT_EQ(set.front(), key(ids[2]));
  EXPECT_EQ(set.back(), key(ids[0]));
}

// Long-forgotten open reminders (an imported archive, years of them) take no place in the set, so
// they cannot push a recent reminder's key out and have it announced on every check.
TEST_F(NotifierTest, ManyOldOpenRemindersDoNotCrowdOutARecentOne) {
  for (int i = 0; i < 600; ++i) noteWithReminder("vecs", now() - hours(48 + i));
  noteWithReminder("svaigs", now() - minutes(5));
  startNotifier();
  scheduler.advance(REMINDER_CHECK_PERIOD * 5);
  EXPECT_EQ(titles(), std::vector<std::string>{"svaigs"});
  EXPECT_EQ(readNotifiedSet(storage).size(), 1u);
}

TEST_F(NotifierTest, AnUnreadableSetCountsAsEmpty) {
  const std::string id = noteWithReminder("sapulce", now() - hours(3));
  const std::string k = key(id);
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool announced;
  };
  const Case cases[] = {
      {"missing", std::nullopt, true},
      {"not JSON", "[\"" + k + "\"", true},
      {"an object", json{{"keys", {k}}}.dump(), true},
      {"a string", json(k).dump(), true},
      {"empty text", "", true},
      // Entries that are not texts are dropped; the readable ones still count.
      {"mixed array", json::array({1, nullptr, k}).dump(), false},
      {"the key itself", json::array({k}).dump(), false},
  };
  for (const Case& c : cases) {
    MemoryStorage device;
    if (c.stored) device.set(NOTIFIED_SET_KEY, *c.stored);
    announced.clear();
    startNotifier(device);
    EXPECT_EQ(!announced.empty(), c.announced) << c.name;
    // Whatever was there, what is stored afterwards is a readable set holding the key.
    const auto stored = json::parse(device.get(NOTIFIED_SET_KEY).value_or("null"), nullptr, false);
    ASSERT_TRUE(stored.is_array()) << c.name;
    EXPECT_NE(std::find(stored.begin(), stored.end(), json(k)), stored.end()) << c.name;
    notifier.reset();
  }
}

TEST_F(NotifierTest, AStorageThatCannotBeWrittenStillLetsEveryCheckAnnounce) {
  noteWithReminder("diska kļūda", now() - hours(1));
  RefusingStorage device;
  startNotifier(device);
  EXPECT_EQ(titles(), std::vector<std::string>{"diska kļūda"});
  // Nothing was remembered, so the next check announces it again rather than failing.
  scheduler.advance(REMINDER_CHECK_PERIOD);
  EXPECT_EQ(announced.size(), 2u);
}

TEST_F(NotifierTest, ANotifierWhoseRepositoryIsGoneFindsNothing) {
  noteWithReminder("aizvērts", now() - hours(1));
  flush();
  notifier =
      std::make_unique<ReminderNotifier>(std::weak_ptr<Repository>(repo), scheduler, storage,
                                         [this](const DueReminder& r) { announced.push_back(r); });
  notifier->start();
  repo.reset();
  scheduler.advance(REMINDER_CHECK_PERIOD * 2);
  EXPECT_TRUE(announced.empty());
  EXPECT_FALSE(storage.get(NOTIFIED_SET_KEY).has_value());
}

}  // namespace
}  // namespace qm
