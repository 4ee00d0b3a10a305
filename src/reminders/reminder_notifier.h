#pragma once
// Announces reminders that have come due while the application runs: one check when it starts,
// then one every 20 s. Each reminder is announced once per device: the keys of announced
// reminders are kept in the device's key-value storage, so a restart (or another page of the
// same browser) does not announce them again. A reminder found more than a day late is passed
// over silently.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/repository.h"
#include "core/snapshot.h"
#include "session/key_value_storage.h"

namespace qm {

inline constexpr Millis REMINDER_CHECK_PERIOD{20'000};
inline constexpr Millis REMINDER_LATENESS_LIMIT{86'400'000};
inline constexpr std::size_t NOTIFIED_SET_SIZE = 500;
inline constexpr std::string_view NOTIFIED_SET_KEY = "reminders-notified";

struct DueReminder {
  std::string noteId;
  std::string key;    // see reminderKey
  std::string title;  // the note's display title
  bool operator==(const DueReminder&) const = default;
};

// Note id, "@", and reminder_at exactly as stored: moving a reminder makes it a new key.
std::string reminderKey(std::string_view noteId, std::string_view reminderAt);

// The announced keys, oldest first. A missing or unreadable value (not a JSON array) reads as
// empty; entries that are not strings are dropped.
std::vector<std::string> readNotifiedSet(const KeyValueStorage& storage);

// One check over the snapshot's notes at `now`: the reminders to announce, in note order. Each
// joins the set; reminders a day or more late are passed over silently and not remembered (they
// can only get later). The set is stored when it changed, keeping the last 500 keys. A failure
// to store is ignored.
std::vector<DueReminder> dueReminders(const Snapshot& snapshot, KeyValueStorage& storage,
                                      TimePoint now);

class ReminderNotifier {
 public:
  using Announce = std::function<void(const DueReminder&)>;

  // The Repository is followed, not owned: once it is gone the checks find nothing.
  ReminderNotifier(std::weak_ptr<Repository> repo, Scheduler& scheduler, KeyValueStorage& storage,
                   Announce announce, Millis period = REMINDER_CHECK_PERIOD);
  ~ReminderNotifier();
  ReminderNotifier(const ReminderNotifier&) = delete;
  ReminderNotifier& operator=(const ReminderNotifier&) = delete;

  // The first check runs after the current unit of work (so whoever started the notifier has
  // finished reporting its own state first), then every period.
  void start();
  void stop();
  // One check now (the periodic ones call this).
  void check();

 private:
  void schedule(Millis delay);

  std::weak_ptr<Repository> repo_;
  Scheduler& scheduler_;
  KeyValueStorage& storage_;
  Announce announce_;
  Millis period_;
  Scheduler::TimerId timer_ = 0;
  bool running_ = false;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qm
