#pragma once
// The device's interface preferences: list order, density, open sidebar sections, theme. Read
// failures give the defaults; write failures are logged and otherwise ignored.
#include <map>
#include <string>
#include <string_view>

#include "app/sort_notes.h"
#include "core/key_value_storage.h"

namespace qm {

enum class Density { Snippet, Compact };
enum class Theme { System, Dark, Light };

std::string_view densityName(Density d);
std::string_view themeName(Theme t);
std::optional<Theme> themeFromName(std::string_view name);

class Preferences {
 public:
  explicit Preferences(KeyValueStorage& storage) : storage_(storage) {}

  SortKey noteSort() const;
  void setNoteSort(SortKey key);
  Density noteDensity() const;
  void setNoteDensity(Density d);
  Theme theme() const;
  void setTheme(Theme t);

  // Whether a section (`notebooks`, `tags`, `shortcuts`, `searches`) or a stack
  // (`stack:<name>`) is shown open.
  bool isOpen(std::string_view id) const;
  // Flips the shown state of one entry and stores the whole map.
  void toggle(std::string_view id);

 private:
  std::optional<std::map<std::string, bool, std::less<>>> storedSections() const;
  bool write(std::string_view key, std::string value);

  KeyValueStorage& storage_;
  std::optional<Theme> unsavedTheme_;
};

}  // namespace qm
