#pragma once
// Files reach the core from a view in two steps: the view asks its page for a ticket naming the
// note and the file (the page checks them against its signed-in session), then sends the bytes
// to the transport with the ticket. A ticket is a random secret, good for one upload of exactly
// the announced size, for a short time.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/repository.h"

namespace qm {

struct UploadTicket {
  std::weak_ptr<Repository> repo;
  std::string noteId;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::optional<std::string> userId;  // none in local-only mode
  TimePoint expires;
  // A file chosen for an import instead of an attachment: its bytes go to this file, not into
  // the Repository, and `stored` is told whether all of them arrived.
  std::optional<std::filesystem::path> importFile;
  std::function<void(bool stored)> stored;
};

class UploadTickets {
 public:
  static constexpr Millis LIFETIME{10 * 60 * 1000};
  // Attachment tickets open at once; older ones are dropped first. Import tickets are not
  // counted: their import bounds them (a chosen folder can hold thousands of files) and revokes
  // them when it ends or its page goes.
  static constexpr std::size_t MAX_OPEN = 256;

  // The one set of the process: pages issue, transports take.
  static UploadTickets& shared();

  // A new secret (32 hex characters) for the ticket; `now` starts its lifetime.
  std::string issue(UploadTicket ticket, TimePoint now);
  // The ticket of `secret`, taken out (a second upload with it fails); none when unknown or
  // expired.
  std::optional<UploadTicket> take(std::string_view secret, TimePoint now);
  // The ticket of `secret` while it is valid, left in place (for checks before it is taken).
  const UploadTicket* peek(std::string_view secret, TimePoint now) const;
  // Forgets the ticket (its upload is no longer wanted).
  void revoke(std::string_view secret);
  std::size_t open() const { return tickets_.size(); }

 private:
  std::map<std::string, UploadTicket, std::less<>> tickets_;
  std::deque<std::string> order_;  // the attachment tickets, oldest first
};

}  // namespace qm
