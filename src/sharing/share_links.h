#pragma once
// Public links to single notes. A link is the web app origin, "/#/s/" and a token of 18 secure
// random bytes written as 36 lower-case hex characters; the row {token, note_id} in the
// backend's note_shares publishes the note, and anyone holding the token reads it through
// get_shared_note. A note has at most one token, so sharing it again gives the same link.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/result.h"
#include "sync/backend_client.h"

namespace qm::sharing {

inline constexpr std::size_t TOKEN_BYTES = 18;
// What the backend accepts as a token: the view never asks about anything else.
inline constexpr std::size_t MIN_TOKEN_LENGTH = 24;
inline constexpr std::size_t MAX_TOKEN_LENGTH = 128;

// A fresh token; an error when the system's secure random source fails (there is no weaker
// fallback: a guessable token would publish the note).
Result<std::string> newShareToken();
// 24 to 128 lower-case hex characters.
bool isShareToken(std::string_view token);

// <origin>/#/s/<token>; a trailing slash of the origin is dropped.
std::string publicLink(std::string_view origin, std::string_view token);

// The operations take the origin public links start with. Errors are the caller's to report.
// The note's link, or none; more than one share row for the note is an error.
Task<Result<std::optional<std::string>>> findShareLink(sync::BackendClient& client,
                                                       std::string origin, std::string noteId);
// The note's link, made (token and row) when it has none.
Task<Result<std::string>> ensureShareLink(sync::BackendClient& client, std::string origin,
                                          std::string noteId);
Task<Status> revokeShareLink(sync::BackendClient& client, std::string noteId);

struct SharedNote {
  std::string title;
  std::string content;  // note HTML as stored
  std::string modifiedAt;
};
// The shared note of a token, or none for an unknown or revoked one (and for a string that is
// no token at all, without asking). An answer that is not a shared note is an error.
Task<Result<std::optional<SharedNote>>> loadSharedNote(sync::BackendClient& client,
                                                       std::string token);
// The answer of get_shared_note read: an array's first element, or the object itself.
Result<std::optional<SharedNote>> sharedNoteFromAnswer(const nlohmann::json& answer);

}  // namespace qm::sharing
