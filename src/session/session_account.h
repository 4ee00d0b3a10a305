#pragma once
// What a signed-in session offers besides its notes: the count of changes not yet accepted by
// the backend, signing out on this device, and deleting the account. Both endings stop the
// engine, end the backend session and delete the user's local database; the client's
// SIGNED_OUT event then takes the gate back to the sign-in screens.
#include <cstddef>
#include <memory>
#include <string>

#include "core/async.h"
#include "core/repository.h"
#include "core/result.h"
#include "session/store_cache.h"
#include "sync/backend_client.h"
#include "sync/sync_engine.h"

namespace qm {

// Dirty records summed over every synced table.
std::size_t unsyncedChanges(const std::shared_ptr<Repository>& repo);

// The session being ended. Everything is held here, not by the session's objects: the session
// is torn down by the sign-out event while the operation still runs.
struct EndingSession {
  sync::BackendClient& client;
  StoreCache& stores;
  std::shared_ptr<sync::SyncEngine> engine;  // null when the session never opened
  std::string userId;
  bool online = true;  // the platform's network state
};

// Pushes what is pending when there is a network, then signs out everywhere; the device is
// signed out and its copy of the user's notes deleted whatever the backend answers.
Task<void> signOutSession(EndingSession session);

// Deletes the user's stored files (in rounds of a listing's 1000 names) and the account at the
// backend, then the local database, then signs out on this device only. A backend failure
// ends it with that error, leaving everything local in place (the engine stays stopped).
Task<Status> deleteAccountSession(EndingSession session);

}  // namespace qm
