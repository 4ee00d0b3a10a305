#include "session/tab_lock_gate.h"

#include <iostream>

namespace qm {

TabLockGate::TabLockGate(SessionDeps deps, LockService* locks, std::function<void()> onChange)
    : deps_(deps), locks_(locks), onChange_(std::move(onChange)) {
  if (locks_) holder_ = locks_->newHolder();
}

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
  if (userKey_ == userKey && state_ != State::Checking) return;
  userKey_ = std::move(userKey);
  request();
}

void TabLockGate::useHere() {
  steal_ = true;
  if (userKey_) request();
}

void TabLockGate::request() {
  const std::uint64_t generation = ++generation_;
  session_.reset();
  releaseHeld();
  state_ = State::Checking;
  bool granted = true;
  const std::string name = lockName(*userKey_);
  if (locks_) {
    granted = locks_->request(name, holder_,
                              steal_ ? LockService::Mode::Steal : LockService::Mode::IfAvailable,
                              [this, generation] { lost(generation); });
  }
  if (!granted) {
    setState(State::Elsewhere);
    return;
  }
  if (locks_) heldName_ = name;
  session_ = std::make_unique<SessionProvider>(deps_, *userKey_, onChange_);
  state_ = State::Active;
  session_->start();
  if (onChange_) onChange_();
}

void TabLockGate::lost(std::uint64_t generation) {
  if (generation != generation_) return;
  std::cerr << "[session] the lock went to another window\n";
  ++generation_;
  heldName_.reset();  // no longer ours
  session_.reset();
  setState(State::Elsewhere);
}

}  // namespace qm
