#pragma once
// The AuthGate's user when a backend is configured: the restored session at start (the stored
// one when the backend cannot answer within the limit), then every session event of the
// backend client. Local-only mode has no BackendAuth at all.
#include <functional>
#include <optional>

#include "core/clock.h"
#include "session/auth_gate.h"
#include "sync/backend_client.h"

namespace qm {

class BackendAuth {
 public:
  // onRecovery: recovery mode changed (the gate may not change when the same user stays).
  BackendAuth(AuthGate& gate, sync::BackendClient& client, Scheduler& scheduler,
              std::function<void()> onRecovery = {});
  ~BackendAuth();
  BackendAuth(const BackendAuth&) = delete;
  BackendAuth& operator=(const BackendAuth&) = delete;

  // Restores the session once; the gate shows the loading screen until then.
  void start();
  // A recovery link signed the user in: the new-password screen comes first.
  bool recoveryPending() const { return recovery_; }
  void setRecovery(bool on);

 private:
  void apply(const sync::AuthSession* session);

  AuthGate& gate_;
  sync::BackendClient& client_;
  Scheduler& scheduler_;
  int listener_ = 0;
  std::function<void()> onRecovery_;
  bool recovery_ = false;
  bool decided_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm
