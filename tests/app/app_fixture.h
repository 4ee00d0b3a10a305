/*
 * Builds one fixed library in a real Repository before each test and keeps the ids of its
 * notebooks, tags and notes in fields that tests read directly. SetUp creates the notebooks and
 * tags first, because the notes made after them refer to them by id. make() moves virtual time on
 * before it creates each note, so later notes carry later timestamps. The template is created last
 * without make(), and runReady then runs whatever the scheduler has queued before a test body
 * starts.
 */
#pragma once
// A small library in a real Repository on virtual time: two stacks' worth of notebooks, tags,
// starred, reminded, trashed notes, a template and checklists.
#include "support/core_fixture.h"

namespace qm::testing {

// Derived fixtures that override SetUp must call LibraryTest::SetUp first, because every field
// below is empty until it has run.
class LibraryTest : public RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    // Names chosen so that Latvian order differs from byte order.
    zebra = id(repo->createNotebook("Zebra", std::string("Darbs")));
    abols = id(repo->createNotebook("Ābols", std::string("Darbs")));
    loose = id(repo->createNotebook("Vaļīga"));
    rock = id(repo->createTag("rock"));
    jazz = id(repo->createTag("jazz"));
    a = make("A", zebra, {rock});
    b = make("B", abols, {rock, jazz});
    c = make("C", loose, {});
    starred = make("Starred", loose, {});
    // Flags are set by separate updates after creation, so each of these notes is modified after
    // its own creation minute.
    repo->updateNote(starred, {{field::is_shortcut, true}});
    reminded = make("Reminded", loose, {});
    repo->updateNote(reminded, {{field::reminder_at, "2024-03-05T08:00:00.000Z"}});
    remindedDone = make("Done reminder", loose, {});
    // Has both a reminder time and a done time, one day before the open reminder above.
    repo->updateNote(remindedDone, {{field::reminder_at, "2024-03-04T08:00:00.000Z"},
                                    {field::reminder_done_at, "2024-03-04T09:00:00.000Z"}});
    tasks = make("Tasks", loose, {});
    // Four task items: one ticked, and one whose paragraph is empty.
    repo->updateNote(tasks,
                     {{field::content,
                       "<ul data-type=\"taskList\">"
                       "<li data-type=\"taskItem\" data-checked=\"false\"><p>buy milk</p></li>"
                       "<li data-type=\"taskItem\" data-checked=\"true\"><p>call mum</p></li>"
                       "<li data-type=\"taskItem\" data-checked=\"false\"><p></p></li>"
                       "<li data-type=\"taskItem\" data-checked=\"false\"><p>fix bike</p></li>"
                       "</ul>"}});
    trashed = make("Trashed", zebra, {rock});
    // The content is written before trashNote, so the trashed note still holds a checklist item.
    repo->updateNote(trashed, {{field::content,
                                "<ul data-type=\"taskList\"><li data-type=\"taskItem\" "
                                "data-checked=\"false\"><p>hidden</p></li></ul>"}});
    repo->trashNote(trashed);
    // Created with createNote instead of make(): no time step, no notebook and no tags are given.
    templ = id(repo->createNote({{field::title, "Template"}, {field::is_template, true}}));
    scheduler.runReady();
  }

  static std::string id(const RecordPtr& r) { return std::string(r->id()); }

  std::string make(std::string title, const std::string& notebook,
                   std::vector<std::string> tagIds) {
    // 60'000 ms is one minute per note.
    advance(Millis{60'000});  // distinct modified_at, in creation order
    return id(repo->createNote({{field::title, title},
                                {field::notebook_id, notebook},
                                {field::tag_ids, Value::strings(tagIds)}}));
  }

  std::vector<std::string> titles(const std::vector<RecordPtr>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.emplace_back(n->str(field::title));
    // Sorting makes the result independent of the order in which the snapshot lists notes.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string zebra, abols, loose, rock, jazz;
  std::string a, b, c, starred, reminded, remindedDone, tasks, trashed, templ;
};

}  // namespace qm::testing
