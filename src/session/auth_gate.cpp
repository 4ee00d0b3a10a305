/*
 * Turns a user, or local-only mode, into one TabLockGate keyed by that user, and reads the page's
 * screen from it. start or setUser creates the lock gate. Its callback and setUser's sign-out both
 * report through changed, which forwards to onChange_ until close or the destructor clears it.
 * screen and the text, repository and sync accessors all read the lock gate's session, falling
 * back to Loading, empty or null while there is none.
 */
#include "session/auth_gate.h"

namespace qm {

AuthGate::AuthGate(SessionDeps deps, LockService* locks, Mode mode, std::function<void()> onChange,
                   TabLockGate::SaveBeforeHandOver saveBeforeHandOver)
    : deps_(deps),
      locks_(locks),
      mode_(mode),
      onChange_(std::move(onChange)),
      saveBeforeHandOver_(std::move(saveBeforeHandOver)) {}

AuthGate::~AuthGate() {
  onChange_ = nullptr;  // no reports while tearing down
  lockGate_.reset();
}

void AuthGate::start() {
  if (mode_ == Mode::LocalOnly) {
    // Local-only has no user: userKnown_ lets screen pass its first check, and user_ stays empty,
    // so userKey() gives "local", the key opened here.
    userKnown_ = true;
    lockGate_ = std::make_unique<TabLockGate>(
        deps_, locks_, [this] { changed(); }, saveBeforeHandOver_);
    lockGate_->setUserKey("local");
    return;
  }
  changed();  // loading until the backend reports a user or none
}

void AuthGate::setUser(std::optional<SessionUser> user) {
  if (mode_ == Mode::LocalOnly) return;  // no sign-in without a backend
  if (closed_) return;                   // the page went away: a late sign-in opens nothing
  userKnown_ = true;
  // Computed before user_ is replaced: true only when a user was already set and the new one has
  // the same id, so a repeated report of the same user keeps the open lock gate and its session.
  const bool sameKey = user_ && user && user_->id == user->id;
  user_ = std::move(user);
  if (!user_) {
    lockGate_.reset();
    changed();
    return;
  }
  // The same user with a gate leaves everything as it is; a different user reuses the existing
  // gate and only switches its key.
  if (sameKey && lockGate_) return;
  if (!lockGate_)
    lockGate_ = std::make_unique<TabLockGate>(
        deps_, locks_, [this] { changed(); }, saveBeforeHandOver_);
  lockGate_->setUserKey(user_->id);
}

void AuthGate::close() {
  closed_ = true;
  onChange_ = nullptr;
  lockGate_.reset();
}

void AuthGate::useHere() {
  if (lockGate_) lockGate_->useHere();
}

// Checked in order: user not yet known, signed out with a backend, no lock gate, lock gate not
// Active, then the session's own state; a value outside the enums falls through to Loading.
SessionScreen AuthGate::screen() const {
  if (!userKnown_) return SessionScreen::Loading;
  if (mode_ == Mode::Backend && !user_) return SessionScreen::SignIn;
  if (!lockGate_) return SessionScreen::Loading;
  switch (lockGate_->state()) {
    case TabLockGate::State::Checking:
      return SessionScreen::Loading;
    case TabLockGate::State::Elsewhere:
      return SessionScreen::Elsewhere;
    case TabLockGate::State::Active:
      break;
  }
  const SessionProvider* s = lockGate_->session();
  if (!s) return SessionScreen::Loading;
  switch (s->state()) {
    case SessionProvider::State::Loading:
      return SessionScreen::Loading;
    case SessionProvider::State::Error:
      return SessionScreen::Error;
    case SessionProvider::State::Open:
      return SessionScreen::Open;
  }
  return SessionScreen::Loading;
}

std::string AuthGate::errorMessage() const {
  // These accessors read through two optional layers, the lock gate and then its session, and give
  // empty, false or null when either is missing.
  const SessionProvider* s = lockGate_ ? lockGate_->session() : nullptr;
  return s ? s->errorMessage() : std::string();
}

bool AuthGate::storeFailed() const {
  const SessionProvider* s = lockGate_ ? lockGate_->session() : nullptr;
  return s && s->storeFailed();
}

std::string AuthGate::notice() const {
  const SessionProvider* s = lockGate_ ? lockGate_->session() : nullptr;
  return s ? s->notice() : std::string();
}

std::shared_ptr<Repository> AuthGate::repository() const {
  const SessionProvider* s = lockGate_ ? lockGate_->session() : nullptr;
  return s ? s->repository() : nullptr;
}

std::shared_ptr<sync::SyncEngine> AuthGate::syncEngine() const {
  const SessionProvider* s = lockGate_ ? lockGate_->session() : nullptr;
  return s ? s->syncEngine() : nullptr;
}

}  // namespace qm
