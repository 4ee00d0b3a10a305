// Session start-up, routes and preferences.
#include "app/page.h"
#include "app/route.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"

namespace qm::api {

namespace {

// Rebuilt after every preference change so that each setter answers with the full current state.
// Each sidebarOpen key is a section id mapped to whether it is open.
Json preferencesJson(Page& page) {
  const Preferences& prefs = page.prefs();
  Json sections = Json::object();
  // These four fixed ids are the same ones toggleSidebarSection accepts; adding a section needs
  // both lists changed.
  for (const char* id : {"notebooks", "tags", "shortcuts", "searches"}) {
    sections[id] = prefs.isOpen(id);
  }
  // With no open repository there are no stacks to read, so only the four fixed sections are
  // reported. Each stack then adds a key such as "stack:Work".
  if (auto repo = page.repository()) {
    for (const StackGroup& g : groupByStack(repo->getSnapshot()->notebooks).stacks) {
      sections["stack:" + g.name] = prefs.isOpen("stack:" + g.name);
    }
  }
  return {{"noteSort", sortKeyName(prefs.noteSort())},
          {"noteDensity", densityName(prefs.noteDensity())},
          {"sidebarOpen", std::move(sections)},
          {"theme", themeName(prefs.theme())}};
}

}  // namespace

// The token is read from the address fragment alone. A fragment that holds none gives a null
// sharedToken rather than an error.
Result<Json> appRoot(Page&, const AppRootParams& p) {
  auto token = sharedNoteToken(p.fragment);
  return Json{{"sharedToken", token ? Json(*token) : Json(nullptr)}};
}

// Reading the session starts it too, so a page needs no separate first call.
Result<Json> getSession(Page& page, const GetSessionParams&) {
  // start() runs before sessionJson() so that the first answer already reflects a started session.
  page.start();
  return page.sessionJson();
}

Result<Json> useHere(Page& page, const UseHereParams&) {
  page.gate().useHere();
  return page.sessionJson();
}

// Completes only after the page's hand-over wait resumes, and the answer carries no data.
Task<Result<Json>> handOverReady(Page& page, const HandOverReadyParams&) {
  co_await page.handOverReady();
  co_return Json(nullptr);
}

// Exactly one of route or fragment must be given. Both or neither makes building equal
// fragment.has_value(), and the call fails.
Result<Json> resolveRoute(Page&, const ResolveRouteParams& p) {
  const bool building = !p.route.is_null();
  if (building == p.fragment.has_value()) return Error{"give either a fragment or a route"};
  std::string fragment;
  if (building) {
    auto route = routeParam(p.route);
    if (!route) return Error{route.message(), route.code()};
    fragment = qm::buildRoute(*route);
  } else {
    fragment = *p.fragment;
  }
  // The route as the address will give it back, so that a built route and a followed link show
  // the same thing.
  const Route route = qm::parseRoute(fragment);
  // For a fragment input the answer's fragment is rebuilt from the parse, so an equivalent but
  // differently written link comes back in one canonical form.
  return Json{{"route", routeToJson(route)},
              {"fragment", building ? fragment : qm::buildRoute(route)},
              {"isNoteView", qm::isNoteView(route.view)}};
}

Result<Json> getPreferences(Page& page, const GetPreferencesParams&) {
  return preferencesJson(page);
}

Result<Json> setNoteSort(Page& page, const SetNoteSortParams& p) {
  auto sort = sortKeyFromName(p.key);
  if (!sort) return Error{"unknown sort key", "badParams"};
  page.prefs().setNoteSort(*sort);
  return preferencesJson(page);
}

Result<Json> setNoteDensity(Page& page, const SetNoteDensityParams& p) {
  // Any value other than "compact" selects Snippet, so this setter never rejects its input.
  page.prefs().setNoteDensity(p.density == "compact" ? Density::Compact : Density::Snippet);
  return preferencesJson(page);
}

Result<Json> toggleSidebarSection(Page& page, const ToggleSidebarSectionParams& p) {
  // Any id with the "stack:" prefix is accepted, including one that names no existing stack.
  const bool known = p.id == "notebooks" || p.id == "tags" || p.id == "shortcuts" ||
                     p.id == "searches" || p.id.starts_with("stack:");
  if (!known) return Error{"unknown section", "failed"};
  page.prefs().toggle(p.id);
  return preferencesJson(page);
}

Result<Json> setTheme(Page& page, const SetThemeParams& p) {
  auto theme = themeFromName(p.theme);
  if (!theme) return Error{"unknown theme", "badParams"};
  page.prefs().setTheme(*theme);
  return preferencesJson(page);
}

// Every text the views show (a page served with the table embedded already has it).
Result<Json> getTexts(Page&, const GetTextsParams&) {
  // Returns a reference to the table built once in msg::viewTexts.
  return msg::viewTexts();
}

}  // namespace qm::api
