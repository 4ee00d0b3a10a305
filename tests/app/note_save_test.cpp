// Saving from the note editor: conflict copies only for a body changed underneath the editor.
#include "app/note_save.h"

#include <gtest/gtest.h>

#include "support/core_fixture.h"

namespace qm {
namespace {

class NoteSaveTest : public testing::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    notebook = std::string(repo->createNotebook("Darbs")->id());
    tag = std::string(repo->createTag("rock")->id());
    id = std::string(repo->createNote({{field::title, "Plāns"},
                                       {field::content, "<p>sākums</p>"},
                                       {field::notebook_id, notebook},
                                       {field::tag_ids, Value::strings({tag})}})
                         ->id());
  }

  NoteSaveRequest edit(std::optional<std::string> title, std::optional<std::string> content) {
    return {id, "Plāns", "<p>sākums</p>", std::move(title), std::move(content)};
  }

  std::vector<RecordPtr> conflictCopies() {
    std::vector<RecordPtr> out;
    for (const RecordPtr& n : repo->getSnapshot()->notes) {
      if (n->str(field::title).ends_with(CONFLICT_SUFFIX)) out.push_back(n);
    }
    return out;
  }

  std::string stored(Name name) { return std::string(repo->get(Kind::Notes, id)->str(name)); }

  std::string notebook, tag, id;
};

TEST_F(NoteSaveTest, BodyChangedUnderneathIsKeptAsOneCopyWithItsNotebookAndTags) {
  repo->updateNote(id, {{field::content, "<p>no citas ierīces</p>"}});
  const NoteSaveResult r = saveNoteFromEditor(*repo, edit("Plāns", "<p>mans teksts</p>"));

  ASSERT_TRUE(r.conflictCopy);
  EXPECT_FALSE(r.deleted);
  const auto copies = conflictCopies();
  ASSERT_EQ(copies.size(), 1u);
  const Record& copy = *copies.front();
  EXPECT_EQ(copy.str(field::title), "Plāns (pretrunīga kopija)");
  EXPECT_EQ(copy.str(field::content), "<p>no citas ierīces</p>");
  EXPECT_EQ(copy.str(field::content_text), "no citas ierīces");
  EXPECT_EQ(copy.str(field::notebook_id), notebook);
  EXPECT_EQ(copy.stringList(field::tag_ids), std::vector<std::string_view>{tag});
  EXPECT_NE(copy.id(), id);

  EXPECT_EQ(stored(field::content), "<p>mans teksts</p>");
  EXPECT_EQ(r.storedContent, "<p>mans teksts</p>");
  EXPECT_EQ(r.storedTitle, "Plāns");

  // The editor now knows the stored body: the next save against it makes no second copy.
  NoteSaveRequest next{id, r.storedTitle, r.storedContent, "Plāns", "<p>mans teksts!</p>"};
  EXPECT_FALSE(saveNoteFromEditor(*repo, next).conflictCopy);
  EXPECT_EQ(conflictCopies().size(), 1u);
}

TEST_F(NoteSaveTest, CopyOfAnUntitledNoteIsNamedBezNosaukuma) {
  repo->updateNote(id, {{field::title, ""}, {field::content, "<p>cits</p>"}});
  NoteSaveRequest req{id, "", "<p>sākums</p>", std::nullopt, "<p>mans</p>"};
  const NoteSaveResult r = saveNoteFromEditor(*repo, req);
  ASSERT_TRUE(r.conflictCopy);
  EXPECT_EQ(r.conflictCopy->str(field::title), "Bez nosaukuma (pretrunīga kopija)");
  EXPECT_EQ(conflictCopyTitle("x"), "x (pretrunīga kopija)");
}

