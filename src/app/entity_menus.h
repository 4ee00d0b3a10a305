#pragma once
// The menus of notebooks, stacks, tags, saved searches and note cards: which items each has, in
// order, by where it opens. Every item names the action it runs (a note action, or newNote) and
// that action's arguments ({id, name, stack}); the views map each action to its handler.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/snapshot.h"

namespace qm {

enum class MenuWhere { Sidebar, ListHeader, Row, Card };
enum class MenuSubject { Notebook, Stack, Tag, Search, Note };

std::optional<MenuWhere> menuWhereFromName(std::string_view name);
std::optional<MenuSubject> menuSubjectFromName(std::string_view name);

struct EntityMenuItem {
  bool separator = false;
  std::string label;
  std::string icon;  // an icon name the views know; empty for none
  std::optional<bool> checked;
  bool danger = false;
  std::string action;  // a note action's name, or newNote (args.id: the notebook)
  nlohmann::json args = nlohmann::json::object();

  static EntityMenuItem sep() {
    EntityMenuItem i;
    i.separator = true;
    return i;
  }
};

// The items for `target` (a record id, or the stack name); none when it is not live, or when
// that menu does not exist (a saved search has only its sidebar menu).
std::vector<EntityMenuItem> entityMenu(const Snapshot& snapshot, MenuWhere where,
                                       MenuSubject subject, std::string_view target);

nlohmann::json toJson(const EntityMenuItem& item);

}  // namespace qm
