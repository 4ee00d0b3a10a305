/*
 * Tests the merge stage of import. planImport compares incoming ImportedNote values with a
 * repository snapshot and marks each note New, a Duplicate to skip, or an Update of an older note;
 * applyImport then writes the plan. Also covered are the title and word helpers behind matching,
 * the confirmation and report texts, notebook resolution, link rewriting, an end-to-end .enex
 * import, and sliced, cancellable writes. Fixture helpers create existing notes with fixed
 * timestamps, so that modified times decide between Update and Duplicate.
 */
#include "interchange/import_merge.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include "core/ids.h"
#include "interchange/enex_import.h"
#include "interchange/import_prepare.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;

// Incoming notes default to a modified time of 2024-02-01, later than the 2024-01-15 default for
// existing notes. Their notebook path defaults to the single name Imports; a two-element path is
// stack then name.
ImportedNote incoming(std::string title, std::string content,
                      std::string modified = "2024-02-01T00:00:00.000Z",
                      std::vector<std::string> notebook = {"Imports"}) {
  ImportedNote n;
  n.title = std::move(title);
  n.content = std::move(content);
  n.notebook = std::move(notebook);
  n.created_at = "2024-01-01T00:00:00.000Z";
  n.modified_at = std::move(modified);
  return n;
}

std::vector<ImportAction> actions(const ImportPlan& plan) {
  std::vector<ImportAction> out;
  for (const auto& d : plan.decisions) out.push_back(d.action);
  return out;
}

TEST(ImportWords, FoldedAndSplitAtNonLetters) {
  // Keys are lowercased with Latin diacritics stripped and other scripts kept. Each run of
  // characters that are neither letters nor digits becomes one space, with none at the ends, so
  // punctuation alone gives an empty key.
  EXPECT_EQ(importTitleKey("Ābols!"), "abols");
  EXPECT_EQ(importTitleKey("  ābols "), "abols");
  EXPECT_EQ(importTitleKey("Ļoti  labi—2024/25?"), "loti labi 2024 25");
  EXPECT_EQ(importTitleKey("Привет, мир"), "привет мир");
  EXPECT_EQ(importTitleKey("!!!"), "");
  // Hyphen, underscore and space split words, while a superscript two stays part of its word.
  EXPECT_EQ(importWords("a-b_c d²"), (std::vector<std::string>{"a", "b", "c", "d²"}));
}

TEST(ImportWords, Similarity) {
  using W = std::vector<std::string>;
  // Two empty lists count as identical and one empty list as wholly different. The 0.6 below is 3
  // shared words out of 5 distinct ones.
  EXPECT_DOUBLE_EQ(wordSimilarity({}, {}), 1.0);
  EXPECT_DOUBLE_EQ(wordSimilarity({}, W{"a"}), 0.0);
  EXPECT_DOUBLE_EQ(wordSimilarity(W{"a", "b", "c", "d"}, W{"a", "b", "c", "e"}), 0.6);
  EXPECT_DOUBLE_EQ(wordSimilarity(W{"a", "b"}, W{"a", "b"}), 1.0);
}

class ImportMergeTest : public testing::RepositoryTest {
 protected:
  // importNote stores the given created and modified times, which the Update versus Duplicate
  // cases rely on.
  RecordPtr existing(std::string title, std::string content,
                     std::string modified = "2024-01-15T00:00:00.000Z") {
    return repo->importNote({{field::notebook_id, std::string(repo->defaultNotebook()->id())},
                             {field::title, std::move(title)},
                             {field::content, std::move(content)},
                             {field::created_at, "2024-01-01T00:00:00.000Z"},
                             {field::modified_at, std::move(modified)}});
  }
  // Plans against the snapshot as it is at this call, so repository changes made afterwards are
  // not reflected in the plan.
  ImportPlan plan(std::vector<ImportedNote> notes) {
    return planImport(*repo->getSnapshot(), std::move(notes));
  }
  Result<ImportOutcome> apply(ImportPlan p, ApplyOptions o = {}) {
    return runTask(io, applyImport(repo, std::move(p), std::nullopt, std::move(o)));
  }
  std::vector<RecordPtr> liveNotes() {
    std::vector<RecordPtr> out;
    for (const auto& n : repo->getSnapshot()->notes) out.push_back(n);
    return out;
  }
  // Both name and stack must match exactly, and a nullopt stack finds only notebooks that have
  // none.
  RecordPtr notebookNamed(std::string_view name,
                          std::optional<std::string_view> stack = std::nullopt) {
    for (const auto& nb : repo->getSnapshot()->notebooks)
      if (nb->str(field::name) == name && nb->optStr(field::stack) == stack) return nb;
    return nullptr;
  }
};

