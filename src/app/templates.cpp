/*
 * Builds the built-in note templates as editor HTML and the template picker model that combines
 * them with the user's own templates. Small helpers produce escaped headings, paragraphs,
 * checklists and tables. builtinTemplates stamps some titles with the local date and canonicalises
 * every body. templatePickerModel previews each user template by a UTF-16-length prefix of its
 * plain text and pairs every entry with the title, content and tags a pick passes on.
 */
#include "app/templates.h"

#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "content/note_body.h"
#include "content/messages.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

using nlohmann::json;

namespace {

// The building blocks of the built-in contents, in the minimal form the editor reads.
std::string h2(std::string_view text) {
  // The text is escaped, so a "<" in a heading stays text instead of becoming markup.
  return "<h2>" + escapeHtml(text) + "</h2>";
}
std::string h3(std::string_view text) {
  return "<h3>" + escapeHtml(text) + "</h3>";
}
// With no argument this gives an empty paragraph, one blank writing line.
std::string paragraph(std::string_view text = {}) {
  return "<p>" + escapeHtml(text) + "</p>";
}
const std::string kBulletList = "<ul><li><p></p></li></ul>";
const std::string kOrderedList = "<ol><li><p></p></li></ol>";

// Every item starts unchecked, and an empty string makes a blank item; for example, checklist({"",
// ""}) gives two empty boxes.
std::string checklist(std::initializer_list<std::string_view> items) {
  std::string out = "<ul data-type=\"taskList\">";
  for (std::string_view item : items) {
    out += "<li data-type=\"taskItem\" data-checked=\"false\">" + paragraph(item) + "</li>";
  }
  return out + "</ul>";
}

using Row = std::vector<std::string_view>;
// Header cells become th and body cells td, each holding its text in a paragraph as the editor
// expects.
std::string table(const Row& header, std::initializer_list<Row> rows) {
  std::string out = "<table><tbody><tr>";
  for (std::string_view cell : header) out += "<th>" + paragraph(cell) + "</th>";
  out += "</tr>";
  for (const Row& row : rows) {
    out += "<tr>";
    for (std::string_view cell : row) out += "<td>" + paragraph(cell) + "</td>";
    out += "</tr>";
  }
  return out + "</tbody></table>";
}

// The data a picked template hands on: raw title, stored content and tag ids.
json choiceJson(std::string_view title, std::string_view content, json tagIds) {
  return {{"title", title}, {"content", content}, {"tag_ids", std::move(tagIds)}};
}

// Preview length, counted in UTF-16 units by utf16Prefix.
constexpr std::size_t kPreviewUnits = 80;

}  // namespace

// Day and month are padded to two digits and the year to four; for example, day 5 and month 3
// start the stamp with "05.03.".
std::string dateStamp(const LocalFields& date) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", date.day, date.month, date.year);
  return buf;
}

// The date stamps the titles of the meeting, to-do and weekly templates and is the whole journal
// title. The project, trip and recipe titles are fixed.
std::vector<BuiltinTemplate> builtinTemplates(const LocalFields& date) {
  const std::string stamp = dateStamp(date);
  // The weekly plan opens with a goals checklist of two blank items, then one heading and one
  // blank item per day.
  std::string weekly = h2("Nedēļas mērķi") + checklist({"", ""});
  for (std::string_view day :
       {"Pirmdiena", "Otrdiena", "Trešdiena", "Ceturtdiena", "Piektdiena", "Brīvdienas"}) {
    weekly += h3(day) + checklist({""});
  }
  std::vector<BuiltinTemplate> out = {
      {"meeting", std::string(msg::templateMeeting), std::string(msg::templateMeetingAbout),
       "Sapulce — " + stamp,
       h2("Dalībnieki") + kBulletList + h2("Darba kārtība") + kOrderedList + h2("Lēmumi") +
           kBulletList + h2("Uzdevumi") + checklist({""})},
      {"todo", std::string(msg::templateTodo), std::string(msg::templateTodoAbout),
       "Uzdevumi — " + stamp,
       h2("Svarīgākais") + checklist({"", "", ""}) + h2("Ja paliks laiks") + checklist({""})},
      {"project", std::string(msg::templateProject), std::string(msg::templateProjectAbout),
       "Projekta plāns",
       h2("Mērķis") + paragraph() + h2("Posmi") +
           table({"Posms", "Atbildīgais", "Termiņš"}, {{"", "", ""}, {"", "", ""}}) + h2("Riski") +
           kBulletList + h2("Nākamie soļi") + checklist({""})},
      {"weekly", std::string(msg::templateWeekly), std::string(msg::templateWeeklyAbout),
       "Nedēļas plāns — " + stamp, weekly},
      {"journal", std::string(msg::templateJournal), std::string(msg::templateJournalAbout), stamp,
       h2("Par ko esmu pateicīgs") + kBulletList + h2("Kas notika šodien") + paragraph() +
           h2("Ko darīšu rīt") + checklist({""})},
      {"trip", std::string(msg::templateTrip), std::string(msg::templateTripAbout), "Ceļojums",
       h2("Maršruts") + table({"Diena", "Vieta", "Ko darīt"}, {{"1.", "", ""}, {"2.", "", ""}}) +
           h2("Naktsmītnes") + paragraph() + h2("Līdzi jāņem") +
           checklist({"Dokumenti", "Lādētāji", "Zāles", ""})},
      {"recipe", std::string(msg::templateRecipe), std::string(msg::templateRecipeAbout), "Recepte",
       h2("Sastāvdaļas") + checklist({""}) + h2("Pagatavošana") + kOrderedList + h2("Piezīmes") +
           paragraph()},
  };
  // Stored as the editor would store them, so a note made from a template is canonical.
  for (BuiltinTemplate& t : out) t.content = content::canonicalBody(t.content);
  return out;
}

// A code point above 0xFFFF counts as two units, like a surrogate pair. The loop stops before any
// character that would pass the limit, so a character is never split. For example, with 79 of 80
// units used and an emoji next, the prefix ends at 79 units.
std::string utf16Prefix(std::string_view text, std::size_t units) {
  std::size_t i = 0, used = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = decodeUtf8(text, next);
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    i = next;
  }
  return std::string(text.substr(0, i));
}

json templatePickerModel(const Snapshot& snapshot, TimePoint now, const TimeZone& zone) {
  json mine = json::array();
  for (const RecordPtr& t : snapshot.templates) {
    // An empty preview shows the empty-template text and sets previewEmpty.
    const std::string preview = utf16Prefix(t->str(field::content_text), kPreviewUnits);
    json tagIds = json::array();
    for (std::string_view id : t->stringList(field::tag_ids)) tagIds.push_back(id);
    mine.push_back(
        {{"id", t->id()},
         {"title", displayTitle(t->str(field::title))},
         {"preview", preview.empty() ? std::string(msg::emptyTemplate) : preview},
         {"previewEmpty", preview.empty()},
         // The raw title: an untitled template makes an untitled note.
         {"choice", choiceJson(t->str(field::title), t->str(field::content), std::move(tagIds))}});
  }
  json builtin = json::array();
  // Built-ins are rebuilt on every call from the local date of `now` in `zone`, and they carry no
  // tags.
  for (const BuiltinTemplate& b : builtinTemplates(localFields(now, zone))) {
    builtin.push_back({{"id", b.id},
                       {"name", b.name},
                       {"description", b.description},
                       {"choice", choiceJson(b.title, b.content, json::array())}});
  }
  return {{"mine", std::move(mine)}, {"builtin", std::move(builtin)}};
}

}  // namespace qm
