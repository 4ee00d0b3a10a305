/*
 * Keeps the gate's user in step with the backend client. The listener set up at construction
 * applies each session event, and start() restores the session once in a detached coroutine. That
 * coroutine's result counts only if no event decided first and the object still lives; the shared
 * alive flag outlasts the object to tell it. Recovery changes from either path reach onRecovery.
 */
#include "session/backend_auth.h"

#include "sync/session_restore.h"

namespace qm {

BackendAuth::BackendAuth(AuthGate& gate, sync::BackendClient& client, Scheduler& scheduler,
                         std::function<void()> onRecovery)
    : gate_(gate), client_(client), scheduler_(scheduler), onRecovery_(std::move(onRecovery)) {
  listener_ = client_.onAuthStateChange([this](sync::AuthEvent event, const sync::AuthSession* s) {
    const bool recoveryBefore = recovery_;
    if (event == sync::AuthEvent::PasswordRecovery) recovery_ = true;
    // A SIGNED_OUT, or any event carrying a session, settles the user, so a restore finishing
    // later is ignored.
    if (event == sync::AuthEvent::SignedOut || s) decided_ = true;
    if (event == sync::AuthEvent::SignedOut) {
      recovery_ = false;
      gate_.setUser(std::nullopt);
    } else if (s) {
      // Only SIGNED_OUT takes the user away; other events without a session change nothing.
      apply(s);
    }
    // Compared with the value on entry, so a second PasswordRecovery while already in recovery
    // calls nothing.
    if (recovery_ != recoveryBefore && onRecovery_) onRecovery_();
  });
}

void BackendAuth::setRecovery(bool on) {
  if (recovery_ == on) return;
  recovery_ = on;
  if (onRecovery_) onRecovery_();
}

BackendAuth::~BackendAuth() {
  *alive_ = false;
  client_.removeAuthListener(listener_);
}

void BackendAuth::apply(const sync::AuthSession* session) {
  if (!session) {
    gate_.setUser(std::nullopt);
    return;
  }
  gate_.setUser(SessionUser{session->user.id, session->user.email});
}

void BackendAuth::start() {
  spawnDetached(
      scheduler_.executor(),
      [](BackendAuth* self, std::shared_ptr<bool> alive) -> Task<void> {
        auto restored = co_await sync::restoreSession(self->client_, self->scheduler_);
        if (!*alive) co_return;
        // A session event during the restore (a sign-in, a refusal) has decided already.
        if (self->decided_) co_return;
        self->apply(restored ? &*restored : nullptr);
      }(this, alive_),
      "auth");
}

}  // namespace qm
