/*
 * Implements the helpers declared with the message table. count delegates to pluralize, and fill
 * substitutes {key} placeholders in one left-to-right pass. viewTexts builds the JSON table once
 * from the X-macro lists, and scriptSafeJson serialises JSON for embedding in an HTML script
 * element.
 */
#include "content/messages.h"

#include <nlohmann/json.hpp>

#include "core/text_utils.h"

namespace qm::msg {

std::string count(const Counted& forms, std::int64_t n) {
  return pluralize(n, forms.one, forms.many);
}

// Worked example: fill("{a} of {b}", {{"a", "2"}}) gives "2 of {b}". The key b has no value, so
// its braces are copied back unchanged.
std::string fill(std::string_view text,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('{', i);
    // A '{' with no later '}' ends the scan, and everything from i onward is appended as it stands
    // by the final append.
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view key = text.substr(open + 1, close - open - 1);
    // The search is linear over the pairs, so with a duplicate key the first pair wins.
    const auto* found = values.begin();
    while (found != values.end() && found->first != key) ++found;
    // Values are copied as they are: a brace in a name is not read as another placeholder.
    out.append(found != values.end() ? found->second : text.substr(open, close - open + 1));
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

const nlohmann::json& viewTexts() {
  // A function-local static is initialised once, on the first call, and every later call returns
  // the same object.
  static const nlohmann::json table = [] {
    nlohmann::json texts = nlohmann::json::object();
// #name stringises the macro name, so each JSON key matches the constant's name in messages.h,
// e.g. "loading".
#define QM_MESSAGE_ENTRY(name, text) texts[#name] = text;
    QM_MESSAGES(QM_MESSAGE_ENTRY)
#undef QM_MESSAGE_ENTRY
    nlohmann::json counted = nlohmann::json::object();
// Counted texts go under a separate "counted" key as {"one", "many"} objects, keyed by the plain
// name without the Forms suffix.
#define QM_COUNTED_ENTRY(name, one, many) counted[#name] = {{"one", one}, {"many", many}};
    QM_COUNTED(QM_COUNTED_ENTRY)
#undef QM_COUNTED_ENTRY
    return nlohmann::json{{"texts", std::move(texts)}, {"counted", std::move(counted)}};
  }();
  return table;
}

std::string viewTextsForHtml() {
  return scriptSafeJson(viewTexts());
}

std::string scriptSafeJson(const nlohmann::json& value) {
  // dump() keeps non-ASCII text as UTF-8, so only '<' needs rewriting.
  const std::string json = value.dump();
  // "<" only occurs inside JSON strings, where \u003c reads the same; no "</script>" or "<!--"
  // can end the element early.
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

}  // namespace qm::msg
