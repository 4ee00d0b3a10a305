#pragma once
// Decides what the page shows before the application: loading, the elsewhere screen, the
// open-error screen or the open session. Local-only mode has no user from the start and opens
// the key "local"; with a backend the user comes from the restored session or a sign-in
// (setUser), and no user means the sign-in screens.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/lock_service.h"
#include "session/session_provider.h"
#include "session/tab_lock_gate.h"

namespace qm {

struct SessionUser {
  std::string id;
  std::string email;
};

enum class SessionScreen { Loading, SignIn, Elsewhere, Error, Open };

class AuthGate {
 public:
  enum class Mode { LocalOnly, Backend };

  AuthGate(SessionDeps deps, LockService* locks, Mode mode, std::function<void()> onChange,
           TabLockGate::SaveBeforeHandOver saveBeforeHandOver = {});
  ~AuthGate();

  // Local-only: opens the session at once. Backend: waits for setUser.
  void start();
  // The user of the restored session or of a sign-in; nullopt = signed out.
  void setUser(std::optional<SessionUser> user);
  void useHere();
  // The page went away: its session ends and its lock is free at once; nothing is reported.
  void close();

  Mode mode() const { return mode_; }
  SessionScreen screen() const;
  const std::optional<SessionUser>& user() const { return user_; }
  std::string userKey() const { return user_ ? user_->id : std::string("local"); }
  // Texts for the error screen and the store-error banner.
  std::string errorMessage() const;
  bool storeFailed() const;
  std::string notice() const;
  std::shared_ptr<Repository> repository() const;
  // The open session's sync engine (signed in only), or null.
  std::shared_ptr<sync::SyncEngine> syncEngine() const;

 private:
  void changed() {
    if (onChange_) onChange_();
  }

  SessionDeps deps_;
  LockService* locks_;
  Mode mode_;
  std::function<void()> onChange_;
  TabLockGate::SaveBeforeHandOver saveBeforeHandOver_;
  bool userKnown_ = false;
  bool closed_ = false;
  std::optional<SessionUser> user_;
  std::unique_ptr<TabLockGate> lockGate_;
};

}  // namespace qm