// A match can come from the title key or from the body words. A similarity of 0.6 is enough for a
// match and 0.5 is not; for a match, the later modified time decides between Update and Duplicate.
TEST_F(ImportMergeTest, Decisions) {
  existing("Ābols!", "<p>sarkans zaļš dzeltens</p>");
  existing("Plāns", "<p>viens divi trīs četri</p>");
  existing("Cits", "<p>šis teksts ir pietiekami garš lai derētu</p>");
  existing("", "<p>bez nosaukuma teksts</p>");
  existing("Vecs", "<p>viens divi trīs četri</p>", "2024-06-01T00:00:00.000Z");
  const ImportPlan p = plan({
      incoming("abols", "<p>Sarkans, zaļš, DZELTENS.</p>"),  // same words: duplicate
      incoming("Plāns", "<p>viens divi trīs pieci</p>"),     // 0.6, later: update
      incoming("Citāds", "<p>Šis teksts ir pietiekami garš, lai derētu!</p>"),  // same body
      incoming("", "<p>bez nosaukuma cits</p>"),         // untitled, 0.5: new
      incoming("Vecs", "<p>viens divi trīs pieci</p>"),  // 0.6, earlier: duplicate
      incoming("Jauns", "<p>pavisam jauns teksts šeit</p>"),
      incoming("Jauns", "<p>pavisam jauns teksts šeit</p>"),  // the one before it
      incoming("Jauns", "<p>pavisam jauns teksts cits</p>"),  // 0.6 with an incoming: duplicate
      incoming("Īss", "<p>īss</p>"), incoming("Cits īss", "<p>īss</p>"),  // body key too short: new
  });
  using A = ImportAction;
  EXPECT_EQ(actions(p), (std::vector<A>{A::Duplicate, A::Update, A::Duplicate, A::New, A::Duplicate,
                                        A::New, A::Duplicate, A::Duplicate, A::New, A::New}));
  // An incoming match is recorded as incoming:<index> into the incoming list. Both later Jauns
  // notes point at index 5, the first of the three, and not at the note just before them.
  EXPECT_EQ(p.decisions[6].match, "incoming:5");
  EXPECT_EQ(p.decisions[7].match, "incoming:5");
  // The counts tally the actions above: 4 New, 5 Duplicate and 1 Update.
  EXPECT_EQ(p.newCount, 4u);
  EXPECT_EQ(p.duplicateCount, 5u);
  EXPECT_EQ(p.updateCount, 1u);
}

// A note in the trash and a template, each with the very same title and body as an incoming note,
// still give New, so neither is a match candidate.
TEST_F(ImportMergeTest, TrashedNotesAndTemplatesAreNeverMatched) {
  RecordPtr trashed = existing("Miskaste", "<p>atkritnē esoša piezīme ar tekstu</p>");
  repo->trashNote(trashed->id());
  repo->createNote({{field::title, "Veidne"},
                    {field::content, "<p>veidnes teksts ir diezgan garš</p>"},
                    {field::is_template, true}});
  const ImportPlan p = plan({incoming("Miskaste", "<p>atkritnē esoša piezīme ar tekstu</p>"),
                             incoming("Veidne", "<p>veidnes teksts ir diezgan garš</p>")});
  EXPECT_EQ(actions(p), (std::vector<ImportAction>{ImportAction::New, ImportAction::New}));
}

