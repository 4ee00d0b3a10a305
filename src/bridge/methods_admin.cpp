// The administration panel: who is an administrator, the account list, blocking and the CSV.
// The backend decides every one of these for the signed-in caller; the page only keeps the list
// it was given for drawing, filtering and export.
#include <algorithm>

#include "app/admin_panel.h"
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "sync/backend_client.h"

namespace qm::api {

namespace {

std::string currentUserId(Page& page) {
  const auto& user = page.gate().user();
  return user ? user->id : std::string();
}

// The page's panel state, forgotten when another user signed in since it was loaded.
admin::AdminPanelState& panelOf(Page& page) {
  admin::AdminPanelState& state = page.adminPanel();
  if (state.userId != currentUserId(page)) {
    state = admin::AdminPanelState{};
    state.userId = currentUserId(page);
  }
  return state;
}

// Loads the list into the page's state; a load that another one overtook changes nothing.
Task<void> reload(Page& page, sync::BackendClient& client) {
  admin::AdminPanelState& state = panelOf(page);
  const std::uint64_t mine = ++state.loads;
  const std::string user = state.userId;
  state.error.reset();
  auto answer = co_await client.rpc("admin_users");
  admin::AdminPanelState& after = panelOf(page);
  if (after.userId != user || after.loads != mine) co_return;
  if (!answer) {
    after.error = admin::loadErrorText(answer.code());
    co_return;
  }
  after.rows = admin::readAccountRows(*answer);
  after.loaded = true;
}

Json blockOutcome(bool done, std::string toast) {
  return Json{{"done", done}, {"toast", std::move(toast)}};
}

}  // namespace

Task<Result<Json>> isAppAdmin(Page& page, const IsAppAdminParams&) {
  sync::BackendClient* client = page.backend();
  if (!client || !page.gate().user()) co_return Json(false);
  auto answer = co_await client->rpc("is_app_admin");
  // Only exactly true opens the way; a failure or any other answer shows nothing.
  co_return Json(answer && answer->is_boolean() && answer->get<bool>());
}

Task<Result<Json>> loadAdminUsers(Page& page, const LoadAdminUsersParams&) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return Json(nullptr);  // no backend: the panel stays at "Ielādē…"
  co_await reload(page, *client);
  co_return Json(nullptr);
}

Result<Json> getAdminPanel(Page& page, const GetAdminPanelParams& p) {
  const auto filter = admin::filterFromName(p.filter.value_or("all")).value_or(admin::Filter::All);
  return admin::viewModel(panelOf(page), filter, p.search.value_or(""),
                          static_cast<std::size_t>(p.offset),
                          std::min<std::size_t>(static_cast<std::size_t>(p.limit), 1000),
                          page.scheduler().now(), page.zone());
}

Task<Result<Json>> setAccountBlocked(Page& page, const SetAccountBlockedParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return blockOutcome(false, admin::blockFailureText(""));
  // Built before the await: GCC 12 cannot keep the literals of a braced list across it.
  Json args = Json::object();
  args["p_user"] = p.userId;
  args["p_blocked"] = p.blocked;
  auto done = co_await client->rpc("admin_set_blocked", std::move(args));
  if (!done) co_return blockOutcome(false, admin::blockFailureText(done.message()));
  co_await reload(page, *client);
  co_return blockOutcome(
      true, std::string(p.blocked ? msg::adminAccountBlocked : msg::adminAccountUnblocked));
}

Result<Json> exportAdminCsv(Page& page, const ExportAdminCsvParams&) {
  const admin::AdminPanelState& state = panelOf(page);
  const TimePoint now = page.scheduler().now();
  if (!state.loaded || state.rows.empty()) return Json(nullptr);
  return Json{{"fileName", admin::csvFileName(now)},
              {"mime", "text/csv"},
              {"text", admin::accountsCsv(state.rows, now)}};
}

Result<Json> testSetAdminRows(Page& page, const TestSetAdminRowsParams& p) {
  admin::AdminPanelState& state = panelOf(page);
  ++state.loads;  // a load still running does not overwrite these
  state.error.reset();
  state.rows = admin::readAccountRows(p.rows);
  state.loaded = true;
  return Json(nullptr);
}

}  // namespace qm::api
