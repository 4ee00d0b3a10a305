// Two devices of one account stay in step through quillmark-backend: the change feed, merges
// and conflict copies, a permanent delete met by an edit, attachment bytes on demand, a device
// that was away, a backend that dies mid-run, and a start-up with the backend down.
#include <gtest/gtest.h>

#include <iostream>
#include <set>

#include "core/ids.h"
#include "sync/client/two_devices.h"
#include "sync/session_restore.h"

namespace qm::sync::testing {
namespace {

using Clock = std::chrono::steady_clock;
const std::string kPassword = "Parole-123-ok";

class TwoDevices : public ::testing::Test {
 protected:
  // One child backend process serves every test of the suite; each test isolates its data with a
  // new account rather than a new process.
  static void SetUpTestSuite() { server = new qm::testing::ChildBackend(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // A test may stop or crash the backend and then end, so the next test restarts it before
    // building its devices.
    if (!server->running()) server->startAgain();
    a = std::make_unique<Phone>(io, *server, "a");
    b = std::make_unique<Phone>(io, *server, "b");
    // Both phones use the same fresh address, A signing up and B signing in, so they are two
    // devices of one account whose data no other test shares.
    const std::string email = newAccountEmail();
    a->signUp(email, kPassword);
    b->signIn(email, kPassword);
  }
  void TearDown() override {
    // Thawed before the phones go, so a backend left frozen by a test is answering again for the
    // next one.
    server->thaw();
    a.reset();
    b.reset();
  }
  void startBoth() {
    a->openAndStart();
    b->openAndStart();
  }
  RecordPtr addFile(Phone& p, const RecordPtr& note, const std::string& bytes) {
    // The declared size is taken from the bytes, so callers pass only the content.
    FileData file{"pielikums.bin", "application/octet-stream", std::int64_t(bytes.size()), bytes};
    auto added = await(io, p.repo->addAttachment(std::string(note->id()), file, p.userId));
    // A failed add is recorded as a non-fatal failure and turns into a null result.
    EXPECT_TRUE(added && added->ok());
    return added && added->ok() ? added->value() : nullptr;
  }
  // Both devices lose the network, the edits happen, and then the network returns: `first`
  // runs first, so its change is on the backend when the other one pushes.
  template <class EditA, class EditB>
  void concurrently(EditA editA, EditB editB, Phone* first = nullptr) {
    if (!first) first = a.get();
    // The second device is whichever one is not first.
    Phone* second = first == a.get() ? b.get() : a.get();
    // Both engines are told they are offline, so neither pushes its edit as soon as it is made and
    // the two edits are concurrent.
    a->engine->setOnline(false);
    b->engine->setOnline(false);
    editA();
    editB();
    first->engine->setOnline(true);
    // The first device finishes a whole sync alone before the second comes back, which fixes the
    // order in which the backend sees the two edits.
    first->sync();
    // Only now does the second engine go online, so its edit meets the first one's change already
    // stored.
    second->engine->setOnline(true);
    ASSERT_TRUE(settle(*a, *b));
  }

  asio::io_context io;
  std::unique_ptr<Phone> a, b;
  static inline qm::testing::ChildBackend* server = nullptr;
};

TEST_F(TwoDevices, ANoteMadeOnOneAppearsOnTheOtherThroughTheChangeFeed) {
  startBoth();
  // Waits until B has joined its change feed; otherwise the event for the new note could be sent
  // before B listens, and the timing below would not measure the feed path.
  ASSERT_TRUE(runUntil(io, [&] { return b->client->joinedFeeds() == 1; }));
  const auto before = Clock::now();
  RecordPtr made = a->repo->createNote({{field::title, "No A"}, {field::content, "<p>sveiki</p>"}});
  const std::string id(made->id());
  ASSERT_TRUE(runUntil(
      io,
      [&] {
        RecordPtr n = b->note(id);
        // Waiting also for Idle keeps the check from passing while B is still in the middle of a
        // sync.
        return n && n->str(field::title) == "No A" && b->state() == SyncStatus::State::Idle;
      },
      std::chrono::seconds(30)));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
  std::cout << "[ e2e ] a new note on A reached B after " << took.count() << " ms\n";
  // The wake-ups: 1500 ms after the edit on A, 300 ms after the feed event on B; the periodic
  // tick would take 60 s.
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(b->note(id)->str(field::content), "<p>sveiki</p>");
}

TEST_F(TwoDevices, ATitleChangedHereAndTagsThereMerge) {
  startBoth();
  // The note is settled on both devices first, so the edits below start from the same row.
  const std::string id(a->repo->createNote({{field::title, "Sākums"}})->id());
  ASSERT_TRUE(settle(*a, *b));
  std::string tag;
  // The edits touch different fields, title on A and tags on B, and the checks below expect them
  // merged with no copy.
  concurrently(
      [&] {
        a->repo->updateNote(id, {{field::title, "Jauns virsraksts"}});
      },
      [&] {
        // The tag is made on B as part of its offline edit, so A learns of the tag only through
        // the sync.
        tag = std::string(b->repo->createTag("darbs")->id());
        b->repo->updateNote(id, {{field::tag_ids, Value::strings({tag})}});
      });
  for (Phone* p : {a.get(), b.get()}) {
    RecordPtr n = p->note(id);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->str(field::title), "Jauns virsraksts");
    EXPECT_EQ(n->stringList(field::tag_ids), std::vector<std::string_view>{tag});
    // A conflict copy would be a second note whose title ends with CONFLICT_SUFFIX; none may exist
    // on either device.
    for (const auto& other : p->repo->all(Kind::Notes))
      EXPECT_FALSE(other->str(field::title).ends_with(CONFLICT_SUFFIX)) << "a merge, no copy";
  }
}

TEST_F(TwoDevices, ContentEditedOnBothSidesLeavesTheConflictCopyOnBoth) {
  startBoth();
  const std::string id(
      a->repo->createNote({{field::title, "Plāns"}, {field::content, "<p>sākums</p>"}})->id());
  ASSERT_TRUE(settle(*a, *b));
  // Both sides change content, the same field; A is first by default, so its text is the one the
  // backend holds when B pushes.
  concurrently(
      [&] {
        a->repo->updateNote(id, {{field::content, "<p>no A</p>"}});
      },
      [&] {
        b->repo->updateNote(id, {{field::content, "<p>no B</p>"}});
      });
  for (Phone* p : {a.get(), b.get()}) {
    SCOPED_TRACE(p == a.get() ? "A" : "B");
    std::vector<RecordPtr> copies;
    for (const auto& n : p->repo->all(Kind::Notes))
      if (!n->deleted() &&
          n->str(field::title) == std::string("Plāns") + std::string(CONFLICT_SUFFIX))
        copies.push_back(n);
    // Exactly one copy on each device: the copy is synced to A as well, and no second copy
    // appears.
    ASSERT_EQ(copies.size(), 1u);
    // The backend kept A's text (pushed first); B's text lives on in the copy.
    EXPECT_EQ(p->note(id)->str(field::content), "<p>no A</p>");
    EXPECT_EQ(copies[0]->str(field::content), "<p>no B</p>");
  }
}

TEST_F(TwoDevices, APermanentDeleteMetByAnEditBringsBackTheNoteAndExactlyItsAttachments) {
  startBoth();
  RecordPtr note = a->repo->createNote({{field::title, "Kopīga"}, {field::content, "<p>a</p>"}});
  RecordPtr other = a->repo->createNote({{field::title, "Cita"}});
  const std::string id(note->id());
  // Four files: two that must come back with the note, one removed before the conflict, and one on
  // another note; the checks below treat each group.
  const std::string kept1(addFile(*a, note, "pirmais")->id());
  const std::string kept2(addFile(*a, note, "otrais")->id());
  const std::string removedBefore(addFile(*a, note, "izņemts agrāk")->id());
  const std::string elsewhere(addFile(*a, other, "citur")->id());
  ASSERT_TRUE(settle(*a, *b));
  // Removed and settled before the delete, so the later revival must not bring it back with the
  // others.
  a->repo->removeAttachment(removedBefore);
  ASSERT_TRUE(settle(*a, *b));

  // The edit reaches the backend first; the delete, based on the older note, meets it there.
  concurrently([&] { a->repo->deleteNotePermanently(id); },
               [&] {
                 b->repo->updateNote(id, {{field::content, "<p>b labo</p>"}});
               },
               b.get());
  for (Phone* p : {a.get(), b.get()}) {
    SCOPED_TRACE(p == a.get() ? "A" : "B");
    RecordPtr n = p->note(id);
    ASSERT_TRUE(n);
    EXPECT_FALSE(n->deleted());
    EXPECT_EQ(n->str(field::content), "<p>b labo</p>");
    std::set<std::string> live;
    for (const auto& f : p->repo->all(Kind::Attachments))
      if (!f->deleted() && f->str(field::note_id) == id) live.insert(std::string(f->id()));
    EXPECT_EQ(live, (std::set<std::string>{kept1, kept2}));
    // The file on the other note is untouched by the delete and the revival.
    EXPECT_FALSE(p->repo->get(Kind::Attachments, elsewhere)->deleted());
    // The bytes are still in storage: the device that deleted them reads them back.
    EXPECT_EQ(p->bytes(kept1), std::optional<Bytes>("pirmais"));
    EXPECT_EQ(p->bytes(kept2), std::optional<Bytes>("otrais"));
  }
}

TEST_F(TwoDevices, AnEditMeetingAPermanentDeleteSurvivesAsAConflictCopy) {
  startBoth();
  const std::string id(
      a->repo->createNote({{field::title, "Dzēšama"}, {field::content, "<p>a</p>"}})->id());
  ASSERT_TRUE(settle(*a, *b));
  // The delete reaches the backend first; the edit meets a deleted row.
  concurrently([&] { a->repo->deleteNotePermanently(id); },
               [&] {
                 b->repo->updateNote(id, {{field::content, "<p>b labo</p>"}});
               });
  for (Phone* p : {a.get(), b.get()}) {
    SCOPED_TRACE(p == a.get() ? "A" : "B");
    // The original row stays deleted on both devices; B's edit survives only in the copy.
    EXPECT_TRUE(p->note(id)->deleted());
    std::vector<RecordPtr> copies;
    for (const auto& n : p->repo->all(Kind::Notes))
      if (!n->deleted() && n->str(field::title) == "Dzēšama" + std::string(CONFLICT_SUFFIX))
        copies.push_back(n);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0]->str(field::content), "<p>b labo</p>");
  }
}

