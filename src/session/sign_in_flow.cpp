#include "session/sign_in_flow.h"

#include <algorithm>
#include <cctype>

#include "content/messages.h"

namespace qm {

namespace {

bool isOrigin(std::string_view text) {
  std::string_view rest;
  if (text.starts_with("https://")) {
    rest = text.substr(8);
  } else if (text.starts_with("http://")) {
    rest = text.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest.size() > 255) return false;
  // Host and port only: a path, query, fragment or user information would make the mail's
  // link lead somewhere else than the origin.
  return std::all_of(rest.begin(), rest.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

}  // namespace

std::string authRedirectOrigin(const sync::BackendClient& client,
                               const std::optional<std::string>& pageOrigin) {
  if (pageOrigin && isOrigin(*pageOrigin)) return *pageOrigin;
  return client.settings().webAppOrigin;
}

bool offersResend(std::string_view message) {
  return message.find(msg::authErrNotConfirmed) != std::string_view::npos;
}

}  // namespace qm
