/*
 * Builds the tag management view. It first counts, per tag id, the notes outside the trash that
 * carry the tag. It then walks snapshot.tags, drops tags whose folded name does not contain the
 * folded filter, and files each remaining tag under the heading from tagGroupKey. groupIndex maps
 * a heading to its position in `groups`, so a later tag with the same heading joins the existing
 * group.
 */
#include "app/tag_list_view.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "app/route.h"
#include "content/messages.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

using nlohmann::json;

std::string tagGroupKey(std::string_view name) {
  if (name.empty()) return "#";
  std::size_t end = 0;
  decodeUtf8(name, end);
  icu::UnicodeString first =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(end)));
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  return out;
}

json tagListModel(const Snapshot& snapshot, std::string_view filter) {
  // The snapshot's notes hold no live templates, so templates never count.
  std::unordered_map<std::string_view, std::size_t> counts;
  for (const RecordPtr& note : snapshot.notes) {
    if (inTrash(*note)) continue;
    const std::vector<std::string_view> tags = note->stringList(field::tag_ids);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // A note counts once per tag, even if its list names the tag twice.
      if (std::find(tags.begin(), tags.begin() + i, tags[i]) == tags.begin() + i) ++counts[tags[i]];
    }
  }

  const std::string folded = foldText(filter);
  json groups = json::array();
  std::unordered_map<std::string, std::size_t> groupIndex;
  for (const RecordPtr& tag : snapshot.tags) {
    const std::string_view name = tag->str(field::name);
    // An empty filter keeps every tag.
    if (!folded.empty() && foldText(name).find(folded) == std::string::npos) continue;
    std::string key = tagGroupKey(name);
    auto [it, added] = groupIndex.emplace(key, groups.size());
    if (added) groups.push_back({{"letter", key}, {"tags", json::array()}});
    auto c = counts.find(tag->id());
    groups[it->second]["tags"].push_back(
        {{"id", tag->id()},
         {"name", name},
         {"count", c == counts.end() ? 0 : c->second},
         {"fragment", buildRoute(Route{View{ViewKind::Tag, std::string(tag->id())}, {}})}});
  }

  json out;
  out["groups"] = std::move(groups);
  // The empty text depends on the library having no tags at all, not on the filter. A filter that
  // matches nothing gives empty groups and null here.
  out["empty"] = snapshot.tags.empty() ? json(msg::tagsEmpty) : json(nullptr);
  return out;
}

}  // namespace qm
