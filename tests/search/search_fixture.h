#pragma once
// A small library filled by hand, and helpers to search it by note name.
#include <memory>
#include <string>
#include <vector>

#include "core/ids.h"
#include "core/local_time.h"
#include "core/record.h"
#include "core/snapshot.h"
#include "search/search_context.h"

namespace qm::test {

inline RecordPtr makeRecord(Fields fields) {
  return std::make_shared<const Record>(std::move(fields));
}

inline std::string checklist(std::initializer_list<std::pair<const char*, bool>> items) {
  std::string html = "<ul data-type=\"taskList\">";
  for (const auto& [text, checked] : items) {
    html += "<li data-type=\"taskItem\" data-checked=\"";
    html += checked ? "true" : "false";
    html += "\"><label><input type=\"checkbox\"></label><div><p>";
    html += text;
    html += "</p></div></li>";
  }
  return html + "</ul>";
}

// Record lists by kind, in table order; the snapshot is built from them as the Repository does.
struct Tables {
  std::vector<RecordPtr> notebooks, tags, notes, attachments;

  SnapshotPtr snapshot() const { return buildSnapshot({notebooks, tags, notes, attachments, {}}); }
};

// The same record with `deleted` set: gone from every snapshot built afterwards.
inline RecordPtr deletedCopy(const RecordPtr& r) {
  return RecordBuilder(*r).set(field::deleted, true).build();
}

inline TimePoint iso(const char* text) {
  return *parseIso(text);
}

}  // namespace qm::test
