#pragma once
// A backup download in two steps: the page asks for a ticket (an unguessable, short-lived,
// single-use address naming its session's Repository), the transport streams the archive to
// whoever presents it from the same device, and the page then asks how it went (how many
// attachments were left out). The tickets are process-wide, on the interface thread.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/repository.h"

namespace qm {

struct BackupTicket {
  std::string secret;
  std::weak_ptr<Repository> repo;
  std::string fileName;
};

struct BackupOutcome {
  enum class State { Waiting, Running, Done, Failed } state = State::Waiting;
  std::size_t missing = 0;
};

class BackupTickets {
 public:
  static BackupTickets& shared();
  static constexpr Millis LIFETIME{60'000};  // to start the download

  BackupTicket issue(std::shared_ptr<Repository> repo, std::string fileName, TimePoint now);
  // The ticket while it is unused and valid, without using it.
  std::optional<BackupTicket> peek(std::string_view secret, TimePoint now);
  // The ticket for a download that starts now; nothing when unknown, expired or already used.
  std::optional<BackupTicket> claim(std::string_view secret, TimePoint now);
  void finish(std::string_view secret, bool ok, std::size_t missing);
  // How it went; a finished ticket is forgotten once asked.
  std::optional<BackupOutcome> outcome(std::string_view secret);

 private:
  struct Entry {
    BackupTicket ticket;
    TimePoint expires;
    BackupOutcome outcome;
  };
  void dropExpired(TimePoint now);
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace qm
