// Note actions: what each asks of the user, and its effect; the entity menus and the notebook
// chooser that lead to them.
#include "app/entity_menus.h"
#include "app/note_actions.h"
#include "app/notebook_chooser.h"
#include "app/page.h"
#include "app/route.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"

namespace qm {

namespace {

using Json = nlohmann::json;

// Each of the four string fields falls back to "" when the key is missing or holds a non-string,
// so {"id": 5} gives an empty id rather than an error; a non-object args gives all-empty fields.
ActionArgs actionArgs(const Json& args) {
  ActionArgs a;
  if (!args.is_object()) return a;
  auto str = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  a.id = str("id").value_or("");
  a.name = str("name").value_or("");
  a.query = str("query").value_or("");
  a.origin = str("origin").value_or("");
  // Only stack keeps the difference between absent and empty: a missing key leaves it unset, while
  // "stack": "" sets it to an empty string.
  a.stack = str("stack");
  return a;
}

// Writes the arguments of a toast's follow-up action. Empty fields are left out, and origin and
// stack are never written, so the follow-up carries at most id, name and query.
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

// Shared by planAction and runAction. An unknown action name gives badParams; a bad route passes
// on routeParam's own message and code unchanged.
Result<Call> readCall(const std::string& name, const Json& args, const Json& route) {
  auto action = noteActionFromName(name);
  if (!action) return Error{"unknown action " + name, "badParams"};
  auto r = routeParam(route);
  if (!r) return Error{r.message(), r.code()};
  return Call{*action, actionArgs(args), std::move(*r)};
}

// Each kind of question becomes an object tagged by "kind". Optional texts are left out when
// empty, and a chooser without a current notebook sends currentId as null. An ask that is none of
// the three kinds gives JSON null.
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

// Every key is always present and set to null when the outcome lacks that part, so the view can
// test each one. A toast without a follow-up action still sends "action": null.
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

}  // namespace qm

namespace qm::api {

// Answers whether the question can be skipped and what to ask. A fresh NoteActions over the
// repository is built for each call.
Result<Json> planAction(Page&, Repository& repo, const PlanActionParams& p) {
  auto call = readCall(p.action, p.args, p.route);
  if (!call) return Error{call.message(), call.code()};
  const ActionPlan plan = NoteActions(repo).plan(call->action, call->args, call->route);
  return Json{{"skip", plan.skip}, {"ask", askJson(plan.ask)}};
}

// A string answer fills text and a boolean fills confirmed. Any other JSON, such as null or a
// number, leaves the answer at its defaults.
Result<Json> runAction(Page&, Repository& repo, const RunActionParams& p) {
  auto call = readCall(p.action, p.args, p.route);
  if (!call) return Error{call.message(), call.code()};
  ActionAnswer answer;
  if (p.answer.is_string()) {
    answer.text = p.answer.get<std::string>();
  } else if (p.answer.is_boolean()) {
    answer.confirmed = p.answer.get<bool>();
  }
  NoteActions actions(repo);
  return outcomeJson(actions.run(call->action, call->args, call->route, answer));
}

// Both the place and the subject name must be known; if either is unknown, the single error does
// not say which one.
Result<Json> entityMenu(Page&, Repository& repo, const EntityMenuParams& p) {
  auto w = menuWhereFromName(p.where);
  auto k = menuSubjectFromName(p.kind);
  if (!w || !k) return Error{"unknown menu", "badParams"};
  Json out = Json::array();
  for (const EntityMenuItem& i : qm::entityMenu(*repo.getSnapshot(), *w, *k, p.target)) {
    out.push_back(toJson(i));
  }
  return out;
}

// Stack is null for a notebook outside any stack. Create stays null unless the chooser offers a
// new notebook name, and then it pairs the label with that name.
Result<Json> notebookChooser(Page&, Repository& repo, const NotebookChooserParams& p) {
  const NotebookChoice c = notebookChoice(*repo.getSnapshot(), p.filter, p.currentId);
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
}

}  // namespace qm::api
