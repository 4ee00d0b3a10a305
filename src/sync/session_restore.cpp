/*
 * Restores the session at start-up by racing the client's getSession against a timer, falling back
 * to the stored session when no answer comes in time. Race is shared by the detached getSession
 * task, the timer and the waiting coroutine, so whichever finishes later still writes into live
 * state. signOutBackend signs out everywhere and forgets the session locally when the backend
 * cannot be told.
 */
#include "sync/session_restore.h"

namespace qm::sync {

std::optional<AuthSession> readStoredSession(const BackendClient& client) {
  KeyValueStorage* storage = client.storage();
  std::string key = client.storageKey();
  // Without storage or a key there is nothing stored to read.
  if (!storage || key.empty()) return std::nullopt;
  auto text = storage->get(key);
  if (!text) return std::nullopt;
  return AuthSession::fromStored(*text);
}

Task<std::optional<AuthSession>> restoreSession(BackendClient& client, Scheduler& scheduler,
                                                Millis timeout) {
  struct Race {
    std::optional<Result<std::optional<AuthSession>>> answer;
    bool timedOut = false;
    Waiters waiters;
  };
  auto race = std::make_shared<Race>();
  spawnDetached(
      scheduler.executor(),
      [](BackendClient& c, std::shared_ptr<Race> r) -> Task<void> {
        auto answer = co_await c.getSession();
        r->answer = std::move(answer);
        r->waiters.notifyAll();
      }(client, race),
      "auth");
  auto timer = scheduler.callAfter(timeout, [race] {
    race->timedOut = true;
    race->waiters.notifyAll();
  });
  while (!race->answer && !race->timedOut) co_await race->waiters.wait();
  scheduler.cancel(timer);
  // Timed out: the stored session is used, and a later answer only lands in the abandoned Race.
  if (!race->answer) co_return readStoredSession(client);
  auto& answer = *race->answer;
  if (answer) co_return *answer;
  // An error that isAuthApiError accepts means no session; any other error falls back to the
  // stored session.
  if (isAuthApiError(answer.code())) co_return std::nullopt;
  co_return readStoredSession(client);
}

Task<Status> signOutBackend(BackendClient& client) {
  Status s = co_await client.signOut(SignOutScope::Global);
  // A failure that isAuthApiError does not accept still forgets the local session and reports
  // success; an auth API error is returned as it is.
  if (!s && !isAuthApiError(s.code())) {
    client.forgetSession();
    co_return Status{};
  }
  co_return s;
}

}  // namespace qm::sync
