#pragma once
// The single-window lock of a user key: only the page holding `quillmark-tab-<user key>` opens
// the user's database. Without a lock service the gate is active at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/lock_service.h"
#include "session/session_provider.h"

namespace qm {

class TabLockGate {
 public:
  enum class State { Checking, Active, Elsewhere };

  static std::string lockName(std::string_view userKey) {
    return "quillmark-tab-" + std::string(userKey);
  }

  // How long a page that loses the lock may take to save its last edits before it must go.
  static constexpr Millis HAND_OVER_TIMEOUT{2000};
  // Asked when another page takes the lock: save what is pending, then call done.
  using SaveBeforeHandOver = std::function<void(std::function<void()> done)>;

  // onChange runs whenever the gate's state or its session's state changes.
  TabLockGate(SessionDeps deps, LockService* locks, std::function<void()> onChange,
              SaveBeforeHandOver saveBeforeHandOver = {});
  ~TabLockGate();
  TabLockGate(const TabLockGate&) = delete;
  TabLockGate& operator=(const TabLockGate&) = delete;

  // Requests the lock for the key (anew when the key changes); an active gate opens a fresh
  // session for it.
  void setUserKey(std::string userKey);
  // "Lietot šeit": takes the lock from the page that holds it; later requests steal too.
  void useHere();

  State state() const { return state_; }
  // The session of the active gate, or null.
  const SessionProvider* session() const { return session_.get(); }

 private:
  void request();
  void releaseHeld();
  void lost(std::uint64_t generation);
  void granted(std::uint64_t generation);
  void openSession();
  void setState(State s);

  SessionDeps deps_;
  LockService* locks_;
  std::function<void()> onChange_;
  SaveBeforeHandOver saveBeforeHandOver_;
  LockService::HolderId holder_ = 0;
  std::optional<std::string> userKey_;
  std::optional<std::string> heldName_;
  State state_ = State::Checking;
  bool steal_ = false;
  std::uint64_t generation_ = 0;  // a loss reported for an older request is ignored
  std::unique_ptr<SessionProvider> session_;
};

}  // namespace qm