TEST_F(ImportMergeTest, ConfirmationTexts) {
  existing("A", "<p>a b c d</p>");
  // The first A differs in one word (0.6) and is newer, so it updates the existing note; B is new;
  // the second A duplicates the existing note.
  ImportPlan p = plan({incoming("A", "<p>a b c e</p>"), incoming("B", "<p>x</p>"),
                       incoming("A", "<p>a b c d</p>")});
  // The extra lines are appended after the counts, and the empty one is left out.
  ImportConfirmation c = importConfirmation(p, {"", "Aizslēgtas: 2"});
  // The title counts all three incoming notes, not only the ones that will be written.
  EXPECT_EQ(c.title, "Importēt 3 piezīmes?");
  EXPECT_EQ(c.lines,
            (std::vector<std::string>{
                "Jaunas: 1", "Jau ir Quillmark (tiks izlaistas): 1",
                "Mainītas, tiks atjauninātas: 1 — iepriekšējā versija tiks saglabāta piezīmju "
                "grāmatā „Iepriekšējās versijas”",
                "Aizslēgtas: 2"}));
  EXPECT_EQ(c.confirmLabel, "Importēt");
  EXPECT_TRUE(c.writes);

  // With nothing new or updated, the update line is absent, the label is "Labi" and writes is
  // false.
  c = importConfirmation(plan({incoming("A", "<p>a b c d</p>")}));
  EXPECT_EQ(c.lines,
            (std::vector<std::string>{"Jaunas: 0", "Jau ir Quillmark (tiks izlaistas): 1"}));
  EXPECT_EQ(c.confirmLabel, "Labi");
  EXPECT_FALSE(c.writes);
}

TEST(ImportTexts, ResultErrorAndReport) {
  // The added, updated and skipped counts appear in that order, with no notebook and no
  // cancellation.
  EXPECT_EQ(importResultText({3, 1, 2, std::nullopt, false}),
            "Pievienotas 3, atjauninātas 1, izlaistas 2");
  EXPECT_EQ(importErrorText(Status::failure("disks ir pilns")), "disks ir pilns");
  // An empty error message falls back to a fixed text.
  EXPECT_EQ(importErrorText(Status(Error{""})), "Importēšana neizdevās");
  // No entries give no report at all. Otherwise the title carries the entry count, and each line
  // reads file — title: message.
  EXPECT_FALSE(importReport({}));
  auto report = importReport(
      {{"a.enex", "Bez nosaukuma", "Birka bez nosaukuma netika pievienota"}, {"b.enex", "X", "Y"}});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->title, "Netika importēts viss (2)");
  EXPECT_EQ(report->lines,
            (std::vector<std::string>{
                "a.enex — Bez nosaukuma: Birka bez nosaukuma netika pievienota", "b.enex — X: Y"}));
}

