/*
 * Gates a user's session behind a named lock so that one page at a time opens it. request() drops
 * any current session and lock, then asks the lock service for the key's lock; openSession()
 * builds a SessionProvider when the lock is granted, either at once or later through a callback.
 * Every request bumps generation_, and the granted, lost and hand-over callbacks carry the
 * generation they were made for, so a callback from a superseded request does nothing. Without a
 * lock service the session opens directly.
 */
#include "session/tab_lock_gate.h"

#include <iostream>

namespace qm {

TabLockGate::TabLockGate(SessionDeps deps, LockService* locks, std::function<void()> onChange,
                         SaveBeforeHandOver saveBeforeHandOver)
    : deps_(deps),
      locks_(locks),
      onChange_(std::move(onChange)),
      saveBeforeHandOver_(std::move(saveBeforeHandOver)) {
  // The holder id is taken once and reused by every request and release this gate makes.
  if (locks_) holder_ = locks_->newHolder();
}

// The generation bump comes first so lock callbacks arriving during teardown are ignored. The
// session is destroyed before the lock is released, so it ends while this page still holds the
// lock.
TabLockGate::~TabLockGate() {
  ++generation_;
  session_.reset();
  releaseHeld();
}

void TabLockGate::releaseHeld() {
  if (locks_ && heldName_) locks_->release(*heldName_, holder_);
  heldName_.reset();
}

void TabLockGate::setState(State s) {
  state_ = s;
  if (onChange_) onChange_();
}

void TabLockGate::setUserKey(std::string userKey) {
  // The same key while still Checking requests again, so a repeated call retries an unsettled
  // request. An Active or Elsewhere gate given the same key is left alone.
  if (userKey_ == userKey && state_ != State::Checking) return;
  userKey_ = std::move(userKey);
  request();
}

void TabLockGate::useHere() {
  // steal_ stays set, so every later request, including one for a changed key, uses Steal mode.
  // Before any key is known it only takes effect at the first setUserKey.
  steal_ = true;
  if (userKey_) request();
}

void TabLockGate::request() {
  // The bump turns callbacks of the previous request into no-ops. state_ is set without setState
  // so that onChange runs once, in whichever branch ends the request.
  const std::uint64_t generation = ++generation_;
  session_.reset();
  releaseHeld();
  state_ = State::Checking;
  const std::string name = lockName(*userKey_);
  if (!locks_) {
    openSession();
    return;
  }
  LockService::Callbacks callbacks;
  callbacks.onLost = [this, generation] { lost(generation); };
  callbacks.onGranted = [this, generation] { granted(generation); };
  if (saveBeforeHandOver_) {
    // The page saves what is pending while it still holds the session; a page that does not
    // answer in time is passed over.
    callbacks.onHandOver = [this, generation](std::function<void()> handOver) {
      // A hand-over for a superseded request is passed on at once, without asking the page to
      // save.
      if (generation != generation_) return handOver();
      // handOver must run once even though two paths reach it, the timer and the page's done
      // callback. Whichever fires first takes the function, and the other finds null.
      auto once = std::make_shared<std::function<void()>>(std::move(handOver));
      auto finish = [once] {
        if (auto f = std::exchange(*once, nullptr)) f();
      };
      deps_.scheduler.callAfter(HAND_OVER_TIMEOUT, finish);
      saveBeforeHandOver_(finish);
    };
  }
  heldName_ = name;  // held or waited for: released the same way
  switch (locks_->request(name, holder_,
                          steal_ ? LockService::Mode::Steal : LockService::Mode::IfAvailable,
                          std::move(callbacks))) {
    case LockService::Outcome::Granted:
      openSession();
      break;
    case LockService::Outcome::Refused:
      // A refused request holds nothing, so the name is cleared and releaseHeld will not release
      // it.
      heldName_.reset();
      setState(State::Elsewhere);
      break;
    case LockService::Outcome::Pending:
      if (onChange_) onChange_();  // loading until the other page has handed over
      break;
  }
}

void TabLockGate::openSession() {
  // request() already destroyed the previous session, so one provider lives at a time. state_
  // becomes Active before start(), so any onChange the session runs from start() sees an active
  // gate.
  session_ = std::make_unique<SessionProvider>(deps_, *userKey_, onChange_);
  state_ = State::Active;
  session_->start();
  if (onChange_) onChange_();
}

void TabLockGate::granted(std::uint64_t generation) {
  if (generation != generation_) return;
  openSession();
}

void TabLockGate::lost(std::uint64_t generation) {
  if (generation != generation_) return;
  std::cerr << "[session] the lock went to another window\n";
  // A new generation makes the rest of this request's callbacks, such as a later grant, do
  // nothing. The gate stays Elsewhere until useHere or a new key.
  ++generation_;
  heldName_.reset();  // no longer ours
  session_.reset();
  setState(State::Elsewhere);
}

}  // namespace qm