TEST_F(TwoDevices, AttachmentBytesReachTheOtherDeviceOnlyWhenItAsks) {
  startBoth();
  RecordPtr note = a->repo->createNote({{field::title, "Ar bildi"}});
  const std::string id(addFile(*a, note, "attēla baiti")->id());
  ASSERT_TRUE(settle(*a, *b));
  // Path prefix of storage object requests, used to count the downloads B's HTTP client makes.
  const std::string objects = "/storage/v1/object/attachments/";
  ASSERT_TRUE(b->repo->get(Kind::Attachments, id));
  // After the settle B already holds the attachment row, marked uploaded, but not its bytes.
  EXPECT_TRUE(b->repo->get(Kind::Attachments, id)->flag(field::uploaded));
  EXPECT_FALSE(b->localBytes(id).has_value());
  // Syncing the row fetched nothing from storage.
  EXPECT_EQ(b->client->http().requestsSent(objects), 0u);

  // Asking for the bytes downloads them once and keeps them on B.
  EXPECT_EQ(b->bytes(id), std::optional<Bytes>("attēla baiti"));
  EXPECT_EQ(b->client->http().requestsSent(objects), 1u);
  EXPECT_EQ(b->localBytes(id), std::optional<Bytes>("attēla baiti"));
  EXPECT_EQ(b->bytes(id), std::optional<Bytes>("attēla baiti"));
  EXPECT_EQ(b->client->http().requestsSent(objects), 1u) << "the second time from the device";
}

