/*
 * Pins the built-in templates' exact HTML, names and titles for a given local date, and the date
 * stamp format. Also checks prefix cutting in UTF-16 units and the template picker model. The
 * picker lists the user's non-trashed templates before the seven built-ins and gives each a choice
 * that newNote turns into an ordinary note.
 */
#include "app/templates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/new_note.h"
#include "core/text_utils.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

// The blocks spelled out once, in the form the editor stores, so the expectations below read
// like the content they describe.
const std::string kBullet = "<ul><li><p></p></li></ul>";
const std::string kOrdered = "<ol><li><p></p></li></ol>";
// One unchecked task item with the given text, in the shape the editor stores.
std::string item(const std::string& text) {
  return "<li data-checked=\"false\" data-type=\"taskItem\"><label><input "
         "type=\"checkbox\"><span></span></label><div><p>" +
         text + "</p></div></li>";
}
// The empty unchecked item that the checklists below repeat.
const std::string kEmptyItem = item("");
// A table of three columns without widths.
const std::string kTable3 =
    "<table style=\"min-width: 75px\"><colgroup><col style=\"min-width: 25px\"><col "
    "style=\"min-width: 25px\"><col style=\"min-width: 25px\"></colgroup><tbody>";
// A checklist holding a single empty item, which ends most of the templates.
const std::string kTasks1 = "<ul data-type=\"taskList\">" + kEmptyItem + "</ul>";
// One body row of empty cells for the three-column table.
const std::string kEmptyRow = "<tr><td><p></p></td><td><p></p></td><td><p></p></td></tr>";

TEST(BuiltinTemplatesTest, ExactContentsForAFixedDate) {
  const LocalFields date{.year = 2025, .month = 3, .day = 7};
  const struct {
    const char* id;
    const char* name;
    const char* description;
    std::string title;
    std::string content;
  } expected[] = {
      {"meeting", "Sapulces piezīmes", "Dalībnieki, darba kārtība, lēmumi un uzdevumi",
       "Sapulce — 07.03.2025",
       "<h2>Dalībnieki</h2>" + kBullet + "<h2>Darba kārtība</h2>" + kOrdered + "<h2>Lēmumi</h2>" +
           kBullet + "<h2>Uzdevumi</h2>" + kTasks1},
      {"todo", "Uzdevumu saraksts", "Svarīgākais šodien un vēlāk", "Uzdevumi — 07.03.2025",
       "<h2>Svarīgākais</h2><ul data-type=\"taskList\">" + kEmptyItem + kEmptyItem + kEmptyItem +
           "</ul><h2>Ja paliks laiks</h2>" + kTasks1},
      {"project", "Projekta plāns", "Mērķis, posmi, termiņi un riski", "Projekta plāns",
       "<h2>Mērķis</h2><p></p><h2>Posmi</h2>" + kTable3 +
           "<tr><th><p>Posms</p></th>"
           "<th><p>Atbildīgais</p></th><th><p>Termiņš</p></th></tr>" +
           kEmptyRow + kEmptyRow + "</tbody></table><h2>Riski</h2>" + kBullet +
           "<h2>Nākamie soļi</h2>" + kTasks1},
      {"weekly", "Nedēļas plāns", "Mērķi un uzdevumi katrai dienai", "Nedēļas plāns — 07.03.2025",
       "<h2>Nedēļas mērķi</h2><ul data-type=\"taskList\">" + kEmptyItem + kEmptyItem + "</ul>" +
           "<h3>Pirmdiena</h3>" + kTasks1 + "<h3>Otrdiena</h3>" + kTasks1 + "<h3>Trešdiena</h3>" +
           kTasks1 + "<h3>Ceturtdiena</h3>" + kTasks1 + "<h3>Piektdiena</h3>" + kTasks1 +
           "<h3>Brīvdienas</h3>" + kTasks1},
      {"journal", "Dienasgrāmata", "Pateicība, notikumi un pārdomas", "07.03.2025",
       "<h2>Par ko esmu pateicīgs</h2>" + kBullet + "<h2>Kas notika šodien</h2><p></p>" +
           "<h2>Ko darīšu rīt</h2>" + kTasks1},
      {"trip", "Ceļojuma plāns", "Maršruts, naktsmītnes un līdzi ņemamais", "Ceļojums",
       "<h2>Maršruts</h2>" + kTable3 +
           "<tr><th><p>Diena</p></th><th><p>Vieta</p></th>"
           "<th><p>Ko darīt</p></th></tr>"
           "<tr><td><p>1.</p></td><td><p></p></td><td><p></p></td></tr>"
           "<tr><td><p>2.</p></td><td><p></p></td><td><p></p></td></tr></tbody></table>"
           "<h2>Naktsmītnes</h2><p></p><h2>Līdzi jāņem</h2><ul data-type=\"taskList\">" +
           item("Dokumenti") + item("Lādētāji") + item("Zāles") + kEmptyItem + "</ul>"},
      {"recipe", "Recepte", "Sastāvdaļas un pagatavošana", "Recepte",
       "<h2>Sastāvdaļas</h2>" + kTasks1 + "<h2>Pagatavošana</h2>" + kOrdered +
           "<h2>Piezīmes</h2><p></p>"},
  };
  // The order is fixed, so an index here and in the picker's builtin list names the same template.
  const std::vector<BuiltinTemplate> got = builtinTemplates(date);
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    // Names the template in any failure inside this iteration.
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(got[i].id, expected[i].id);
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].description, expected[i].description);
    EXPECT_EQ(got[i].title, expected[i].title);
    EXPECT_EQ(got[i].content, expected[i].content);
  }

  // The todo template as the user meets it: two headings, two checklists, four open empty items.
  const std::string& todo = got[1].content;
  EXPECT_EQ(countTasks(todo), (TaskCounts{.done = 0, .open = 4}));
  EXPECT_EQ(listTaskItems("n", todo).size(), 4u);
  for (const TaskItem& item : listTaskItems("n", todo)) EXPECT_EQ(item.text, "");
}

