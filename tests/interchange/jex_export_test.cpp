/*
 * Exports a seeded repository to a JEX tar archive and checks it from several sides. The fixture's
 * `seed` builds a fixed library, and `exportLibrary` writes it through an in-memory sink in small
 * slices. The tests then check the archive in three ways: as raw tar members, through `readJex` as
 * parsed notes, and through the full import flow into a second repository. Two sinks cover both
 * paths: one collects every written piece, and one fails every write so the export's error path
 * can be checked.
 */
#include "interchange/jex_export.h"

#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <map>
#include <sstream>

#include "interchange/import_flow.h"
#include "interchange/jex_import.h"
#include "interchange/jex_item.h"
#include "jex_test_support.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;

// Collects everything the exporter writes, in order, so the archive can be inspected as one
// string.
class StringSink : public ByteSink {
 public:
  // Appends each piece in the order given and counts the call, so tests can tell how many slices
  // the export produced.
  Task<Status> write(std::vector<std::string_view> pieces) override {
    ++writes;
    for (std::string_view p : pieces) bytes.append(p);
    co_return Status();
  }
  // The whole archive so far, formed by joining the pieces of every write call in call order.
  std::string bytes;
  // Number of write calls, one per slice the exporter hands over.
  int writes = 0;
};

// Rejects every write, so the export's first write already fails and the test can check that the
// failure message reaches the caller.
class FailingSink : public ByteSink {
 public:
  Task<Status> write(std::vector<std::string_view>) override {
    co_return Status::failure("disk full");
  }
};

// Records created by `seed`, kept so tests can compare exported or restored data with the source
// ids, names and times.
struct Library {
  RecordPtr work, plans, home, tagA, tagB, shopping, trip, tmpl, trashed;
  RecordPtr picture, file, lost;
};

// Runs on the repository set up by `testing::RepositoryTest`, which provides `repo`, `io`,
// `scheduler` and `dir`.
class JexExportTest : public testing::RepositoryTest {
 protected:
  // Builds a library with two notebooks under the "Darbs" stack, one notebook with no stack, two
  // tags, a tagged note with three attachments, a note with a reminder, a template and a trashed
  // note.
  Library seed() {
    Library l;
    l.work = repo->createNotebook("Darbi", std::string("Darbs"));
    l.plans = repo->createNotebook("Plāni", std::string("Darbs"));
    l.home = repo->createNotebook("Mājas");
    l.tagA = repo->createTag("svarīgi");
    l.tagB = repo->createTag("vēlāk");
    l.shopping = repo->createNote(
        {{field::notebook_id, std::string(l.home->id())},
         {field::title, "Iepirkumi"},
         {field::content, "<p>Maize</p>"},
         {field::tag_ids, Value::strings({std::string(l.tagA->id()), std::string(l.tagB->id())})}});
    // The attachments are added before the final content is written, because that content must
    // embed their generated ids.
    auto pic = runTask(
        io, repo->addAttachment(std::string(l.shopping->id()),
                                FileData{"bilde.PNG", "image/png", 4, "\x89PNG"}, std::nullopt));
    auto doc = runTask(
        io, repo->addAttachment(std::string(l.shopping->id()),
                                FileData{"a<b>&c.pdf", "application/pdf", 3, "PDF"}, std::nullopt));
    EXPECT_TRUE(pic && doc);
    l.picture = *pic;
    l.file = *doc;
    // An attachment whose bytes are on no device.
    l.lost = repo->base()
                 .set(field::note_id, std::string(l.shopping->id()))
                 .set(field::file_name, "prom.txt")
                 .set(field::mime, "text/plain")
                 .set(field::size, 5)
                 .build();
    // Writes the attachment record directly, without any file bytes, so the export has to count it
    // as missing instead of packing a resource.
    repo->writeLocal(Kind::Attachments, {l.lost});
    l.trip = repo->createNote({{field::notebook_id, std::string(l.work->id())},
                               {field::title, "Ceļojums\nuz Rīgu"},
                               {field::content, "<p>skat.</p>"}});
    // Refers to every kind of reference the exporter rewrites: a link to another note, an inline
    // image, a file block with an escaped name, and a block for the attachment that has no bytes.
    const std::string shoppingContent =
        "<p>Maize <a href=\"#/all?note=" + std::string(l.trip->id()) +
        "\">ceļojums</a></p><img alt=\"foto\" data-attachment-id=\"" +
        std::string(l.picture->id()) + "\"><div data-type=\"attachment\" data-attachment-id=\"" +
        std::string(l.file->id()) + "\" data-name=\"a&lt;b&gt;&amp;c.pdf\" data-size=\"3\" " +
        "data-mime=\"application/pdf\"></div><div data-type=\"attachment\" data-attachment-id=\"" +
        std::string(l.lost->id()) + "\" data-name=\"prom.txt\"></div>";
    l.shopping = repo->updateNote(l.shopping->id(), {{field::content, shoppingContent}});
    // Sets both a due time and a done time, so the export must emit a completed to-do.
    l.trip =
        repo->updateNote(l.trip->id(), {{field::reminder_at, "2024-03-05T09:00:00.000Z"},
                                        {field::reminder_done_at, "2024-03-05T10:00:00.000Z"}});
    l.tmpl = repo->createNote({{field::notebook_id, std::string(l.plans->id())},
                               {field::title, "Veidne"},
                               {field::content, "<p>Veidnes teksts</p>"},
                               {field::is_template, true}});
    // Created and then trashed, so the export must leave it out; the counts below stay at three
    // notes.
    l.trashed = repo->createNote({{field::notebook_id, std::string(l.home->id())},
                                  {field::title, "Izmests"},
                                  {field::content, "<p>x</p>"}});
    repo->trashNote(l.trashed->id());
    flush();
    return l;
  }

