// The editor's tag bar: suggestions and the rules by which typed names become tags of a note.
#include "app/note_tags.h"

#include <gtest/gtest.h>

#include "support/core_fixture.h"

namespace qm {
namespace {

class NoteTagsTest : public testing::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    note = std::string(repo->createNote({{field::title, "N"}})->id());
  }

  std::string tagId(std::string_view name) { return std::string(repo->createTag(name)->id()); }

  std::vector<std::string> names(const std::vector<std::string_view>& ids) {
    std::vector<std::string> out;
    for (auto id : ids) out.emplace_back(repo->get(Kind::Tags, id)->str(field::name));
    return out;
  }
  std::vector<std::string> noteTags() {
    return names(repo->get(Kind::Notes, note)->stringList(field::tag_ids));
  }
  std::vector<std::string> suggested(std::string_view input) {
    std::vector<std::string> out;
    RecordPtr n = repo->get(Kind::Notes, note);
    for (const auto& t : tagSuggestions(*repo->getSnapshot(), *n, input)) {
      out.emplace_back(t->str(field::name));
    }
    return out;
  }
  std::size_t liveTags() { return repo->getSnapshot()->tags.size(); }

  std::string note;
};

TEST_F(NoteTagsTest, SuggestionsFoldAccentsAndCaseSkipTheNotesTagsAndStopAtEight) {
  for (const char* n : {"Ēdiens", "edi", "Mēdijs", "zebra"}) tagId(n);
  const std::string onNote = tagId("ĒDIENKARTE");
  commitTagName(*repo, note, "ēdienkarte");

  // Trimmed, folded input "ED" matches Ēdiens, edi, Mēdijs; the note's own tag is left out.
  EXPECT_EQ(suggested("  ED "), (std::vector<std::string>{"edi", "Ēdiens", "Mēdijs"}));
  EXPECT_EQ(suggested("xyz"), std::vector<std::string>{});
  EXPECT_EQ(suggested("").size(), 4u);

  for (int i = 0; i < 10; ++i) tagId("t" + std::to_string(i));
  EXPECT_EQ(suggested("").size(), MAX_TAG_SUGGESTIONS);
}

TEST_F(NoteTagsTest, TypedNameIsTrimmedLosesOneCommaAndMatchesExistingTagsIgnoringCase) {
  const std::string rock = tagId("Rock");
  struct Case {
    const char* input;
    bool committed;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"  rock,", true, {"Rock"}},          // existing tag, case ignored, comma dropped
      {"ROCK", true, {"Rock"}},             // already there: not added twice
      {" , ", false, {"Rock"}},             // blank after the comma: nothing
      {"", false, {"Rock"}},                //
      {"jazz,,", true, {"Rock", "jazz,"}},  // only one comma goes
      {"Blues ,", true, {"Rock", "jazz,", "Blues"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(commitTagName(*repo, note, c.input).committed, c.committed);
    EXPECT_EQ(noteTags(), c.tags);
  }
  EXPECT_EQ(liveTags(), 3u);  // Rock, "jazz," and Blues: no second "rock"
  EXPECT_EQ(repo->findTagByName("rock")->id(), rock);
}

TEST_F(NoteTagsTest, EnterPrefersTheFoldedMatchThenTheTextThenTheHighlight) {
  const std::string abols = tagId("Ābols");
  const std::string banans = tagId("Banāns");

  // "abols" folds to the suggestion Ābols: that tag, not a new "abols".
  EXPECT_TRUE(commitTagInput(*repo, note, " abols ", banans).committed);
  EXPECT_EQ(noteTags(), std::vector<std::string>{"Ābols"});

  // Text without a folded match becomes a tag even though something is highlighted.
  EXPECT_TRUE(commitTagInput(*repo, note, "bumbieris", banans).committed);
  EXPECT_EQ(noteTags(), (std::vector<std::string>{"Ābols", "bumbieris"}));

  // Blank input takes the highlighted suggestion; nothing highlighted does nothing.
  EXPECT_FALSE(commitTagInput(*repo, note, "  ", std::nullopt).committed);
  EXPECT_TRUE(commitTagInput(*repo, note, "", banans).committed);
  EXPECT_EQ(noteTags(), (std::vector<std::string>{"Ābols", "bumbieris", "Banāns"}));
  // A highlighted id that is not offered (already on the note) adds nothing.
  EXPECT_FALSE(commitTagInput(*repo, note, "", abols).committed);
  EXPECT_EQ(liveTags(), 3u);
}

TEST_F(NoteTagsTest, PickAndRemoveKeepTheOrderOfTheOthers) {
  const std::string a = tagId("a"), b = tagId("b"), c = tagId("c");
  for (const auto& t : {a, b, c}) EXPECT_TRUE(addTagToNote(*repo, note, t).committed);
  removeTagFromNote(*repo, note, b);
  EXPECT_EQ(noteTags(), (std::vector<std::string>{"a", "c"}));

  repo->deleteTag(c);
  EXPECT_FALSE(addTagToNote(*repo, note, c).committed);  // a deleted tag is not offered back
  EXPECT_FALSE(commitTagName(*repo, "no-such-note", "x").committed);
  EXPECT_FALSE(repo->findTagByName("x"));  // nothing created for a note that is not there
}

}  // namespace
}  // namespace qm
