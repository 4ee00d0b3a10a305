#pragma once
// One page of the interface (a browser tab or the desktop window): its session, preferences,
// list caches, and the dispatch of its bridge requests. Lives on the interface thread.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/admin_panel.h"
#include "app/bridge_registry.h"
#include "app/library_caches.h"
#include "app/note_list.h"
#include "app/page_import.h"
#include "app/preferences.h"
#include "app/sidebar.h"
#include "attachments/ocr_runner.h"
#include "core/clock.h"
#include "core/flush.h"
#include "core/key_value_storage.h"
#include "core/local_time.h"
#include "core/repository.h"
#include "reminders/reminder_notifier.h"
#include "session/auth_gate.h"
#include "session/backend_auth.h"
#include "session/lock_service.h"
#include "session/sign_in_flow.h"
#include "session/store_cache.h"

namespace qm {

class BridgeRegistry;

// What a page gets from its device (browser) and the process.
struct PageEnv {
  Scheduler& scheduler;
  StoreCache& stores;
  LockService* locks;  // null: the platform has no lock service
  KeyValueStorage& storage;
  TimeZone zone = TimeZone::system();
  Millis reminderCheckPeriod = REMINDER_CHECK_PERIOD;
  // Reads the text in the session's pictures; null: pictures are not read on this page.
  OcrEngineFactory ocrEngines = tesseractEngineFactory();
  // The device's backend client; null: local-only mode (no sign-in, no sync).
  std::shared_ptr<sync::BackendClient> backend = nullptr;
  // The desktop host's Apple Notes export; null where Apple Notes cannot be read (a browser).
  std::shared_ptr<AppleNotesSource> appleNotes = nullptr;
  // Reads shared notes for the public view; null: the device's client (backend) does. A page
  // without a device gets a client that holds no account.
  std::shared_ptr<sync::BackendClient> sharedNotes = nullptr;
};

class Page {
 public:
  using Json = nlohmann::json;
  // Receives every event as {"event", "data"}.
  using EventSink = std::function<void(const Json& event)>;

  // `registry`: the methods this page answers (the application's: bridgeMethods() in src/bridge).
  Page(PageEnv env, EventSink sink, const BridgeRegistry& registry);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Starts the session (local-only mode) once; the shared-note view never starts one.
  void start();
  // One request message in, its answer message out.
  Task<std::string> handle(std::string message);
  // The same for a parsed request: {"id", "result"} or {"id", "error"}.
  Task<Json> dispatch(const Json& request);
  // Waits for the page's pending local writes (before it goes away).
  Task<void> flush();
  // The view went away: the session and its lock are let go at once (a reloaded or reconnected
  // view of the same browser gets them without waiting), then the writes are awaited. Requests
  // still running end with an error.
  Task<void> leave();
  // Waits until fewer than `max` requests are being handled.
  Task<void> roomForRequest(std::size_t max);
  // The view has saved what it had pending after a "flushRequest": once every request it sent
  // before is answered and written, the lock goes to the page that asked for it.
  Task<void> handOverReady();
  // Requests being handled right now.
  std::size_t inFlight() const { return inFlight_; }

  // The window's network state and focus, as the views report them: they reach the engine of
  // the open session (and the engine a later session starts with).
  void setOnline(bool online);
  bool online() const { return online_; }
  void focused();
  // The device's backend client (null in local-only mode) and the open session's engine.
  sync::BackendClient* backend() const { return env_.backend.get(); }
  std::shared_ptr<sync::SyncEngine> syncEngine() const { return gate_->syncEngine(); }
  // The client the public view reads shared notes with (null: none configured).
  sync::BackendClient* sharedNoteClient() const {
    return env_.sharedNotes ? env_.sharedNotes.get() : env_.backend.get();
  }

  // For the handlers.
  AuthGate& gate() { return *gate_; }
  // The e-mail link and held error of this page's sign-in; recovery mode (a reset link signed
  // the user in: the new-password screen comes first). Changes are reported as `session`.
  SignInFlow& signInFlow() { return signInFlow_; }
  bool recovery() const { return auth_ && auth_->recoveryPending(); }
  void setRecovery(bool on);
  void signInFlowChanged() { sessionChanged(); }
  Preferences& prefs() { return prefs_; }
  KeyValueStorage& storage() { return env_.storage; }
  StoreCache& stores() { return env_.stores; }
  NoteListModel& noteList() { return noteList_; }
  Scheduler& scheduler() { return env_.scheduler; }
  const std::shared_ptr<AppleNotesSource>& appleNotes() const { return env_.appleNotes; }
  const TimeZone& zone() const { return env_.zone; }
  // The open session's Repository, or null.
  std::shared_ptr<Repository> repository() const { return gate_->repository(); }
  Json sessionJson() const;
  // The import this page started, while it is being prepared or runs; null otherwise.
  std::shared_ptr<PageImport>& currentImport() { return import_; }
  // The administration panel's list as this page last loaded it.
  admin::AdminPanelState& adminPanel() { return adminPanel_; }
  // Sends an event to this page's views.
  void notify(std::string_view name, Json data) { emit(name, std::move(data)); }

 private:
  void sessionChanged();
  void emit(std::string_view name, Json data);
  static Json reminderDueJson(const DueReminder& due);
  // The `changed` event for the Repository's current snapshot: which parts differ from the one
  // last announced. `everything` says the views must re-ask for all they show.
  void announceChange(bool everything);
  // Follows the open session's engine: a status change redraws the sidebar's status line.
  void watchEngine();
  void saveBeforeHandOver(std::function<void()> done);
  Task<Result<Json>> run(const BridgeRegistry::Handler& handler, const Json& params);

  PageEnv env_;
  EventSink sink_;
  const BridgeRegistry& registry_;
  FlushCoordinator flush_;
  Preferences prefs_;
  NoteListModel noteList_;
  std::unique_ptr<AuthGate> gate_;
  std::unique_ptr<BackendAuth> auth_;  // backend mode: the gate's user
  SignInFlow signInFlow_;
  bool online_ = true;
  std::shared_ptr<sync::SyncEngine> watchedEngine_;
  sync::SyncEngine::Unsubscribe statusOff_;
  std::shared_ptr<Repository> watched_;
  std::shared_ptr<LibraryCaches> caches_;  // the watched Repository's
  Repository::Unsubscribe unsubscribe_;
  std::unique_ptr<ReminderNotifier> notifier_;  // while a session is open
  std::unique_ptr<OcrRunner> ocr_;              // for the session's Repository
  Json lastSession_;
  // The snapshot the last `changed` event described.
  struct Announced {
    std::uint64_t serial = 0;
    std::uint64_t sidebar = 0;
    std::uint64_t list = 0;
  } announced_;
  bool started_ = false;
  bool left_ = false;
  std::size_t inFlight_ = 0;
  Waiters requestsSettled_;
  Waiters sessionSettled_;
  std::function<void()> handOver_;  // set while another page waits for this one's lock
  std::shared_ptr<PageImport> import_;
  admin::AdminPanelState adminPanel_;
};

// A message for the wire: invalid UTF-8 in texts is replaced, never thrown on.
std::string dumpMessage(const nlohmann::json& message);

}  // namespace qm
