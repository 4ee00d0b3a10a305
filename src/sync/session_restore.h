#pragma once
// Start-up and sign-out paths of a signed-in device that must work with the backend down.
#include <optional>

#include "core/clock.h"
#include "sync/backend_client.h"

namespace qm::sync {

inline constexpr Millis kRestoreTimeout{2'500};

// The session the client keeps in its storage, when it is complete (access token, refresh
// token and user); none otherwise, and on any failure.
std::optional<AuthSession> readStoredSession(const BackendClient& client);

// The session to start with: the client's current one (refreshed when needed). When that takes
// longer than the timeout, or fails for any reason but a refusal by the Auth service, the stored
// session; after a refusal, none.
Task<std::optional<AuthSession>> restoreSession(BackendClient& client, Scheduler& scheduler,
                                                Millis timeout = kRestoreTimeout);

// Signs out everywhere; when the service cannot be asked (any failure but its own refusal),
// the session on this device is removed anyway.
Task<Status> signOutBackend(BackendClient& client);

}  // namespace qm::sync