// When no copy is due, the body is written and nothing else appears.
TEST_F(NoteSaveTest, NoCopyUnlessTheStoredBodyChangedAndDiffersFromTheNewOne) {
  struct Case {
    const char* name;
    std::optional<std::string> underneath;  // content written by another path first
    std::optional<std::string> body;        // the editor's body (nullopt: not edited)
    std::string expected;                   // stored content afterwards
  };
  const Case cases[] = {
      {"unchanged underneath", std::nullopt, "<p>mans</p>", "<p>mans</p>"},
      {"the same text arrived underneath", "<p>mans</p>", "<p>mans</p>", "<p>mans</p>"},
      {"body not edited", "<p>cits</p>", std::nullopt, "<p>cits</p>"},
      {"body back to the base", "<p>cits</p>", "<p>sākums</p>", "<p>cits</p>"},
      {"cleared body", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo->updateNote(id, {{field::content, "<p>sākums</p>"}});
    if (c.underneath) repo->updateNote(id, {{field::content, *c.underneath}});
    const NoteSaveResult r = saveNoteFromEditor(*repo, edit(std::nullopt, c.body));
    EXPECT_FALSE(r.conflictCopy);
    EXPECT_TRUE(conflictCopies().empty());
    EXPECT_EQ(stored(field::content), c.expected);
  }
}

TEST_F(NoteSaveTest, TitleIsOverwrittenWithoutACopy) {
  repo->updateNote(id, {{field::title, "Citur mainīts"}});
  const NoteSaveResult r = saveNoteFromEditor(*repo, edit("Mans virsraksts", std::nullopt));
  EXPECT_FALSE(r.conflictCopy);
  EXPECT_TRUE(conflictCopies().empty());
  EXPECT_EQ(stored(field::title), "Mans virsraksts");
  EXPECT_EQ(r.storedTitle, "Mans virsraksts");

  // A title field still holding the base leaves a title changed elsewhere alone.
  repo->updateNote(id, {{field::title, "Vēlreiz citur"}});
  saveNoteFromEditor(*repo, NoteSaveRequest{id, "Mans virsraksts", "<p>sākums</p>",
                                            "Mans virsraksts", std::nullopt});
  EXPECT_EQ(stored(field::title), "Vēlreiz citur");
}

TEST_F(NoteSaveTest, DeletedNoteGetsNoCopyAndStaysDeleted) {
  repo->updateNote(id, {{field::content, "<p>cits</p>"}});
  repo->deleteNotePermanently(id);
  const std::string modified = stored(field::modified_at);
  advance(Millis{1000});

  const NoteSaveResult r = saveNoteFromEditor(*repo, edit("Jauns", "<p>mans</p>"));
  EXPECT_TRUE(r.deleted);
  EXPECT_FALSE(r.conflictCopy);
  EXPECT_FALSE(r.note);
  EXPECT_TRUE(conflictCopies().empty());
  RecordPtr after = repo->get(Kind::Notes, id);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->deleted());
  EXPECT_EQ(after->str(field::modified_at), modified);

  NoteSaveRequest unknown{"00000000-0000-4000-8000-000000000000", "", "", "x", "<p>x</p>"};
  EXPECT_TRUE(saveNoteFromEditor(*repo, unknown).deleted);
}

TEST_F(NoteSaveTest, NothingChangedWritesNothing) {
  const std::string modified = stored(field::modified_at);
  advance(Millis{1000});
  const NoteSaveResult r = saveNoteFromEditor(*repo, edit("Plāns", "<p>sākums</p>"));
  EXPECT_EQ(stored(field::modified_at), modified);
  EXPECT_EQ(r.note->id(), id);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A save whose answer was lost with the connection may be stored already; when the editor sends
// its next body, finding that earlier body stored is finding its own save, not somebody else's.
TEST_F(NoteSaveTest, AnUnconfirmedEarlierSaveOfThisEditorIsNotAConflict) {
  repo->updateNote(id, {{field::content, "<p>sākums un vēl</p>"}});  // the lost save, committed
  NoteSaveRequest req = edit(std::nullopt, "<p>sākums un vēl vairāk</p>");
  req.unconfirmedContents = {"<p>sākums un</p>", "<p>sākums un vēl</p>"};
  const NoteSaveResult r = saveNoteFromEditor(*repo, req);
  EXPECT_FALSE(r.conflictCopy);
  EXPECT_EQ(stored(field::content), "<p>sākums un vēl vairāk</p>");
  // A body it never sent still counts as a change underneath.
  repo->updateNote(id, {{field::content, "<p>no citurienes</p>"}});
  req.baseContent = "<p>sākums un vēl vairāk</p>";
  req.content = "<p>pēdējais</p>";
  EXPECT_TRUE(saveNoteFromEditor(*repo, req).conflictCopy);
}

// The editor keeps white space that reading the body drops (a space just typed at the end of a
// line), and remembers what it sent as its base; the stored body is the canonical one. Saving
// on from there is the editor's own line of edits, never a conflict.
TEST_F(NoteSaveTest, TheEditorsOwnWritingOfTheStoredBodyIsNoConflict) {
  NoteSaveResult r = saveNoteFromEditor(*repo, edit("Plāns", "<p>sākums un </p>"));
  EXPECT_EQ(stored(field::content), "<p>sākums un</p>");
  EXPECT_EQ(r.storedContent, "<p>sākums un</p>");
  r = saveNoteFromEditor(*repo,
                         {id, "Plāns", "<p>sākums un </p>", "Plāns", "<p>sākums un vēl</p>"});
  EXPECT_FALSE(r.conflictCopy);
  EXPECT_TRUE(conflictCopies().empty());
  EXPECT_EQ(stored(field::content), "<p>sākums un vēl</p>");
}

}  // namespace
}  // namespace qm
