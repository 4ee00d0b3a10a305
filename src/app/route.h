#pragma once
// Routes: which view the window shows and which note is open, kept in the address fragment as
// `#/<view>[/<id or name>][?q=<query>][&note=<note id>]`.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qm {

enum class ViewKind {
  All,
  Notebook,
  Stack,
  Tag,
  Search,
  Shortcuts,
  Reminders,
  Templates,
  Trash,
  Notebooks,
  Tags,
  Tasks,
  Settings,
  Admin
};

struct View {
  ViewKind kind = ViewKind::All;
  // The notebook or tag id, the stack name or the search query; empty for other kinds.
  std::string param;

  bool operator==(const View&) const = default;
};

struct Route {
  View view;
  std::optional<std::string> noteId;

  bool operator==(const Route&) const = default;
};

std::string_view viewKindName(ViewKind kind);
std::optional<ViewKind> viewKindFromName(std::string_view name);

// False for the management views (notebooks, tags, tasks, settings, admin).
bool isNoteView(const View& view);

Route parseRoute(std::string_view fragment);

// The token of a public note address: "#/s/" followed by at least 24 lower-case hexadecimal
// characters (the token is that run). Nothing for any other address.
std::optional<std::string> sharedNoteToken(std::string_view fragment);
std::string buildRoute(const Route& route);

// The bridge's forms: {"kind", "id" | "name" | "query"} and {"view", "noteId"}.
nlohmann::json viewToJson(const View& view);
nlohmann::json routeToJson(const Route& route);
Result<View> viewFromJson(const nlohmann::json& json);
Result<Route> routeFromJson(const nlohmann::json& json);

// Percent-encoding as the address uses it: component encoding for path parts, form encoding
// (spaces as "+") for query values.
std::string encodeComponent(std::string_view text);
std::string encodeFormValue(std::string_view text);
// A query key or value as a form decoder reads it: "+" is a space, a malformed escape stays as
// written, malformed UTF-8 becomes U+FFFD.
std::string decodeFormValue(std::string_view text);

}  // namespace qm