TEST_F(ImportMergeTest, UpdateKeepsThePreviousVersion) {
  RecordPtr tag = repo->getOrCreateTag("vecā");
  RecordPtr work = repo->createNotebook("Darbs");
  // This note sits in Darbs with tag vecā and was last modified earlier than the incoming one, so
  // the plan updates it.
  RecordPtr old = repo->importNote({{field::notebook_id, std::string(work->id())},
                                    {field::title, "Plāns"},
                                    {field::content, "<p>viens divi trīs četri</p>"},
                                    {field::tag_ids, Value::strings({std::string(tag->id())})},
                                    {field::created_at, "2024-01-01T00:00:00.000Z"},
                                    {field::modified_at, "2024-01-15T08:00:00.000Z"}});
  ImportedNote n = incoming("Plāns", "<p>viens divi trīs pieci</p>", "2024-02-01T00:00:00.000Z");
  n.tags = {"VECĀ", "jaunā"};
  n.attachments.push_back(
      {"11111111-2222-4333-8444-555555555555", "a.txt", "text/plain", 3, "abc"});
  auto outcome = apply(plan({n}));
  ASSERT_TRUE(outcome) << outcome.message();
  EXPECT_EQ(outcome->updated, 1u);
  // An update alone leaves firstNotebookId empty, even though a copy lands in a newly created
  // notebook.
  EXPECT_EQ(outcome->firstNotebookId, std::nullopt);

  RecordPtr updated = repo->get(Kind::Notes, old->id());
  EXPECT_EQ(updated->str(field::content), "<p>viens divi trīs pieci</p>");
  // The updated note keeps its id and its notebook instead of moving to the incoming Imports path.
  EXPECT_EQ(updated->str(field::notebook_id), work->id());
  const auto tags = updated->stringList(field::tag_ids);
  // Tags are matched case-insensitively: VECĀ reuses the existing tag, which stays first, and
  // jaunā becomes a new tag appended after it.
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], tag->id());
  EXPECT_EQ(repo->get(Kind::Tags, tags[1])->str(field::name), "jaunā");
  // The carried attachment id is kept, and the attachment is tied to the old note's id.
  EXPECT_EQ(
      repo->get(Kind::Attachments, "11111111-2222-4333-8444-555555555555")->str(field::note_id),
      old->id());

  RecordPtr versions = notebookNamed("Iepriekšējās versijas");
  ASSERT_TRUE(versions);
  std::vector<RecordPtr> copies;
  for (const auto& note : liveNotes())
    if (note->str(field::notebook_id) == versions->id()) copies.push_back(note);
  ASSERT_EQ(copies.size(), 1u);
  // The previous version is a live copy whose title gains the date part of the old modified time,
  // while its content, modified time and tags stay the old ones.
  EXPECT_EQ(copies[0]->str(field::title), "Plāns (līdz 2024-01-15)");
  EXPECT_EQ(copies[0]->str(field::content), "<p>viens divi trīs četri</p>");
  EXPECT_EQ(copies[0]->str(field::modified_at), "2024-01-15T08:00:00.000Z");
  EXPECT_EQ(copies[0]->stringList(field::tag_ids), std::vector<std::string_view>{tag->id()});
}

TEST_F(ImportMergeTest, AVanishedMatchMakesTheUpdateNew) {
  RecordPtr old = existing("Plāns", "<p>viens divi trīs četri</p>");
  ImportPlan p =
      plan({incoming("Plāns", "<p>viens divi trīs pieci</p>", "2024-03-01T00:00:00.000Z")});
  ASSERT_EQ(p.updateCount, 1u);
  // The plan still says Update after this deletion. Applying it finds the match gone and adds the
  // note instead, without creating the versions notebook.
  repo->deleteNotePermanently(old->id());
  auto outcome = apply(std::move(p));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->added, 1u);
  EXPECT_EQ(outcome->updated, 0u);
  EXPECT_FALSE(notebookNamed("Iepriekšējās versijas"));
}