// A single-digit day or month gets a leading zero, and two-digit ones are kept as they are.
TEST(BuiltinTemplatesTest, DateStampHasTwoDigitDayAndMonth) {
  EXPECT_EQ(dateStamp({.year = 2025, .month = 3, .day = 7}), "07.03.2025");
  EXPECT_EQ(dateStamp({.year = 2024, .month = 12, .day = 31}), "31.12.2024");
}

// Counts UTF-16 code units, not bytes: ā is one unit and the emoji two. A limit that falls between
// the halves of a pair drops the whole character, so a limit of 2 on a😀b gives "a", while 3 keeps
// the emoji.
TEST(Utf16PrefixTest, CutsInCodeUnitsWithoutSplittingACharacter) {
  const struct {
    std::string text;
    std::size_t units;
    std::string expected;
  } cases[] = {
      {"abc", 80, "abc"}, {"ābcd", 2, "āb"},  // ā is one unit although two bytes
      {"a😀b", 2, "a"},                        // the pair would be split: left out whole
      {"a😀b", 3, "a😀"},   {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf16Prefix(c.text, c.units), c.expected) << c.text;
}

class TemplatePickerTest : public testing::RepositoryTest {};

// User templates are sorted by title with the untitled one first, and plain notes and trashed
// templates are left out. Previews are cut to 80 UTF-16 units. The seven built-ins follow, stamped
// with the local date in the given zone.
TEST_F(TemplatePickerTest, UserTemplatesFirstThenBuiltIns) {
  const std::string tag(repo->createTag("darbs")->id());
  const std::string long79(79, 'x');
  // Titles put the untitled one first in name order; a plain note is never offered.
  repo->createNote({{field::title, ""},
                    {field::content, "<p>" + long79 + "😀 tālāk</p>"},
                    {field::tag_ids, Value::strings({tag})},
                    {field::is_template, true}});
  repo->createNote({{field::title, "Atskaite"}, {field::is_template, true}});
  repo->createNote({{field::title, "Parasta piezīme"}});
  RecordPtr trashed = repo->createNote({{field::title, "Izmesta"}, {field::is_template, true}});
  repo->trashNote(trashed->id());

  // 22:30 UTC on 6 March is already 7 March in Riga.
  const TimePoint now{Millis{1'741'300'200'000}};  // 2025-03-06T22:30:00Z
  const json m = templatePickerModel(*repo->getSnapshot(), now, TimeZone::named("Europe/Riga"));

  ASSERT_EQ(m["mine"].size(), 2u);
  const json& untitled = m["mine"][0];
  // The list shows a placeholder for an empty title, while the choice keeps it empty so the new
  // note stays untitled.
  EXPECT_EQ(untitled["title"], "Bez nosaukuma");
  EXPECT_EQ(untitled["preview"], long79);  // the emoji would cross 80 units
  // previewEmpty tells the view whether the preview is placeholder text for a template with no
  // content, as with the next entry.
  EXPECT_EQ(untitled["previewEmpty"], false);
  EXPECT_EQ(untitled["choice"]["title"], "");
  EXPECT_EQ(untitled["choice"]["content"], "<p>" + long79 + "😀 tālāk</p>");
  // The choice carries the template's tag ids so the new note gets them too.
  EXPECT_EQ(untitled["choice"]["tag_ids"], json::array({tag}));
  const json& empty = m["mine"][1];
  EXPECT_EQ(empty["title"], "Atskaite");
  EXPECT_EQ(empty["preview"], "Tukša veidne");
  EXPECT_EQ(empty["previewEmpty"], true);

  ASSERT_EQ(m["builtin"].size(), 7u);
  EXPECT_EQ(m["builtin"][1]["id"], "todo");
  EXPECT_EQ(m["builtin"][1]["name"], "Uzdevumu saraksts");
  EXPECT_EQ(m["builtin"][1]["choice"]["title"], "Uzdevumi — 07.03.2025");
  // Built-in choices carry no tags.
  EXPECT_EQ(m["builtin"][1]["choice"]["tag_ids"], json::array());
  EXPECT_EQ(m["builtin"][4]["choice"]["title"], "07.03.2025");
}

// The choice fields are copied into NewNoteOptions the way a caller would. newNote then makes a
// plain note with the template's title, content and tags.
TEST_F(TemplatePickerTest, ANoteFromAUserTemplateKeepsItsTagsAndIsNoTemplate) {
  const std::string tag(repo->createTag("darbs")->id());
  RecordPtr templ = repo->createNote({{field::title, ""},
                                      {field::content, "<p>Saturs</p>"},
                                      {field::tag_ids, Value::strings({tag})},
                                      {field::is_template, true}});
  const json choice = templatePickerModel(*repo->getSnapshot(), scheduler.now(),
                                          TimeZone::system())["mine"][0]["choice"];
  NewNoteOptions options;
  options.title = choice["title"].get<std::string>();
  options.content = choice["content"].get<std::string>();
  options.tagIds = choice["tag_ids"].get<std::vector<std::string>>();
  NewNoteResult made = newNote(*repo, View{ViewKind::Trash, {}}, options);
  EXPECT_EQ(made.note->str(field::title), "");
  EXPECT_EQ(made.note->str(field::content), "<p>Saturs</p>");
  EXPECT_EQ(made.note->stringList(field::tag_ids), std::vector<std::string_view>{tag});
  EXPECT_FALSE(made.note->flag(field::is_template));
  // Comparing the record pointer shows the repository still holds the very same record, so making
  // the note did not edit the template.
  EXPECT_EQ(repo->get(Kind::Notes, templ->id()), templ);  // the template is unchanged
}

}  // namespace
}  // namespace qm
