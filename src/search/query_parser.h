#pragma once
// The search language: a query is a list of plain words, phrases and field terms.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct Term {
  std::optional<std::string> field;  // lower case; absent for a plain word or phrase
  std::string value;                 // without surrounding quotes; may be empty with a field
  bool negate = false;               // written with a leading "-"

  bool operator==(const Term&) const = default;
};

struct Query {
  bool any = false;         // OR mode: at least one term must hold instead of all
  std::vector<Term> terms;  // in the order written

  bool operator==(const Query&) const = default;
};

Query parseQuery(std::string_view text);

}  // namespace qm