TEST_F(ImportMergeTest, NotebooksByStackAndNameExactly) {
  RecordPtr loose = repo->createNotebook("Darbs");
  RecordPtr stacked = repo->createNotebook("Projekti", std::string("Darbs"));
  // The single-name path finds the unstacked Darbs, not the stack called Darbs. Kaudze/Darbs does
  // not exist yet, so it is created once for b and reused for d. Darbs/Projekti is the existing
  // stacked notebook. Lowercase darbs counts as a different name and gets its own notebook.
  auto outcome =
      apply(plan({incoming("a", "<p>a</p>", "2024-01-01T00:00:00.000Z", {"Darbs"}),
                  incoming("b", "<p>b</p>", "2024-01-01T00:00:00.000Z", {"Kaudze", "Darbs"}),
                  incoming("c", "<p>c</p>", "2024-01-01T00:00:00.000Z", {"Darbs", "Projekti"}),
                  incoming("d", "<p>d</p>", "2024-01-01T00:00:00.000Z", {"Kaudze", "Darbs"}),
                  incoming("e", "<p>e</p>", "2024-01-01T00:00:00.000Z", {"darbs"})}));
  ASSERT_TRUE(outcome);
  // firstNotebookId is the notebook of the first note added.
  EXPECT_EQ(outcome->firstNotebookId, loose->id());
  std::map<std::string, std::string> where;
  for (const auto& n : liveNotes())
    where[std::string(n->str(field::title))] = n->str(field::notebook_id);
  EXPECT_EQ(where["a"], loose->id());
  EXPECT_EQ(where["c"], stacked->id());
  RecordPtr inStack = notebookNamed("Darbs", "Kaudze");
  ASSERT_TRUE(inStack);
  EXPECT_EQ(where["b"], inStack->id());
  EXPECT_EQ(where["d"], inStack->id());
  RecordPtr lower = notebookNamed("darbs");
  ASSERT_TRUE(lower);
  EXPECT_EQ(where["e"], lower->id());
}

TEST_F(ImportMergeTest, CarriedIdsAreReplacedAndLinksFollow) {
  const std::string a = "aaaaaaaa-0000-4000-8000-000000000001",
                    b = "aaaaaaaa-0000-4000-8000-000000000002";
  // Carried ids are replaced, so links of the form #/all?note=<id> between notes of the same
  // import are rewritten to the ids the notes receive. A link to an id outside the import is left
  // as it was.
  ImportedNote first = incoming("Pirmā", "<p><a href=\"#/all?note=" + b + "\">uz otro</a></p>");
  first.id = a;
  ImportedNote second = incoming("Otrā", "<p><a href=\"#/all?note=" + a + "\">uz pirmo</a></p>");
  second.id = b;
  const std::string foreign = "bbbbbbbb-0000-4000-8000-000000000009";
  ImportedNote third = incoming("Trešā", "<p><a href=\"#/all?note=" + foreign + "\">svešs</a></p>");
  auto outcome = apply(plan({first, second, third}));
  ASSERT_TRUE(outcome);
  std::map<std::string, RecordPtr> byTitle;
  for (const auto& n : liveNotes()) byTitle[std::string(n->str(field::title))] = n;
  ASSERT_TRUE(byTitle["Pirmā"] && byTitle["Otrā"]);
  EXPECT_NE(byTitle["Pirmā"]->id(), a);
  // No note is stored under the carried id.
  EXPECT_FALSE(repo->get(Kind::Notes, a));
  EXPECT_EQ(byTitle["Pirmā"]->str(field::content),
            "<p><a href=\"#/all?note=" + std::string(byTitle["Otrā"]->id()) + "\">uz otro</a></p>");
  EXPECT_EQ(
      byTitle["Otrā"]->str(field::content),
      "<p><a href=\"#/all?note=" + std::string(byTitle["Pirmā"]->id()) + "\">uz pirmo</a></p>");
  EXPECT_NE(byTitle["Trešā"]->str(field::content).find(foreign), std::string::npos);
}