  // Returns both the result and the raw bytes, so tests can check the reported totals against the
  // actual archive.
  std::pair<JexExportResult, std::string> exportLibrary() {
    StringSink sink;
    JexExportOptions options;
    // A fixed modification time for the tar headers, so the archive does not depend on the clock.
    options.mtimeSeconds = 1'709'287'200;
    options.sliceBytes = 600;  // several slices even for a small library
    // The check below of more than three writes shows that the 600-byte slice limit really splits
    // the output.
    auto result = runTask(io, exportJex(repo, sink, options));
    EXPECT_TRUE(result) << result.message();
    EXPECT_GT(sink.writes, 3);
    return {result ? *result : JexExportResult{}, sink.bytes};
  }
};

// Turns an archive back into (member name, parsed item) pairs in archive order; only `.md` members
// are parsed, and resource files get an empty item.
std::vector<std::pair<std::string, jex::Item>> membersOf(const std::string& archive,
                                                         std::vector<std::string>* raw = nullptr) {
  std::vector<std::pair<std::string, jex::Item>> out;
  std::istringstream in(archive);
  tar::Reader reader;
  // When `raw` is given it receives every member's data in the same order, so `raw[i]` lines up
  // with the returned `out[i]`.
  reader.onMember = [&](const tar::Member& m, std::string data) {
    if (raw) raw->push_back(data);
    out.emplace_back(m.name, m.name.ends_with(".md") ? jex::parseItem(data) : jex::Item{});
  };
  // Fails the test unless the reader reached a proper end of archive, not a truncated or damaged
  // one.
  EXPECT_EQ(tar::readArchive(in, reader), tar::ReadEnd::Complete);
  return out;
}

