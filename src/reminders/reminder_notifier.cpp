#include "reminders/reminder_notifier.h"

#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/ids.h"
#include "core/log.h"
#include "core/text_utils.h"

namespace qm {

std::string reminderKey(std::string_view noteId, std::string_view reminderAt) {
  std::string key;
  key.reserve(noteId.size() + 1 + reminderAt.size());
  key.append(noteId).append("@").append(reminderAt);
  return key;
}

std::vector<std::string> readNotifiedSet(const KeyValueStorage& storage) {
  std::vector<std::string> keys;
  const auto stored = storage.get(NOTIFIED_SET_KEY);
  if (!stored) return keys;
  const auto parsed = nlohmann::json::parse(*stored, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return keys;
  keys.reserve(parsed.size());
  for (const auto& entry : parsed) {
    if (entry.is_string()) keys.push_back(entry.get<std::string>());
  }
  return keys;
}

std::vector<DueReminder> dueReminders(const Snapshot& snapshot, KeyValueStorage& storage,
                                      TimePoint now) {
  std::vector<DueReminder> due;
  std::vector<std::string> keys = readNotifiedSet(storage);
  std::unordered_set<std::string> known(keys.begin(), keys.end());
  bool changed = false;

  const NoteColumns& facts = snapshot.facts;
  for (std::size_t i = 0; i < snapshot.notes.size(); ++i) {
    // The flat facts answer "no reminder, done, in the trash" without touching the record.
    const bool flat = i < facts.flags.size();
    if (flat && (!facts.has(i, note_flag::reminder) || facts.has(i, note_flag::reminderDone) ||
                 facts.has(i, note_flag::trashed))) {
      continue;
    }
    const Record& note = *snapshot.notes[i];
    if (!flat && (note.isNull(field::reminder_at) || !note.isNull(field::reminder_done_at) ||
                  inTrash(note))) {
      continue;
    }
    const std::string_view at = note.str(field::reminder_at);
    std::string key = reminderKey(note.id(), at);
    if (known.contains(key)) continue;
    const auto when = parseIso(at);
    // A time that cannot be read never comes due.
    if (!when || *when > now) continue;
    // Past the limit a reminder only gets later, so it can never be announced: it is passed over
    // without taking a place in the set. Remembering it would let a library with more than 500
    // old open reminders push recent keys out on every check and announce them again and again.
    if (now - *when >= REMINDER_LATENESS_LIMIT) continue;
    due.push_back({std::string(note.id()), key, displayTitle(note.str(field::title))});
    known.insert(key);
    keys.push_back(std::move(key));
    changed = true;
  }

  if (changed) {
    const std::size_t drop = keys.size() > NOTIFIED_SET_SIZE ? keys.size() - NOTIFIED_SET_SIZE : 0;
    nlohmann::json out = nlohmann::json::array();
    for (std::size_t i = drop; i < keys.size(); ++i) out.push_back(std::move(keys[i]));
    // Not stored: the worst outcome is announcing again after a restart.
    if (Status s = storage.set(NOTIFIED_SET_KEY, out.dump()); !s) {
      logLine("reminders", "notified set not stored: " + s.message());
    }
  }
  return due;
}

ReminderNotifier::ReminderNotifier(std::weak_ptr<Repository> repo, Scheduler& scheduler,
                                   KeyValueStorage& storage, Announce announce, Millis period)
    : repo_(std::move(repo)),
      scheduler_(scheduler),
      storage_(storage),
      announce_(std::move(announce)),
      period_(period) {}

ReminderNotifier::~ReminderNotifier() {
  stop();
}

void ReminderNotifier::start() {
  if (running_) return;
  running_ = true;
  schedule(Millis{0});
}

void ReminderNotifier::stop() {
  running_ = false;
  if (timer_) scheduler_.cancel(timer_);
  timer_ = 0;
}

void ReminderNotifier::schedule(Millis delay) {
  // A timer that has already fired cannot be cancelled any more: the token tells its callback
  // whether this notifier still exists.
  timer_ = scheduler_.callAfter(delay, [this, alive = std::weak_ptr<char>(alive_)] {
    if (alive.expired()) return;
    timer_ = 0;
    if (!running_) return;
    check();
    if (alive.expired() || !running_) return;
    schedule(period_);
  });
}

void ReminderNotifier::check() {
  std::shared_ptr<Repository> repo = repo_.lock();
  if (!repo) return;
  const auto snapshot = repo->getSnapshot();
  for (const DueReminder& r : dueReminders(*snapshot, storage_, scheduler_.now())) {
    if (announce_) announce_(r);
  }
}

}  // namespace qm
