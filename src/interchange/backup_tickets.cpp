/*
 * Keeps the process-wide table of backup tickets, keyed by secret, and moves each ticket through
 * Waiting, Running, then Done or Failed. issue adds a ticket, claim starts it, finish records the
 * result, and outcome hands that result back once. issue, peek and claim each drop expired entries
 * first. finish and outcome do not, so they act on whatever entries are still present.
 */
#include "interchange/backup_tickets.h"

#include "core/ids.h"

namespace qm {

BackupTickets& BackupTickets::shared() {
  static BackupTickets tickets;
  return tickets;
}

void BackupTickets::dropExpired(TimePoint now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const bool waiting = it->second.outcome.state == BackupOutcome::State::Waiting;
    // Finished tickets nobody asked about go too, a little later.
    if (now > it->second.expires + (waiting ? Millis(0) : LIFETIME * 10)) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

BackupTicket BackupTickets::issue(std::shared_ptr<Repository> repo, std::string fileName,
                                  TimePoint now) {
  dropExpired(now);
  BackupTicket t{newUuid() + newUuid(), repo, std::move(fileName)};
  entries_[t.secret] = Entry{t, now + LIFETIME, {}};
  return t;
}

std::optional<BackupTicket> BackupTickets::peek(std::string_view secret, TimePoint now) {
  dropExpired(now);
  auto it = entries_.find(secret);
  if (it == entries_.end() || it->second.outcome.state != BackupOutcome::State::Waiting) {
    return std::nullopt;
  }
  return it->second.ticket;
}

std::optional<BackupTicket> BackupTickets::claim(std::string_view secret, TimePoint now) {
  dropExpired(now);
  auto it = entries_.find(secret);
  if (it == entries_.end() || it->second.outcome.state != BackupOutcome::State::Waiting) {
    return std::nullopt;
  }
  // Marking the ticket Running is what makes it single-use: a second claim, or a peek, now returns
  // nothing.
  it->second.outcome.state = BackupOutcome::State::Running;
  return it->second.ticket;
}

void BackupTickets::finish(std::string_view secret, bool ok, std::size_t missing) {
  auto it = entries_.find(secret);
  // A secret that was already dropped, or never issued, is ignored.
  if (it == entries_.end()) return;
  it->second.outcome.state = ok ? BackupOutcome::State::Done : BackupOutcome::State::Failed;
  it->second.outcome.missing = missing;
}

std::optional<BackupOutcome> BackupTickets::outcome(std::string_view secret) {
  auto it = entries_.find(secret);
  if (it == entries_.end()) return std::nullopt;
  BackupOutcome out = it->second.outcome;
  // A Waiting or Running outcome stays in the table, so the page can ask again later.
  if (out.state == BackupOutcome::State::Done || out.state == BackupOutcome::State::Failed) {
    entries_.erase(it);
  }
  return out;
}

}  // namespace qm