TEST_F(JexExportTest, WritesTheLibraryInArchiveOrder) {
  const Library l = seed();
  const auto [result, archive] = exportLibrary();
  EXPECT_EQ(result.notes, 3u);  // the trashed note is left out, the template is in
  EXPECT_EQ(result.attachments, 2u);
  EXPECT_EQ(result.missing, 1u);
  // The reported byte count must equal what reached the sink; tar pads every member to 512-byte
  // blocks and ends with two zero blocks.
  EXPECT_EQ(result.bytes, archive.size());
  EXPECT_EQ(archive.size() % 512, 0u);
  EXPECT_EQ(archive.substr(archive.size() - 1024), std::string(1024, '\0'));

  testing::TempDir dir;
  const auto [ok, listing] = testing::tarListing(dir.path(), archive);
  EXPECT_TRUE(ok) << listing;

  // Each note item is labeled "type_:title" and each resource file by its path, so one vector
  // captures the full member order.
  std::vector<std::string> raw;
  const auto members = membersOf(archive, &raw);
  std::vector<std::string> order;
  for (const auto& [name, item] : members) {
    if (name.starts_with("resources/")) {
      order.push_back(name);
    } else {
      order.push_back(std::string(item.get("type_")) + ":" + item.title);
    }
  }
  const std::string pic = jex::compactId(l.picture->id());
  const std::string file = jex::compactId(l.file->id());
  // Expected order: folders, then tags, then each note followed by its note-tag links (type 6,
  // untitled), then each resource file followed by its metadata item (type 4). The newline in the
  // trip title comes out as a space.
  const std::vector<std::string> expected = {"2:Darbs",     "2:Darbi",
                                             "2:Mājas",     "2:Plāni",
                                             "5:svarīgi",   "5:vēlāk",
                                             "1:Iepirkumi", "6:",
                                             "6:",          "1:Ceļojums uz Rīgu",
                                             "1:Veidne",    "resources/" + pic + ".png",
                                             "4:bilde.PNG", "resources/" + file + ".pdf",
                                             "4:a<b>&c.pdf"};
  EXPECT_EQ(order, expected);

  // One stack folder; both of its notebooks point at it.
  const std::string stackId(members[0].second.get("id"));
  // Indices follow `expected`: 0 is the stack folder, 1 and 3 are its notebooks, and 2 ("Mājas")
  // has no stack, so it has no parent.
  EXPECT_EQ(members[0].second.get("parent_id"), "");
  EXPECT_EQ(members[1].second.get("parent_id"), stackId);
  EXPECT_EQ(members[3].second.get("parent_id"), stackId);
  EXPECT_EQ(members[2].second.get("parent_id"), "");
  EXPECT_EQ(members[1].second.get("id"), jex::compactId(l.work->id()));
  // Joplin refuses items without an update time: every item carries one.
  for (const auto& [name, item] : members) {
    if (!name.starts_with("resources/")) {
      EXPECT_FALSE(item.get("updated_time").empty()) << name;
    }
  }
  // A tag's update time is its own modification time, taken as-is from the record.
  EXPECT_EQ(members[4].second.get("updated_time"), l.tagA->str(field::modified_at));

  const jex::Item& shopping = members[6].second;
  const std::string body = shopping.body;
  // Inline images become `src=":/<compact id>"`, file blocks become a paragraph with a `:/` link,
  // and the block whose bytes are missing is dropped, so no `data-attachment-id` remains.
  EXPECT_NE(body.find("<img alt=\"foto\" src=\":/" + pic + "\">"), std::string::npos) << body;
  // In the link text only `<` and `&` are escaped; `>` stays literal.
  EXPECT_NE(body.find("<p><a href=\":/" + file + "\">a&lt;b>&amp;c.pdf</a></p>"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("data-attachment-id"), std::string::npos) << body;
  // The body is written as HTML (markup_language 2) and the note is not a to-do because it has no
  // reminder.
  EXPECT_EQ(shopping.get("markup_language"), "2");
  EXPECT_EQ(shopping.get("is_todo"), "0");
  EXPECT_EQ(shopping.get("created_time"), l.shopping->str(field::created_at));
  EXPECT_EQ(members[7].second.get("note_id"), jex::compactId(l.shopping->id()));
  EXPECT_EQ(members[7].second.get("tag_id"), jex::compactId(l.tagA->id()));

  const jex::Item& trip = members[9].second;
  EXPECT_EQ(trip.get("is_todo"), "1");
  EXPECT_EQ(trip.get("todo_due"), "1709629200000");
  EXPECT_EQ(trip.get("todo_completed"), "1709632800000");
  // Index 11 is the PNG resource file, whose bytes must match the attachment's four input bytes
  // exactly.
  EXPECT_EQ(raw[11], "\x89PNG");
  const jex::Item& resource = members[12].second;
  EXPECT_EQ(resource.get("file_extension"), "png");
  EXPECT_EQ(resource.get("size"), "4");
}

// Round trip through `readJex`: the notes come back in archive order with their stack paths, tags,
// times and reminders. Note ids are restored, but attachments get new ids and the content is
// rewritten to point at them.
TEST_F(JexExportTest, ReadsBackAsTheSameLibrary) {
  const Library l = seed();
  const auto [result, archive] = exportLibrary();
  std::istringstream in(archive);
  // The file name and the time string are the arguments `readJex` takes besides the stream; these
  // values do not show up in the checks below.
  auto notes = readJex(in, "Quillmark-2024-03-01.jex", "2024-03-01T10:00:00.000Z");
  ASSERT_TRUE(notes) << notes.message();
  ASSERT_EQ(notes->size(), 3u);
  const ImportedNote& shopping = (*notes)[0];
  const ImportedNote& trip = (*notes)[1];
  const ImportedNote& tmpl = (*notes)[2];

  // A notebook under a stack comes back as {stack, notebook}, and one without a stack as a single
  // name.
  EXPECT_EQ(shopping.notebook, (std::vector<std::string>{"Mājas"}));
  EXPECT_EQ(trip.notebook, (std::vector<std::string>{"Darbs", "Darbi"}));
  EXPECT_EQ(tmpl.notebook, (std::vector<std::string>{"Darbs", "Plāni"}));
  EXPECT_EQ(shopping.tags, (std::vector<std::string>{"svarīgi", "vēlāk"}));
  EXPECT_EQ(shopping.id, std::string(l.shopping->id()));
  EXPECT_EQ(shopping.created_at, l.shopping->str(field::created_at));
  EXPECT_EQ(shopping.modified_at, l.shopping->str(field::modified_at));
  EXPECT_EQ(trip.title, "Ceļojums uz Rīgu");
  EXPECT_EQ(trip.reminder_at, "2024-03-05T09:00:00.000Z");
  EXPECT_EQ(trip.reminder_done_at, "2024-03-05T10:00:00.000Z");
  EXPECT_FALSE(shopping.reminder_at);
  EXPECT_EQ(tmpl.title, "Veidne");
  EXPECT_EQ(tmpl.content, "<p>Veidnes teksts</p>");

  ASSERT_EQ(shopping.attachments.size(), 2u);
  const ImportedAttachment& pic = shopping.attachments[0];
  const ImportedAttachment& file = shopping.attachments[1];
  EXPECT_EQ(pic.name, "bilde.PNG");
  EXPECT_EQ(pic.mime, "image/png");
  EXPECT_EQ(pic.data, "\x89PNG");
  EXPECT_EQ(file.name, "a<b>&c.pdf");
  EXPECT_EQ(file.data, "PDF");
  // Attachment ids are new on import, unlike note ids, so the content checks below search for
  // `pic.id` and `file.id`, not the originals.
  EXPECT_NE(pic.id, std::string(l.picture->id()));
  const std::string& c = shopping.content;
  // The note link still points at the original trip id, because note ids survive `readJex`.
  EXPECT_NE(c.find("href=\"#/all?note=" + std::string(l.trip->id()) + "\""), std::string::npos)
      << c;
  EXPECT_NE(c.find("<img alt=\"foto\" data-attachment-id=\"" + pic.id + "\">"), std::string::npos)
      << c;
  EXPECT_NE(c.find("<div data-type=\"attachment\" data-attachment-id=\"" + file.id + "\""),
            std::string::npos)
      << c;
}

// The backup restored on an empty device, through the import the user runs (the merge with its
// confirmation): the same library comes back under new ids.
TEST_F(JexExportTest, RestoresIntoAnEmptyDevice) {
  const Library l = seed();
  const auto [result, archive] = exportLibrary();
  // The archive is written to a real file because `runJexImport` takes file paths.
  const auto file = dir.path() / "Quillmark-2024-03-01.jex";
  std::ofstream(file, std::ios::binary) << archive;

  testing::TempDir otherDir;
  // A second, separate store and repository stand in for a new device; `notebooksBefore` allows
  // for any notebooks that a fresh load already has.
  auto otherStore = LocalStore::open(io.get_executor(), otherDir.path(), "local");
  ASSERT_TRUE(otherStore) << otherStore.message();
  auto other = Repository::create(*otherStore, scheduler);
  ASSERT_TRUE(runTask(io, other->load()));
  scheduler.runReady();
  const std::size_t notebooksBefore = other->getSnapshot()->notebooks.size();

  std::vector<std::string> toasts;
  std::vector<ImportConfirmation> questions;
  std::vector<std::string> opened;
  ImportFlowHooks hooks;
  hooks.toast = [&](const std::string& t) { toasts.push_back(t); };
  // Records every confirmation and always accepts, so the import goes on to write.
  hooks.confirm = [&](const ImportConfirmation& c) -> Task<bool> {
    questions.push_back(c);
    co_return true;
  };
  hooks.openNotebook = [&](const std::string& id) { opened.push_back(id); };
  // One pool thread is passed in as the executor the import flow uses for its work off the `io`
  // context.
  boost::asio::thread_pool pool(1);
  runTask(io, runJexImport(other, {JexFile{file.filename().string(), file}}, hooks,
                           ImportFlowOptions{pool.get_executor()}));
  // Pending writes are flushed and scheduled work is run before the snapshot is read, so the
  // imported records are visible.
  runTask(io, other->flushWrites());
  scheduler.runReady();

  // Exactly one confirmation is asked for the whole import, and its title counts the notes found.
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].title, "Importēt 3 piezīmes?");
  EXPECT_EQ(questions[0].confirmLabel, "Importēt");
  EXPECT_EQ(toasts, (std::vector<std::string>{"Nolasa failu…",
                                              "Pievienotas 3, atjauninātas 0, izlaistas 0"}));

  const SnapshotPtr snap = other->getSnapshot();
  auto notebook = [&](std::string_view name) -> RecordPtr {
    for (const RecordPtr& n : snap->notebooks) {
      if (n->str(field::name) == name) return n;
    }
    return nullptr;
  };
  // Exactly three new notebooks; the stack comes back as a field on the notebooks, not as a
  // notebook of its own.
  ASSERT_EQ(snap->notebooks.size(), notebooksBefore + 3);
  ASSERT_TRUE(notebook("Darbi") && notebook("Plāni") && notebook("Mājas"));
  EXPECT_EQ(notebook("Darbi")->str(field::stack), "Darbs");
  EXPECT_EQ(notebook("Plāni")->str(field::stack), "Darbs");
  EXPECT_TRUE(notebook("Mājas")->isNull(field::stack));
  // The import opens one notebook afterwards, here the shopping note's "Mājas".
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], notebook("Mājas")->id());

  auto note = [&](std::string_view title) -> RecordPtr {
    for (const RecordPtr& n : snap->notes) {
      if (n->str(field::title) == title) return n;
    }
    return nullptr;
  };
  ASSERT_EQ(snap->notes.size(), 3u);
  const RecordPtr shopping = note("Iepirkumi");
  const RecordPtr trip = note("Ceļojums uz Rīgu");
  const RecordPtr tmpl = note("Veidne");
  ASSERT_TRUE(shopping && trip && tmpl);
  // Templates come back as ordinary notes, each note in its notebook.
  EXPECT_FALSE(tmpl->flag(field::is_template));
  EXPECT_TRUE(snap->templates.empty());
  EXPECT_EQ(tmpl->str(field::notebook_id), notebook("Plāni")->id());
  EXPECT_EQ(trip->str(field::notebook_id), notebook("Darbi")->id());
  EXPECT_EQ(shopping->str(field::notebook_id), notebook("Mājas")->id());
  EXPECT_EQ(shopping->str(field::created_at), l.shopping->str(field::created_at));
  // New ids; the link between the notes follows the new one.
  EXPECT_NE(trip->id(), l.trip->id());
  // The note link was rewritten to the trip's new id, and the old id appears nowhere in the
  // content.
  const std::string content(shopping->str(field::content));
  EXPECT_NE(content.find("#/all?note=" + std::string(trip->id())), std::string::npos) << content;
  EXPECT_EQ(content.find(std::string(l.trip->id())), std::string::npos) << content;
  // Tags by name, reminders with their done time.
  std::vector<std::string> tagNames;
  for (std::string_view id : shopping->stringList(field::tag_ids)) {
    RecordPtr tag = other->getLive(Kind::Tags, id);
    ASSERT_TRUE(tag);
    tagNames.emplace_back(tag->str(field::name));
  }
  EXPECT_EQ(tagNames, (std::vector<std::string>{"svarīgi", "vēlāk"}));
  EXPECT_EQ(trip->str(field::reminder_at), "2024-03-05T09:00:00.000Z");
  EXPECT_EQ(trip->str(field::reminder_done_at), "2024-03-05T10:00:00.000Z");
  EXPECT_TRUE(shopping->isNull(field::reminder_at));

  // The attachments with their bytes, embedded under their new ids.
  auto attached = snap->attachmentsByNote.find(shopping->id());
  ASSERT_NE(attached, snap->attachmentsByNote.end());
  ASSERT_EQ(attached->second.size(), 2u);
  std::map<std::string, std::string> bytes;
  for (const RecordPtr& a : attached->second) {
    auto data = runTask(io, other->getAttachmentData(std::string(a->id())));
    ASSERT_TRUE(data);
    bytes[std::string(a->str(field::file_name))] = *data;
    EXPECT_NE(content.find("data-attachment-id=\"" + std::string(a->id()) + "\""),
              std::string::npos)
        << content;
  }
  EXPECT_EQ(bytes,
            (std::map<std::string, std::string>{{"bilde.PNG", "\x89PNG"}, {"a<b>&c.pdf", "PDF"}}));

  // Restoring the same backup again finds everything already here.
  questions.clear();
  // A second run with the same file must find every note already present: the confirmation says
  // nothing will be written, its label changes, and the note count stays at three.
  toasts.clear();
  runTask(io, runJexImport(other, {JexFile{file.filename().string(), file}}, hooks,
                           ImportFlowOptions{pool.get_executor()}));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_FALSE(questions[0].writes);
  EXPECT_EQ(questions[0].confirmLabel, "Labi");
  EXPECT_EQ(other->getSnapshot()->notes.size(), 3u);
}

// An empty options object is enough here, because the first write already fails.
TEST_F(JexExportTest, SinkFailureEndsTheExport) {
  seed();
  FailingSink sink;
  auto result = runTask(io, exportJex(repo, sink, {}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.message(), "disk full");
}

// The date in the name follows UTC: two instants one millisecond apart fall on different days.
TEST(JexBackupName, UsesTheUtcDate) {
  EXPECT_EQ(backupFileName(TimePoint(Millis(1'709'337'599'000))), "Quillmark-2024-03-01.jex");
  EXPECT_EQ(backupFileName(TimePoint(Millis(1'709'337'600'000))), "Quillmark-2024-03-02.jex");
}

}  // namespace
}  // namespace qm
