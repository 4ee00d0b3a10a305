#pragma once
// The notebook chooser's list: the notebooks whose folded name contains the folded search text,
// and the entry that creates a notebook when no notebook has the typed name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/snapshot.h"

namespace qm {

struct NotebookChoice {
  struct Item {
    std::string id;
    std::string name;
    std::optional<std::string> stack;
    bool current = false;
  };
  std::vector<Item> items;  // the snapshot's name order
  // The trimmed search text, when it is not blank and no notebook's folded name equals it folded.
  std::optional<std::string> createName;
  std::string createLabel;  // "Izveidot „TEXT”"
};

NotebookChoice notebookChoice(const Snapshot& snapshot, std::string_view filter,
                              const std::optional<std::string>& currentId);

}  // namespace qm