// A real export end to end: read on a worker, planned, written; again: nothing new.
TEST_F(ImportMergeTest, EnexImportedTwice) {
  asio::thread_pool pool(1);
  const std::filesystem::path file = QM_FIXTURES_DIR "/enex/yarle__test-threePictures.enex";
  // Each call takes a fresh snapshot, so the second preparation sees what the first import wrote.
  auto prepare = [&] {
    EnexReadOptions o;
    o.now = repo->now();
    return runTask(io, prepareEnexImport(pool.get_executor(), repo->getSnapshot(),
                                         {EnexFile{"Bildes.enex", file, {}}}, o));
  };
  auto first = prepare();
  ASSERT_TRUE(first) << first.message();
  EXPECT_EQ(first->newCount, 1u);
  ApplyOptions o;
  o.worker = pool.get_executor();
  auto outcome = apply(std::move(*first), o);
  ASSERT_TRUE(outcome) << outcome.message();
  EXPECT_EQ(outcome->added, 1u);
  ASSERT_TRUE(outcome->firstNotebookId);
  EXPECT_EQ(repo->get(Kind::Notebooks, *outcome->firstNotebookId)->str(field::name), "Bildes");

  restart();  // all of it reached the disk
  const auto notes = liveNotes();
  ASSERT_EQ(notes.size(), 1u);
  const auto atts = repo->getSnapshot()->attachmentsOf(notes[0]->id());
  ASSERT_EQ(atts.size(), 3u);
  // Every attachment is referenced by its id in the note content, and its stored bytes match the
  // recorded size.
  for (const auto& a : atts) {
    EXPECT_NE(notes[0]->str(field::content).find(std::string(a->id())), std::string::npos);
    auto bytes = runTask(io, repo->getAttachmentData(std::string(a->id())));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), a->integer(field::size));
  }

  auto second = prepare();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->duplicateCount, 1u);
  EXPECT_EQ(importConfirmation(*second).confirmLabel, "Labi");
  const std::size_t writes = repo->lastWriteId();
  // The whole file is a duplicate, so applying skips its note without any write.
  auto again = apply(std::move(*second));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->skipped, 1u);
  EXPECT_EQ(repo->lastWriteId(), writes);
}

TEST_F(ImportMergeTest, SlicesAreBatchesAndCancelLeavesWholeNotes) {
  std::vector<ImportedNote> notes;
  // Fifty notes share one tag, and each has a one-byte attachment whose letter cycles from a to z.
  for (int i = 0; i < 50; ++i) {
    ImportedNote n =
        incoming("Piezīme " + std::to_string(i), "<p>teksts numur " + std::to_string(i) + "</p>");
    n.tags = {"kopīga"};
    n.attachments.push_back(
        {newUuid(), "f.txt", "text/plain", 1, std::string(1, char('a' + i % 26))});
    notes.push_back(std::move(n));
  }
  int notifications = 0;
  // Ready work is run and the counter reset, so only notifications caused by the import are
  // counted.
  auto unsubscribe = repo->subscribe([&] { ++notifications; });
  scheduler.runReady();
  notifications = 0;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<ImportProgress> seen;
  ApplyOptions o;
  // With slices of 20, progress is reported after 20 and after 40 notes. The second report sets
  // the cancel flag, so the last slice of 10 is never written.
  o.sliceSize = 20;
  o.cancel = cancel;
  o.progress = [&](const ImportProgress& p) {
    seen.push_back(p);
    if (p.done >= 40) *cancel = true;
  };
  auto outcome = apply(plan(std::move(notes)), o);
  ASSERT_TRUE(outcome);
  scheduler.runReady();
  EXPECT_TRUE(outcome->cancelled);
  EXPECT_EQ(outcome->added, 40u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].done, 20u);
  EXPECT_EQ(seen[0].total, 50u);
  EXPECT_EQ(seen[1].added, 40u);
  // Writes are batched per slice, so the two written slices notify the subscriber at most twice.
  EXPECT_LE(notifications, 2);
  unsubscribe();

  // After a restart exactly the 40 written notes exist, each whole with its attachment, and the
  // shared tag was created only once.
  restart();
  const auto snapshot = repo->getSnapshot();
  ASSERT_EQ(snapshot->notes.size(), 40u);
  ASSERT_EQ(snapshot->tags.size(), 1u);
  for (const auto& n : snapshot->notes) {
    EXPECT_EQ(snapshot->attachmentsOf(n->id()).size(), 1u) << n->str(field::title);
    EXPECT_EQ(n->stringList(field::tag_ids),
              std::vector<std::string_view>{snapshot->tags[0]->id()});
  }
}

}  // namespace
}  // namespace qm
