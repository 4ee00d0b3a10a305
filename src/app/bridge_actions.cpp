// Note actions: what each asks of the user, and its effect; the entity menus and the notebook
// chooser that lead to them.
#include "app/bridge_support.h"
#include "app/entity_menus.h"
#include "app/note_actions.h"
#include "app/notebook_chooser.h"
#include "app/page.h"
#include "app/route.h"

namespace qm {

namespace {

using Json = nlohmann::json;

// Absent or null args give default ActionArgs, and a non-object is an error. Each of id, name,
// query and origin is copied only when optionalStringParam finds it. Otherwise the member keeps
// its default, and a value that optionalStringParam rejects fails the whole read with the key in
// front of its message, as in "args.name: …".
Result<ActionArgs> actionArgs(const Json& params) {
  ActionArgs a;
  auto it = params.find("args");
  if (it == params.end() || it->is_null()) return a;
  if (!it->is_object()) return Error{"args must be an object"};
  // Each pair holds a pointer into `a`, so assigning through `into` fills the member even though
  // the pair itself is a copy.
  for (auto [key, into] : {std::pair{"id", &a.id}, std::pair{"name", &a.name},
                           std::pair{"query", &a.query}, std::pair{"origin", &a.origin}}) {
    auto v = optionalStringParam(*it, key);
    if (!v) return Error{"args." + std::string(key) + ": " + v.message()};
    if (*v) *into = **v;
  }
  // Unlike the four keys above, stack is stored exactly as optionalStringParam read it, not only
  // when present.
  auto stack = optionalStringParam(*it, "stack");
  if (!stack) return Error{"args.stack: " + stack.message()};
  a.stack = *stack;
  return a;
}

// Writes only non-empty id, name and query. When a toast action is sent back through actionArgs,
// origin and stack therefore arrive absent, and empty strings arrive as missing keys.
Json argsJson(const ActionArgs& a) {
  Json j = Json::object();
  if (!a.id.empty()) j["id"] = a.id;
  if (!a.name.empty()) j["name"] = a.name;
  if (!a.query.empty()) j["query"] = a.query;
  return j;
}

struct Call {
  NoteAction action;
  ActionArgs args;
  Route route;
};

// The checks run in order: action name, known action, args, route. The first failure is returned.
// A request without a route hands null to routeFromJson, and that function decides whether null is
// accepted.
Result<Call> readCall(const Json& params) {
  auto name = stringParam(params, "action");
  if (!name) return Error{name.message()};
  auto action = noteActionFromName(*name);
  if (!action) return Error{"unknown action " + *name};
  auto args = actionArgs(params);
  if (!args) return Error{args.message()};
  auto route = routeFromJson(params.value("route", Json()));
  if (!route) return Error{route.message()};
  return Call{*action, std::move(*args), std::move(*route)};
}

// Optional texts appear only when non-empty, while initial, danger and currentId are always
// written. Any other alternative of Ask gives null, which planAction sends back as "ask": null.
Json askJson(const Ask& ask) {
  if (const auto* p = std::get_if<PromptAsk>(&ask)) {
    Json j = {{"kind", "prompt"}, {"title", p->title}, {"initial", p->initial}};
    if (!p->label.empty()) j["label"] = p->label;
    if (!p->placeholder.empty()) j["placeholder"] = p->placeholder;
    if (!p->confirm.empty()) j["confirm"] = p->confirm;
    if (!p->suggestions.empty()) j["suggestions"] = p->suggestions;
    return j;
  }
  if (const auto* c = std::get_if<ConfirmAsk>(&ask)) {
    Json j = {{"kind", "confirm"}, {"title", c->title}, {"danger", c->danger}};
    if (!c->message.empty()) j["message"] = c->message;
    if (!c->confirm.empty()) j["confirm"] = c->confirm;
    return j;
  }
  if (const auto* ch = std::get_if<ChooserAsk>(&ask)) {
    return {{"kind", "chooser"},
            {"title", ch->title},
            {"currentId", ch->currentId ? Json(*ch->currentId) : Json(nullptr)}};
  }
  return nullptr;
}

// Every key is always present, with null standing for "nothing", so the view never needs to test
// for a missing key. A toast action carries the action's name and argsJson's args, the same shape
// readCall accepts, so the view can replay it as a call.
Json outcomeJson(const ActionOutcome& o) {
  Json toast = nullptr;
  if (o.toast) {
    Json action = nullptr;
    if (o.toast->action) {
      action = {{"label", o.toast->action->label},
                {"action", noteActionName(o.toast->action->action)},
                {"args", argsJson(o.toast->action->args)}};
    }
    toast = {{"message", o.toast->message}, {"action", action}};
  }
  Json nav = nullptr;
  if (o.navigate)
    nav = {{"route", routeToJson(o.navigate->route)}, {"replace", o.navigate->replace}};
  return {{"toast", toast},
          {"navigate", nav},
          {"pane", o.pane ? Json(*o.pane) : Json(nullptr)},
          {"clipboard", o.clipboard ? Json(*o.clipboard) : Json(nullptr)},
          {"record", noteJson(o.record)}};
}

}  // namespace

// planAction and runAction take the same action, args and route. planAction reports whether to
// skip and what to ask, and runAction takes the user's reply as `answer`.
void addActionMethods(BridgeRegistry& r) {
  r.add("planAction", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto call = readCall(params);
          if (!call) return Error{call.message()};
          const ActionPlan plan = NoteActions(repo).plan(call->action, call->args, call->route);
          return Json{{"skip", plan.skip}, {"ask", askJson(plan.ask)}};
        }));

  r.add("runAction", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto call = readCall(params);
          if (!call) return Error{call.message()};
          ActionAnswer answer;
          // A string answer fills text and a boolean fills confirmed. An absent or null answer
          // leaves both at their defaults, and numbers, arrays or objects are refused.
          const Json a = params.value("answer", Json());
          if (a.is_string()) {
            answer.text = a.get<std::string>();
          } else if (a.is_boolean()) {
            answer.confirmed = a.get<bool>();
          } else if (!a.is_null()) {
            return Error{"answer must be a string, a boolean or null"};
          }
          NoteActions actions(repo);
          return outcomeJson(actions.run(call->action, call->args, call->route, answer));
        }));

  // All three strings must be present before any name is resolved. An unknown where and an unknown
  // kind both give the same "unknown menu" error, while target is passed on unchecked.
  r.add("entityMenu", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto where = stringParam(params, "where");
          if (!where) return Error{where.message()};
          auto kind = stringParam(params, "kind");
          if (!kind) return Error{kind.message()};
          auto target = stringParam(params, "target");
          if (!target) return Error{target.message()};
          auto w = menuWhereFromName(*where);
          auto k = menuSubjectFromName(*kind);
          if (!w || !k) return Error{"unknown menu"};
          Json out = Json::array();
          for (const EntityMenuItem& i : entityMenu(*repo.getSnapshot(), *w, *k, *target)) {
            out.push_back(toJson(i));
          }
          return out;
        }));

  r.add("notebookChooser",
        withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto filter = stringParam(params, "filter");
          if (!filter) return Error{filter.message()};
          // currentId may be absent or null. The reply's create is null unless the chooser offers
          // a name to create.
          auto current = optionalStringParam(params, "currentId");
          if (!current) return Error{current.message()};
          const NotebookChoice c = notebookChoice(*repo.getSnapshot(), *filter, *current);
          Json items = Json::array();
          for (const auto& i : c.items) {
            items.push_back({{"id", i.id},
                             {"name", i.name},
                             {"stack", i.stack ? Json(*i.stack) : Json(nullptr)},
                             {"current", i.current}});
          }
          Json create = nullptr;
          if (c.createName) create = {{"label", c.createLabel}, {"name", *c.createName}};
          return Json{{"items", std::move(items)}, {"create", std::move(create)}};
        }));
}

}  // namespace qm