TEST_F(TwoDevices, ADeviceThatWasAwayCatchesUpFromItsCursor) {
  startBoth();
  std::vector<std::string> ids;
  {
    // The notes are made while batch is alive; its scope ends at the brace, before the settle.
    auto batch = a->repo->batch();
    for (int i = 0; i < 520; ++i)
      ids.emplace_back(a->repo->createNote({{field::title, "Piezīme " + std::to_string(i)}})->id());
  }
  ASSERT_TRUE(settle(*a, *b));
  // B's notes cursor after the full sync; the catch-up must move it forward.
  const auto cursorBefore = b->meta("cursor:notes");
  ASSERT_TRUE(cursorBefore.has_value());
  // B goes away; the three changes below, an edit, a trash and a new note, are made and pushed
  // while it is closed.
  b->close();

  a->repo->updateNote(ids[3], {{field::title, "Mainīta prombūtnē"}});
  a->repo->trashNote(ids[4]);
  const std::string added(a->repo->createNote({{field::title, "Jauna prombūtnē"}})->id());
  a->sync();

  // More than a page of notes exists, but only what came after the cursor is read: one page.
  const std::size_t before = b->client->http().requestsSent("/rest/v1/notes");
  b->openAndStart();
  EXPECT_EQ(b->client->http().requestsSent("/rest/v1/notes") - before, 1u);
  EXPECT_EQ(b->note(ids[3])->str(field::title), "Mainīta prombūtnē");
  // Trashing shows up as a set trashed_at, not as a deleted row.
  EXPECT_FALSE(b->note(ids[4])->isNull(field::trashed_at));
  ASSERT_TRUE(b->note(added));
  // The cursor is kept as text, so both values are compared as numbers.
  EXPECT_GT(std::stoll(*b->meta("cursor:notes")), std::stoll(*cursorBefore));
  EXPECT_TRUE(settle(*a, *b));
}

