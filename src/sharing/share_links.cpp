/*
 * Makes, finds, revokes and reads public note links against the backend's note_shares table and
 * its get_shared_note function. ensureShareLink reuses the note's existing token through
 * findShareLink and only mints one with newShareToken when there is none. Tokens are checked with
 * isShareToken both when read from a row and before a shared note is asked for. Every backend
 * error is passed on with its message and code.
 */
#include "sharing/share_links.h"

#include <openssl/rand.h>

#include "sync/http_client.h"
#include "sync/url.h"

namespace qm::sharing {

using nlohmann::json;

namespace {

// Errors about answers of the wrong shape carry sync::kBadAnswer as their code, as the client's
// own shape errors do.
Error badAnswer(std::string what) {
  return Error{std::move(what), std::string(sync::kBadAnswer)};
}

}  // namespace

Result<std::string> newShareToken() {
  unsigned char bytes[TOKEN_BYTES];
  // RAND_bytes returns 1 only on success; anything else fails the call and no token is made.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Error{"no secure random bytes for a token"};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * TOKEN_BYTES);
  // Each byte becomes two hex digits, high nibble first: 0x3c gives "3c". So 18 bytes give 36
  // characters, inside the 24 to 128 that isShareToken accepts.
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

bool isShareToken(std::string_view token) {
  if (token.size() < MIN_TOKEN_LENGTH || token.size() > MAX_TOKEN_LENGTH) return false;
  for (char c : token) {
    // Only lower-case hex passes, as newShareToken writes it; "AB12…" is refused.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string publicLink(std::string_view origin, std::string_view token) {
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  std::string out(origin);
  out += "/#/s/";
  out += token;
  return out;
}

Task<Result<std::optional<std::string>>> findShareLink(sync::BackendClient& client,
                                                       std::string origin, std::string noteId) {
  auto rows = co_await client.selectRows(
      "note_shares", "select=token&note_id=eq." + sync::encodeQueryValue(noteId));
  if (!rows) co_return Error{rows.message(), rows.code()};
  if (!rows->is_array()) co_return badAnswer("note_shares: expected a list of rows");
  // No row means the note is not shared; this is a value, not an error.
  if (rows->empty()) co_return std::optional<std::string>();
  // The backend keeps one row per note; two would mean two links, and neither can be trusted
  // to be the one the user handed out.
  if (rows->size() > 1) co_return badAnswer("note_shares: more than one row for the note");
  const json& row = (*rows)[0];
  // A row that is not an object, or that lacks token, gives null here and falls into the error
  // below.
  const json* token = row.is_object() && row.contains("token") ? &row["token"] : nullptr;
  if (!token || !token->is_string() || !isShareToken(token->get_ref<const std::string&>())) {
    co_return badAnswer("note_shares: a row without a valid token");
  }
  co_return std::optional<std::string>(publicLink(origin, token->get_ref<const std::string&>()));
}

Task<Result<std::string>> ensureShareLink(sync::BackendClient& client, std::string origin,
                                          std::string noteId) {
  auto found = co_await findShareLink(client, origin, noteId);
  if (!found) co_return Error{found.message(), found.code()};
  // An existing link is returned without making a new token, so a second share gives the same
  // link.
  if (*found) co_return std::move(**found);
  auto token = newShareToken();
  if (!token) co_return Error{token.message(), token.code()};
  // If creating the row fails, no link is returned and the new token is dropped.
  Status made = co_await client.createShare(*token, noteId);
  if (!made) co_return Error{made.message(), made.code()};
  co_return publicLink(origin, *token);
}

Task<Status> revokeShareLink(sync::BackendClient& client, std::string noteId) {
  co_return co_await client.revokeShare(std::move(noteId));
}

Result<std::optional<SharedNote>> sharedNoteFromAnswer(const json& answer) {
  const json* row = &answer;
  if (answer.is_array()) {
    // An empty array means an unknown or revoked token: no note, and no error.
    if (answer.empty()) return std::optional<SharedNote>();
    row = &answer[0];
  }
  // A null answer, or a null first element, is likewise no note.
  if (row->is_null()) return std::optional<SharedNote>();
  if (!row->is_object()) return badAnswer("get_shared_note: not a note");
  // The function always returns these three columns; a text or null ("") each.
  auto text = [&](const char* name, std::string& out) {
    auto it = row->find(name);
    if (it == row->end()) return false;
    // A null column leaves the field empty, so a note with no title still reads. A missing key or
    // a non-string value fails the whole answer.
    if (it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  SharedNote note;
  if (!text("title", note.title) || !text("content", note.content) ||
      !text("modified_at", note.modifiedAt)) {
    return badAnswer("get_shared_note: a field missing or of the wrong type");
  }
  return std::optional<SharedNote>(std::move(note));
}

Task<Result<std::optional<SharedNote>>> loadSharedNote(sync::BackendClient& client,
                                                       std::string token) {
  // A malformed token is answered as not found without sending any request.
  if (!isShareToken(token)) co_return std::optional<SharedNote>();
  // Built before the co_await: GCC 12 cannot build braced JSON inside one.
  json args = {{"p_token", std::move(token)}};
  auto answer = co_await client.rpc("get_shared_note", std::move(args));
  if (!answer) co_return Error{answer.message(), answer.code()};
  co_return sharedNoteFromAnswer(*answer);
}

}  // namespace qm::sharing
