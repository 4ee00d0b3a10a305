#pragma once
// What one page remembers between the steps of signing in: the e-mail link it was opened with
// (until "Atcelt" or "Turpināt"), and a failed link's message waiting for the sign-in screen.
#include <optional>
#include <string>
#include <string_view>

#include "session/auth_rules.h"
#include "sync/backend_client.h"

namespace qm {

struct SignInFlow {
  std::optional<auth::EmailLink> pendingLink;
  auth::PendingAuthError pendingError;
};

// Longer addresses, and longer values in them, are not read as sign-in callbacks: no link or
// provider the backend makes comes near these, and a page address of megabytes is an attack.
inline constexpr std::size_t kMaxAuthAddress = 8192;
inline constexpr std::size_t kMaxAuthToken = 512;

// Where confirmation and reset e-mails lead back to: the page's own origin in a browser, the web
// app origin inside the desktop host (no page origin). Anything that is not a bare http(s)
// origin is not used as one.
std::string authRedirectOrigin(const sync::BackendClient& client,
                               const std::optional<std::string>& pageOrigin);

// "E-pasts vēl nav apstiprināts…": the screen offers to send the confirmation again.
bool offersResend(std::string_view message);

}  // namespace qm
