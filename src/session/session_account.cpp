#include "session/session_account.h"

#include <iostream>

#include "core/repository_sync.h"
#include "session/auth_rules.h"
#include "sync/session_restore.h"

namespace qm {

std::size_t unsyncedChanges(const std::shared_ptr<Repository>& repo) {
  if (!repo) return 0;
  RepositorySync sync(repo);
  std::size_t count = 0;
  for (Kind kind : RECORD_KINDS) count += sync.dirtyRows(kind).size();
  return count;
}

namespace {

// The local copy goes with the session; a failed deletion does not keep anyone signed in.
Task<void> dropLocalCopy(StoreCache& stores, const std::string& userId) {
  Status removed = co_await stores.removeDatabase(userId);
  if (!removed) std::cerr << "[session] local database not deleted: " << removed.message() << "\n";
}

}  // namespace

Task<void> signOutSession(EndingSession s) {
  if (s.engine) {
    if (s.online) co_await s.engine->sync();
    s.engine->stop();
  }
  Status out = co_await sync::signOutBackend(s.client);
  // Refused by the Auth service (an ended session): this device signs out all the same.
  if (!out) s.client.forgetSession();
  if (!s.userId.empty()) co_await dropLocalCopy(s.stores, s.userId);
}

Task<Status> deleteAccountSession(EndingSession s) {
  if (s.userId.empty()) co_return Status::failure("nobody is signed in");
  if (s.engine) s.engine->stop();  // no final sync: everything is about to go
  auth::ClientAccountBackend backend(s.client);
  Status remote = co_await auth::deleteRemoteAccount(backend, s.userId);
  if (!remote) co_return remote;
  co_await dropLocalCopy(s.stores, s.userId);
  Status out = co_await s.client.signOut(sync::SignOutScope::Local);
  if (!out) s.client.forgetSession();
  co_return Status{};
}

}  // namespace qm
