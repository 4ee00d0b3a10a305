#include "app/page.h"

#include <iostream>

#include "app/bridge_registry.h"
#include "app/route.h"
#include "content/messages.h"
#include "core/json_read.h"

namespace qm {

std::string dumpMessage(const nlohmann::json& message) {
  return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Page::Page(PageEnv env, EventSink sink, const BridgeRegistry& registry)
    : env_(std::move(env)),
      sink_(std::move(sink)),
      registry_(registry),
      prefs_(env_.storage),
      noteList_(env_.scheduler.clock(), env_.zone) {
  const bool signedSessions = env_.backend != nullptr;
  gate_ = std::make_unique<AuthGate>(
      SessionDeps{env_.scheduler, env_.stores, flush_, env_.backend, [this] { return online_; }},
      env_.locks, signedSessions ? AuthGate::Mode::Backend : AuthGate::Mode::LocalOnly,
      [this] { sessionChanged(); },
      [this](std::function<void()> done) { saveBeforeHandOver(std::move(done)); });
  if (signedSessions)
    auth_ = std::make_unique<BackendAuth>(*gate_, *env_.backend, env_.scheduler,
                                          [this] { sessionChanged(); });
}

Page::~Page() {
  if (statusOff_) statusOff_();
  auth_.reset();  // before the gate it reports to
  if (import_) import_->abandon();
  notifier_.reset();
  ocr_.reset();
  if (unsubscribe_) unsubscribe_();
  handOver_ = nullptr;
  gate_.reset();  // releases the lock; reports nothing more
}

void Page::start() {
  if (started_) return;  // one session per page; a second call only reads it
  started_ = true;
  gate_->start();
  if (auth_) auth_->start();
}

void Page::setOnline(bool online) {
  online_ = online;
  if (auto engine = gate_->syncEngine()) engine->setOnline(online);
}

void Page::setRecovery(bool on) {
  if (auth_) auth_->setRecovery(on);
}

void Page::focused() {
  if (auto engine = gate_->syncEngine()) engine->schedule(Millis{0});
}

void Page::watchEngine() {
  std::shared_ptr<sync::SyncEngine> engine = gate_->syncEngine();
  if (engine == watchedEngine_) return;
  if (statusOff_) statusOff_();
  statusOff_ = nullptr;
  watchedEngine_ = engine;
  if (!engine) return;
  statusOff_ = engine->onStatus([this](const sync::SyncStatus&) {
    emit("changed", Json{{"sidebar", true}, {"list", false}, {"notes", Json::array()}});
  });
}

void Page::emit(std::string_view name, Json data) {
  if (sink_) sink_(Json{{"event", name}, {"data", std::move(data)}});
}

Page::Json Page::sessionJson() const {
  const SessionScreen screen = gate_->screen();
  Json out;
  switch (screen) {
    case SessionScreen::Loading:
      out["screen"] = "loading";
      break;
    case SessionScreen::SignIn:
      out["screen"] = "signIn";
      break;
    case SessionScreen::Elsewhere:
      out["screen"] = "elsewhere";
      break;
    case SessionScreen::Error:
      out["screen"] = "error";
      break;
    case SessionScreen::Open:
      out["screen"] = "open";
      break;
  }
  out["mode"] = gate_->mode() == AuthGate::Mode::LocalOnly ? "local" : "backend";
  if (const auto& user = gate_->user()) {
    out["user"] = {{"id", user->id}, {"email", user->email}};
  } else {
    out["user"] = nullptr;
  }
  // The screens' fixed texts are in the message table the page already has; only what depends
  // on this session is sent here.
  out["error"] =
      screen == SessionScreen::Error ? Json{{"message", gate_->errorMessage()}} : Json(nullptr);
  out["storeError"] = gate_->storeFailed() ? Json(msg::storeError) : Json(nullptr);
  const std::string notice = gate_->notice();
  out["notice"] = notice.empty() ? Json(nullptr) : Json{{"text", notice}};
  const auto engine = gate_->syncEngine();
  out["syncStatus"] = engine ? std::string(sync::stateName(engine->getStatus().state))
                             : std::string("offline-only");
  out["recovery"] = recovery() && gate_->user().has_value();
  out["link"] = nullptr;
  if (const auto& link = signInFlow_.pendingLink) {
    std::optional<std::string> signedIn;
    if (const auto& user = gate_->user()) signedIn = user->email;
    const auth::LinkConfirmation screen = auth::linkConfirmation(*link, signedIn);
    out["link"] = {{"type", link->type}, {"heading", screen.heading}, {"text", screen.text}};
  }
  return out;
}

// What the views need to announce a due reminder: the toast and the system notification.
Page::Json Page::reminderDueJson(const DueReminder& due) {
  Route route;
  route.view.kind = ViewKind::Reminders;
  route.noteId = due.noteId;
  return {
      {"noteId", due.noteId},
      {"key", due.key},
      {"route", buildRoute(route)},
      {"toast",
       {{"message", msg::fill(msg::reminderDue, {{"title", due.title}})}, {"action", msg::open}}},
      {"notification",
       {{"title", msg::reminderNotificationTitle}, {"body", due.title}, {"tag", due.key}}}};
}

void Page::sessionChanged() {
  if (!gate_) return;
  // Follow the session's Repository: one `changed` event per burst of its changes.
  std::shared_ptr<Repository> repo = gate_->repository();
  if (repo != watched_) {
    if (unsubscribe_) unsubscribe_();
    unsubscribe_ = nullptr;
    ocr_.reset();  // a recognition of the old session's picture is not stored
    // An import belongs to the session it was started in.
    if (import_) import_->abandon();
    import_.reset();
    watched_ = repo;
    noteList_.useCaches(nullptr);
    caches_ = repo ? LibraryCaches::of(*repo) : nullptr;
    // The notifier follows the session's Repository: a new one (another user) starts afresh.
    notifier_.reset();
    if (repo) {
      unsubscribe_ = repo->subscribe([this] { announceChange(false); });
      notifier_ = std::make_unique<ReminderNotifier>(
          repo, env_.scheduler, env_.storage,
          [this](const DueReminder& due) { emit("reminderDue", reminderDueJson(due)); },
          env_.reminderCheckPeriod);
      notifier_->start();
      if (env_.ocrEngines) ocr_ = std::make_unique<OcrRunner>(repo, env_.ocrEngines);
      noteList_.useCaches(caches_.get());
      caches_->warmUp(repo->getSnapshot(), env_.scheduler.executor());
    }
  }
  watchEngine();
  sessionSettled_.notifyAll();
  Json now = sessionJson();
  if (now != lastSession_) {
    lastSession_ = now;
    emit("session", now);
    if (repo) announceChange(true);
  }
}

void Page::announceChange(bool everything) {
  std::shared_ptr<Repository> repo = repository();
  if (!repo) return;
  const SnapshotPtr snap = repo->getSnapshot();
  const Announced before =
      std::exchange(announced_, Announced{snap->serial, snap->sidebarVersion, snap->listVersion});
  if (everything || before.serial == 0) {
    emit("changed", nullptr);
    return;
  }
  Json notes;
  if (snap->serial == before.serial) {
    notes = Json::array();
  } else if (snap->baseSerial == before.serial && snap->notesChangedKnown) {
    notes = snap->notesChanged;
  }
  emit("changed", Json{{"sidebar", snap->sidebarVersion != before.sidebar},
                       {"list", snap->listVersion != before.list},
                       {"notes", std::move(notes)}});
}

Task<Page::Json> Page::dispatch(const Json& request) {
  Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
  auto fail = [&](std::string_view code, std::string message) {
    return Json{{"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
  };
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
    co_return fail("badRequest", "a request needs a method");
  }
  const std::string method = request["method"].get<std::string>();
  const BridgeRegistry::Handler* handler = registry_.find(method);
  if (!handler) co_return fail("unknownMethod", "unknown method " + method);
  Json params = request.contains("params") ? request["params"] : Json::object();
  if (params.is_null()) params = Json::object();

  ++inFlight_;
  std::optional<Result<Json>> result;
  std::string crash;
  try {
    result = co_await run(*handler, params);
  } catch (const std::exception& e) {
    crash = e.what();
  } catch (...) {
    crash = "unknown failure";
  }
  --inFlight_;
  requestsSettled_.notifyAll();
  if (!result) {
    std::cerr << "[bridge] " << method << " failed: " << crash << "\n";
    co_return fail("internal", "internal error in " + method);
  }
  if (!*result) {
    co_return fail(result->code().empty() ? "failed" : result->code(), result->message());
  }
  co_return Json{{"id", id}, {"result", std::move(result->value())}};
}

// One request: it waits while the session is still loading (a page that reconnects sends its
// pending saves before the session has opened), waits for room when the disk trails far behind,
// and is answered only once what it wrote is committed: an answer means the change is on disk.
Task<Result<Page::Json>> Page::run(const BridgeRegistry::Handler& handler, const Json& params) {
  for (;;) {
    std::shared_ptr<Repository> repo = repository();
    if (repo) co_await repo->writeRoom();
    repo = repository();
    const std::uint64_t before = repo ? repo->lastWriteId() : 0;
    Result<Json> result = co_await handler(*this, params);
    if (!result && repository() == nullptr && started_ && !left_ &&
        gate_->screen() == SessionScreen::Loading) {
      // Not run: the session opens in a moment; the request runs then.
      co_await sessionSettled_.wait();
      continue;
    }
    if (repo && repo == repository() && repo->lastWriteId() > before) {
      Status written = co_await repo->writesSettled(repo->lastWriteId());
      if (!written) co_return Error{written.message(), "notSaved"};
    }
    co_return result;
  }
}

void Page::saveBeforeHandOver(std::function<void()> done) {
  if (!repository()) return done();
  handOver_ = std::move(done);
  emit("flushRequest", nullptr);
}

Task<void> Page::handOverReady() {
  // This request counts itself; everything sent before it must be answered first.
  while (inFlight_ > 1) co_await requestsSettled_.wait();
  if (auto repo = repository()) co_await repo->writesSettled(repo->lastWriteId());
  if (auto done = std::exchange(handOver_, nullptr)) done();
}

Task<std::string> Page::handle(std::string message) {
  // Checked before a tree is built: copying or printing a deeply nested one overflows the stack.
  if (!jsonDepthWithin(message)) {
    co_return dumpMessage(
        Json{{"id", nullptr},
             {"error", {{"code", "badRequest"}, {"message", "message nested too deeply"}}}});
  }
  // Depth is checked above: parse once, without a second scan.
  const Json request = Json::parse(message, nullptr, false);
  if (request.is_discarded()) {
    co_return dumpMessage(
        Json{{"id", nullptr}, {"error", {{"code", "badRequest"}, {"message", "malformed JSON"}}}});
  }
  co_return dumpMessage(co_await dispatch(request));
}

Task<void> Page::flush() {
  co_await flush_.flushAll();
}

Task<void> Page::leave() {
  std::shared_ptr<Repository> repo = repository();
  left_ = true;
  handOver_ = nullptr;
  if (statusOff_) statusOff_();
  statusOff_ = nullptr;
  watchedEngine_.reset();
  auth_.reset();      // a sign-in that completes now opens nothing for a page that is gone
  notifier_.reset();  // nobody is left to tell
  ocr_.reset();
  if (import_) import_->abandon();  // its files go now; what it wrote stays
  import_.reset();
  gate_->close();
  sessionSettled_.notifyAll();
  if (repo) co_await repo->flushWrites();
}

Task<void> Page::roomForRequest(std::size_t max) {
  while (inFlight_ >= max) co_await requestsSettled_.wait();
}

}  // namespace qm
