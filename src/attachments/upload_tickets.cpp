/*
 * Keeps tickets in a map keyed by secret. The secrets of attachment tickets are also kept in a
 * queue in the order they were issued, which caps how many attachment tickets can be open. Import
 * tickets live only in the map. A ticket leaves through take, through revoke or by being pushed
 * out by the cap. Expiry is checked only when a ticket is looked up.
 */
#include "attachments/upload_tickets.h"

#include <algorithm>

#include "core/ids.h"

namespace qm {

UploadTickets& UploadTickets::shared() {
  static UploadTickets tickets;
  return tickets;
}

std::string UploadTickets::issue(UploadTicket ticket, TimePoint now) {
  // A UUID's 122 random bits from OpenSSL's secure source, without its dashes.
  std::string secret = newUuid();
  secret.erase(std::remove(secret.begin(), secret.end(), '-'), secret.end());
  ticket.expires = now + LIFETIME;
  const bool counted = !ticket.importFile;
  // Evicts the oldest until there is room, so no more than MAX_OPEN attachment tickets exist once
  // the new one is added.
  while (counted && order_.size() >= MAX_OPEN) {
    tickets_.erase(order_.front());
    order_.pop_front();
  }
  tickets_.emplace(secret, std::move(ticket));
  if (counted) order_.push_back(secret);
  return secret;
}

std::optional<UploadTicket> UploadTickets::take(std::string_view secret, TimePoint now) {
  auto it = tickets_.find(secret);
  if (it == tickets_.end()) return std::nullopt;
  UploadTicket ticket = std::move(it->second);
  tickets_.erase(it);
  if (!ticket.importFile)
    order_.erase(std::remove(order_.begin(), order_.end(), secret), order_.end());
  // An expired ticket has already been removed above, so a later attempt with it finds nothing
  // either.
  if (now >= ticket.expires) return std::nullopt;
  return ticket;
}

const UploadTicket* UploadTickets::peek(std::string_view secret, TimePoint now) const {
  auto it = tickets_.find(secret);
  if (it == tickets_.end() || now >= it->second.expires) return nullptr;
  return &it->second;
}

void UploadTickets::revoke(std::string_view secret) {
  auto it = tickets_.find(secret);
  if (it == tickets_.end()) return;
  const bool counted = !it->second.importFile;
  tickets_.erase(it);
  if (counted) order_.erase(std::remove(order_.begin(), order_.end(), secret), order_.end());
}

}  // namespace qm