TEST_F(TwoDevices, ABackendKilledMidRunLosesNothingAndTheNextRunCompletes) {
  startBoth();
  RecordPtr first;
  {
    auto batch = a->repo->batch();
    for (int i = 0; i < 200; ++i) {
      RecordPtr n = a->repo->createNote(
          {{field::title, "Ceļā " + std::to_string(i)}, {field::content, "<p>teksts</p>"}});
      if (!first) first = n;
    }
  }
  addFile(*a, first, "baiti ceļā");
  // Number of rows waiting to be pushed before the sync starts.
  const std::size_t waiting = a->dirty();
  bool ended = false;
  // The sync runs in the background so the test can step the loop and crash the backend during it;
  // the completion handler sets ended whether or not an exception came out.
  asio::co_spawn(io, a->engine->sync(), [&](std::exception_ptr) { ended = true; });
  // Dies once part of the push is accepted, with the rest still out.
  ASSERT_TRUE(runUntil(io, [&] { return a->dirty() < waiting; }));
  server->crash();
  ASSERT_TRUE(runUntil(io, [&] { return ended; }));
  EXPECT_EQ(a->state(), SyncStatus::State::Offline);
  EXPECT_GT(a->dirty(), 0u) << "the rest waits on the device";
  std::size_t notes = 0;
  for (const auto& n : a->repo->all(Kind::Notes))
    notes += n->str(field::title).starts_with("Ceļā ");
  // All 200 notes are still on A, whether the backend took them or not.
  EXPECT_EQ(notes, 200u);

  server->startAgain();
  // After the restart one sync ends Idle with nothing left to push.
  a->sync();
  EXPECT_EQ(a->state(), SyncStatus::State::Idle);
  EXPECT_EQ(a->dirty(), 0u);
  ASSERT_TRUE(settle(*a, *b));
  std::string fileId;
  // This account has exactly one attachment, the one added above, so the loop leaves its id.
  for (const auto& f : b->repo->all(Kind::Attachments)) fileId = std::string(f->id());
  // B can download the bytes, so the upload reached storage despite the crash.
  EXPECT_EQ(b->bytes(fileId), std::optional<Bytes>("baiti ceļā"));
  // Both feeds are back on the restarted backend.
  EXPECT_TRUE(
      runUntil(io, [&] { return a->client->joinedFeeds() == 1 && b->client->joinedFeeds() == 1; }));
}

TEST_F(TwoDevices, StartingWithTheBackendDownOpensSignedInWithinTheLimit) {
  // The stored session needs a refresh, so a start-up has to ask the backend.
  nlohmann::json expired = a->client->currentSession()->raw;
  // expires_at is in Unix seconds; ten seconds ago makes the session expired at start-up.
  expired["expires_at"] = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count() -
                          10;
  const std::string user = a->client->currentSession()->user.id;
  // Stopped: requests fail at once, so start-up must finish within a second. Hung: the backend
  // takes requests but never answers, so start-up waits, and the bounds require it to give up
  // between 2.4 s and 3.5 s.
  struct Case {
    const char* what;
    std::function<void()> down, up;
    std::chrono::milliseconds atLeast, atMost;
  } cases[] = {
      {"stopped", [] { server->stop(); }, [] { server->startAgain(); },
       std::chrono::milliseconds(0), std::chrono::milliseconds(1'000)},
      {"hung", [] { server->freeze(); }, [] { server->thaw(); }, std::chrono::milliseconds(2'400),
       std::chrono::milliseconds(3'500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.down();
    // A fresh device per case, so nothing from the previous case carries over.
    Phone later(io, *server, "later");
    // The expired session is planted under the client's own storage key before restartClient, so
    // the start-up begins from it.
    later.storage.set(later.client->storageKey(), expired.dump());
    later.restartClient();
    LoopScheduler scheduler(io);
    const auto before = Clock::now();
    auto restored = await(io, restoreSession(*later.client, scheduler));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before);
    // The backend comes back before the assertions, so a failed one does not leave it down for the
    // next case.
    c.up();
    ASSERT_TRUE(restored && restored->has_value());
    // With no answer from the backend the restore still yields the stored user.
    EXPECT_EQ((*restored)->user.id, user);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    std::cout << "[ e2e ] start-up with the backend " << c.what << ": signed in after "
              << took.count() << " ms\n";
  }
}

}  // namespace
}  // namespace qm::sync::testing
