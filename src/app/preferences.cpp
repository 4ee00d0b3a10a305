/*
 * Reads and writes the device's interface preferences as strings in the key-value storage under
 * four keys, turning stored names back into enums and falling back to defaults when a value is
 * missing or unknown. The theme also keeps a choice in memory when the storage refused it, and
 * theme() prefers that choice. Sidebar state is one JSON object mapping ids to flags: isOpen reads
 * it, and toggle rewrites the whole object, adding the four section defaults the first time it
 * writes.
 */
#include "app/preferences.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "core/json_read.h"

namespace qm {

namespace {
constexpr std::string_view kSort = "note-sort";
constexpr std::string_view kDensity = "note-density";
constexpr std::string_view kSections = "sidebar-open";
constexpr std::string_view kTheme = "theme";

bool isStack(std::string_view id) {
  return id.starts_with("stack:");
}

// The state before anything is stored: stacks, notebooks and shortcuts start open; tags, searches
// and any other id start closed.
bool defaultOpen(std::string_view id) {
  if (isStack(id)) return true;
  return id == "notebooks" || id == "shortcuts";
}
}  // namespace

std::string_view densityName(Density d) {
  return d == Density::Compact ? "compact" : "snippet";
}

std::string_view themeName(Theme t) {
  switch (t) {
    case Theme::Dark:
      return "dark";
    case Theme::Light:
      return "light";
    default:
      return "system";
  }
}

std::optional<Theme> themeFromName(std::string_view name) {
  if (name == "system") return Theme::System;
  if (name == "dark") return Theme::Dark;
  if (name == "light") return Theme::Light;
  return std::nullopt;
}

// Returns whether the storage accepted the value, so setTheme can tell when to keep the choice in
// memory.
bool Preferences::write(std::string_view key, std::string value) {
  Status s = storage_.set(key, std::move(value));
  if (!s) std::cerr << "[prefs] " << key << " not stored: " << s.message() << "\n";
  return static_cast<bool>(s);
}

SortKey Preferences::noteSort() const {
  auto v = storage_.get(kSort);
  if (!v) return DEFAULT_SORT_KEY;
  return sortKeyFromName(*v).value_or(DEFAULT_SORT_KEY);
}

void Preferences::setNoteSort(SortKey key) {
  write(kSort, std::string(sortKeyName(key)));
}

Density Preferences::noteDensity() const {
  auto v = storage_.get(kDensity);
  // Only the exact string "compact" gives compact; a missing or any other value reads as the
  // snippet density.
  return v && *v == "compact" ? Density::Compact : Density::Snippet;
}

void Preferences::setNoteDensity(Density d) {
  write(kDensity, std::string(densityName(d)));
}

Theme Preferences::theme() const {
  if (unsavedTheme_) return *unsavedTheme_;
  auto v = storage_.get(kTheme);
  if (!v) return Theme::System;
  return themeFromName(*v).value_or(Theme::System);
}

void Preferences::setTheme(Theme t) {
  // A choice the storage refused still holds for this page until it restarts.
  if (write(kTheme, std::string(themeName(t))))
    unsavedTheme_.reset();
  else
    unsavedTheme_ = t;
}

std::optional<std::map<std::string, bool, std::less<>>> Preferences::storedSections() const {
  auto v = storage_.get(kSections);
  if (!v) return std::nullopt;
  const auto parsed = readJson(*v);
  if (!parsed || !parsed->is_object()) return std::nullopt;  // unreadable counts as missing
  std::map<std::string, bool, std::less<>> out;
  for (const auto& [key, value] : parsed->items()) {
    // Truthiness as a script would read the stored flag.
    bool open = false;
    // Example: {"tags": 0, "notebooks": "x", "searches": null} reads as tags closed, notebooks
    // open, and searches closed, since null matches none of the branches.
    if (value.is_boolean())
      open = value.get<bool>();
    else if (value.is_number())
      open = value.get<double>() != 0;
    else if (value.is_string())
      open = !value.get<std::string>().empty();
    else if (value.is_object() || value.is_array())
      open = true;
    out.emplace(key, open);
  }
  return out;
}

bool Preferences::isOpen(std::string_view id) const {
  const auto stored = storedSections();
  if (!stored) return defaultOpen(id);
  auto it = stored->find(id);
  if (it == stored->end()) return isStack(id);  // once stored: missing sections closed, stacks open
  return it->second;
}

void Preferences::toggle(std::string_view id) {
  auto stored = storedSections();
  // Read before the map is built, so the flip starts from what is shown now, which is the defaults
  // when nothing is stored yet.
  const bool shown = isOpen(id);
  std::map<std::string, bool, std::less<>> sections;
  if (stored) {
    sections = std::move(*stored);
  } else {
    // The first store writes the defaults of the sections alongside the toggled entry.
    for (std::string_view s : {"notebooks", "tags", "shortcuts", "searches"}) {
      sections.emplace(std::string(s), defaultOpen(s));
    }
  }
  // Overwrites an entry read from storage. Example: the first toggle of "tags" with nothing stored
  // writes notebooks true, searches false, shortcuts true, tags true.
  sections.insert_or_assign(std::string(id), !shown);
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [k, v] : sections) object[k] = v;
  write(kSections, object.dump());
}

}  // namespace qm
