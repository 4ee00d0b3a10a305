/*
 * Tests the sync engine on a simulated clock: each test builds Devices against a FakeServer,
 * starts runs with sync(), start() or timers fired by loop.advance, and then checks the recorded
 * connection calls, server rows and objects, stored meta values, local dirty flags and reported
 * status. Table-driven tests build a fresh FakeServer and a separately named Device for each case.
 * Watch collects statuses so tests can time when runs start. FakeConnection hooks such as latency,
 * uploadError, failWith, removeFails and onCall shape how each request behaves, and StuckPages
 * overrides paging to feed the engine pages that never advance.
 */
#include "sync/sync_engine.h"

#include <gtest/gtest.h>

#include "content/note_body.h"
#include "core/ids.h"
#include "core/record_codec.h"
#include "core/text_utils.h"
#include "sync/sync_harness.h"
#include "sync/wire_row.h"

namespace qm::sync::testing {
namespace {

using nlohmann::json;
using State = SyncStatus::State;

// Every status the engine reports, and the instants its runs start.
struct Watch {
  // Each status in the order the engine reported it.
  std::vector<SyncStatus> statuses;
  // Simulated clock time of every Syncing report, used as the start time of each run.
  std::vector<TimePoint> runs;
};

// The callback holds the Watch through a shared_ptr, so it stays alive as long as the engine keeps
// the callback; loop is captured by reference and must outlive it.
std::shared_ptr<Watch> watch(TestLoop& loop, SyncEngine& engine) {
  auto w = std::make_shared<Watch>();
  engine.onStatus([w, &loop](const SyncStatus& s) {
    w->statuses.push_back(s);
    if (s.state == State::Syncing) w->runs.push_back(loop.now());
  });
  return w;
}

// Each call makes a new uuid, so seeding N rows gives N distinct notes; no server_seq is set here.
json noteRow(int i) {
  return {{"id", newUuid()},
          {"title", "Piezīme " + std::to_string(i)},
          {"content", "<p>teksts</p>"},
          {"content_text", "teksts"}};
}

// The size is taken from the byte count; on failure the test failure is recorded and nullptr is
// returned.
RecordPtr addFile(TestLoop& loop, Repository& repo, const RecordPtr& note, std::string bytes) {
  FileData file{"bilde.png", "image/png", std::int64_t(bytes.size()), bytes};
  auto added = await(loop, repo.addAttachment(std::string(note->id()), file, kUser));
  EXPECT_TRUE(added) << added.message();
  return added ? *added : nullptr;
}

// Ten requests made while one run is in flight must produce exactly one extra run, not ten, and no
// caller may return before that extra run ends.
TEST_F(EngineTest, RequestsDuringARunCollapseIntoExactlyOneFurtherRun) {
  Device d(io, loop, server);
  // With 100 ms per request, the first run is still in flight after the 10 ms advance.
  d.conn->latency = Millis{100};
  auto w = watch(loop, *d.engine);
  int finished = 0;
  std::vector<std::size_t> runsWhenFinished;
  auto call = [&] {
    // The completion records how many runs had started by the time this caller returned.
    asio::co_spawn(io, d.engine->sync(), [&](std::exception_ptr) {
      ++finished;
      runsWhenFinished.push_back(w->runs.size());
    });
  };
  call();
  loop.advance(Millis{10});  // the first request of the run is out
  ASSERT_EQ(w->runs.size(), 1u);
  for (int i = 0; i < 10; ++i) call();
  ASSERT_TRUE(loop.runUntil([&] { return finished == 11; }));
  // A long advance lets any leftover timer fire; the run count must still be two afterwards.
  loop.advance(Millis{10'000});

  EXPECT_EQ(w->runs.size(), 2u);
  // Notebooks are pulled once per run, so two pulls confirms two runs.
  EXPECT_EQ(d.conn->count("pull", Kind::Notebooks), 2u);
  // Every caller, the first included, returns only when the further run has ended.
  EXPECT_EQ(runsWhenFinished, std::vector<std::size_t>(11, 2));
  EXPECT_EQ(d.engine->getStatus().state, State::Idle);
}

// A wake-up is one timer: the latest request decides when it fires.
TEST_F(EngineTest, LocalEditsAndFeedEventsShareOneWakeUp) {
  enum Event { Edit, Feed };
  struct Case {
    const char* name;
    std::vector<std::pair<Millis, Event>> events;  // at this offset from the start
    Millis firstRun;
  };
  // Worked timings: an edit wakes 1500 ms after it and a feed event 300 ms after it, with the
  // latest request replacing the timer. Feed at 200 gives 200+300=500; edit at 100 gives
  // 100+1500=1600; edits up to 1400 give 2900; feeds at 0 and 250 give 550.
  const std::vector<Case> cases = {
      {"feed event 200 ms after an edit", {{Millis{0}, Edit}, {Millis{200}, Feed}}, Millis{500}},
      {"edit 100 ms after a feed event", {{Millis{0}, Feed}, {Millis{100}, Edit}}, Millis{1600}},
      {"a burst of edits",
       {{Millis{0}, Edit}, {Millis{700}, Edit}, {Millis{1400}, Edit}},
       Millis{2900}},
      {"feed events alone", {{Millis{0}, Feed}, {Millis{250}, Feed}}, Millis{550}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto srv = std::make_shared<FakeServer>(loop, kUser);
    // The case's index in the vector gives each device its own name.
    Device d(io, loop, srv, "d" + std::to_string(&c - cases.data()));
    d.start();
    // The wait starts after start() so that the first run's effects do not fall into the measured
    // window.
    loop.advance(Millis{5'000});  // the echo of the first run's own pushes settles
    auto w = watch(loop, *d.engine);
    const TimePoint t0 = loop.now();
    bool edited = false;
    int feeds = 0;
    for (const auto& [at, event] : c.events) {
      // Advancing by the gap from t0 places each event at its absolute offset; this needs the
      // events listed in increasing time order.
      loop.advance(at - loop.since(t0));
      if (event == Edit) {
        d.repo->createNote({{field::title, "Jauna"}});
        edited = true;
      } else {
        // Seeding a server row stands for a feed event reaching the engine.
        srv->seed(Kind::Tags, {{"id", newUuid()}, {"name", "citur " + std::to_string(++feeds)}});
      }
    }
    loop.advance(Millis{5'000});
    ASSERT_FALSE(w->runs.empty());
    EXPECT_EQ(w->runs[0] - t0, c.firstRun);
    // A run that pushed wakes once more when the feed reports its own rows back.
    std::vector<Millis> expected = {c.firstRun};
    // When an edit was pushed, a second run is expected 300 ms after the first, from the feed
    // echoing those rows.
    if (edited) expected.push_back(c.firstRun + Millis{300});
    std::vector<Millis> got;
    for (TimePoint t : w->runs) got.push_back(std::chrono::duration_cast<Millis>(t - t0));
    EXPECT_EQ(got, expected);
    // Stops this device's engine before the next case advances the shared loop.
    d.engine->stop();
  }
}

TEST_F(EngineTest, OfflineAtStartKeepsTheStoredTimeAndWaitsForTheNetwork) {
  Device d(io, loop, server);
  ASSERT_TRUE(qm::testing::runTask(io, d.store->setMeta("lastSyncAt", "2024-02-29T08:00:00.000Z")));
  // Set offline before start(), so the first run must not go out.
  d.engine->setOnline(false);
  d.start();
  EXPECT_EQ(d.engine->getStatus(), SyncStatus::idle("2024-02-29T08:00:00.000Z"));

  d.repo->createNote({{field::title, "Bezsaistē rakstīta"}});
  loop.advance(Millis{61'000});  // the local-change wake-up and one periodic tick
  // No request at all while offline, and the status keeps showing the stored time.
  EXPECT_EQ(d.conn->calls.size(), 0u);
  EXPECT_EQ(d.engine->getStatus(), SyncStatus::idle("2024-02-29T08:00:00.000Z"));

  d.engine->setOnline(true);
  // Going online alone causes a run: the offline note is pushed and lastSyncAt moves to now.
  loop.settle();
  EXPECT_EQ(d.engine->getStatus(), SyncStatus::idle(nowIso(loop.clock())));
  EXPECT_EQ(d.meta("lastSyncAt"), nowIso(loop.clock()));
  EXPECT_EQ(server->rows(Kind::Notes).size(), 1u);

  const std::string at = nowIso(loop.clock());
  d.engine->setOnline(false);
  // Going offline reports the time of the last successful run.
  EXPECT_EQ(d.engine->getStatus(), SyncStatus::offline(at));

  // Back online, the periodic tick runs every minute.
  d.engine->setOnline(true);
  // The 1 s advance lets the run caused by coming online finish before pulls are counted, so the
  // next 60 s show only the periodic run.
  loop.advance(Millis{1'000});
  const std::size_t pulls = d.conn->count("pull", Kind::Notebooks);
  loop.advance(Millis{60'000});
  EXPECT_EQ(d.conn->count("pull", Kind::Notebooks), pulls + 1);
}

// Pull pages are asked for after a cursor and a page shorter than 500 ends the pull. The server
// starts at sequence 1000, so a full first page ends at 1500. With 1000 rows the pulls are after
// 0, 1500 and 2000, the last one coming back empty.
TEST_F(EngineTest, PullReadsPagesOf500UntilAShortPage) {
  struct Case {
    int rows;
    std::vector<std::int64_t> requests;  // the cursors the notes pull asked from
  };
  const std::vector<Case> cases = {
      {499, {0}}, {500, {0, 1500}}, {501, {0, 1500}}, {1000, {0, 1500, 2000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    auto srv = std::make_shared<FakeServer>(loop, kUser);
    srv->skipSeq(Kind::Notes, 1000);  // sequence numbers are not row counts
    // The odd cases (499 and 501) send server_seq as text, which must still move the cursor.
    srv->seqAsText = c.rows % 2 == 1;
    for (int i = 0; i < c.rows; ++i) srv->seed(Kind::Notes, noteRow(i));
    Device d(io, loop, srv, "p" + std::to_string(c.rows));
    d.sync();

    std::vector<std::int64_t> requests;
    for (const auto& call : d.conn->calls)
      if (call.op == "pull" && call.kind == Kind::Notes) requests.push_back(call.after);
    EXPECT_EQ(requests, c.requests);
    // The stored cursor is the last row's sequence, 1000 plus the row count.
    EXPECT_EQ(d.meta("cursor:notes"), std::to_string(1000 + c.rows));
    EXPECT_FALSE(d.meta("cursor:tags"));  // nothing pulled there, nothing stored
    EXPECT_EQ(d.repo->count(Kind::Notes), std::size_t(c.rows));
    EXPECT_EQ(d.engine->getStatus().state, State::Idle);

    // The next run starts from the stored cursor, in a new engine too.
    d.restart();
    d.sync();
    std::vector<std::int64_t> again;
    for (const auto& call : d.conn->calls)
      if (call.op == "pull" && call.kind == Kind::Notes) again.push_back(call.after);
    EXPECT_EQ(again, std::vector<std::int64_t>{1000 + c.rows});
  }
}

// A backend whose pages never move past the cursor (rows without a sequence number, with one
// that is not a number, or with an old one) must not keep the engine asking for the same page
// for ever: the run ends with an error and the cursor stays where it was.
class StuckPages final : public FakeConnection {
 public:
  using FakeConnection::FakeConnection;
  // Non-note kinds go to the normal fake; note pages are always full, so only the cursor check can
  // end the paging, and after 20 pages an error is returned so a looping engine still ends.
  Task<Result<std::vector<RecordPtr>>> pullPage(Kind kind, std::int64_t afterSeq,
                                                int limit) override {
    if (kind != Kind::Notes) co_return co_await FakeConnection::pullPage(kind, afterSeq, limit);
    if (++pages > 20) co_return Error{"asked for the same page again and again"};
    std::vector<RecordPtr> rows;
    for (int i = 0; i < limit; ++i) {
      json row = noteRow(i);
      // "cursor" puts the page at the cursor itself instead of past it; any other string gives a
      // server_seq that is not a number.
      if (seq) row["server_seq"] = *seq == "cursor" ? json(afterSeq) : json(*seq);
      rows.push_back(recordFromJson(row));
    }
    co_return rows;
  }
  // nullopt leaves the rows without a server_seq.
  std::optional<std::string> seq;
  int pages = 0;
};

// One page is enough for the engine to see that it did not move: the run ends in Error and no
// notes cursor is stored.
TEST_F(EngineTest, APageThatDoesNotMovePastTheCursorEndsTheRun) {
  const std::vector<std::optional<std::string>> cases = {std::nullopt, "x", "cursor"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value_or("none"));
    Device d(io, loop, server, "stuck" + c.value_or("none"));
    auto conn = std::make_shared<StuckPages>(server);
    conn->seq = c;
    // The default engine is stopped before the one using StuckPages takes its place.
    d.engine->stop();
    d.engine = SyncEngine::create(d.repo, conn, kUser);
    d.sync();
    EXPECT_EQ(conn->pages, 1);
    EXPECT_EQ(d.engine->getStatus().state, State::Error);
    EXPECT_FALSE(d.meta("cursor:notes"));
  }
}

TEST_F(EngineTest, AttachmentWaitsForItsBytesButItsNoteDoesNot) {
  struct Case {
    const char* uploadError;
    State state;
    bool notePushed;  // an unreachable storage ends the run before anything is pushed
  };
  // Server-side failures still let the note be pushed and the run end Idle; a fetch failure counts
  // as unreachable, ends the run as Offline and pushes nothing.
  const std::vector<Case> cases = {
      {"Internal Server Error", State::Idle, true},
      {"The object exceeded the maximum allowed size", State::Idle, true},
      {"TypeError: Failed to fetch", State::Offline, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uploadError);
    auto srv = std::make_shared<FakeServer>(loop, kUser);
    Device d(io, loop, srv, "a" + std::to_string(&c - cases.data()));
    RecordPtr note = d.repo->createNote({{field::title, "Ar pielikumu"}});
    RecordPtr file = addFile(loop, *d.repo, note, "PNG-baiti");
    const std::string id(file->id());
    d.conn->uploadError = c.uploadError;
    for (int run = 0; run < 3; ++run) d.sync();

    EXPECT_EQ(d.conn->count("upload"), 3u);  // tried in every run
    EXPECT_EQ(d.engine->getStatus().state, c.state);
    EXPECT_EQ(srv->row(Kind::Notes, std::string(note->id())).has_value(), c.notePushed);
    // While its bytes are not in storage, the attachment row is never pushed and stays dirty and
    // not uploaded locally.
    EXPECT_FALSE(srv->row(Kind::Attachments, id));
    EXPECT_EQ(d.conn->count("push", Kind::Attachments), 0u);
    EXPECT_TRUE(srv->objects.empty());
    RecordPtr local = d.repo->get(Kind::Attachments, id);
    EXPECT_FALSE(local->flag(field::uploaded));
    EXPECT_TRUE(local->flag(field::_dirty));

    d.conn->uploadError.reset();
    // With the error cleared, one run uploads the bytes to user/id and pushes the row as uploaded,
    // leaving nothing dirty.
    d.sync();
    auto row = srv->row(Kind::Attachments, id);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["uploaded"], true);
    EXPECT_EQ((*row)["storage_path"], kUser + "/" + id);
    EXPECT_EQ(srv->objects[kUser + "/" + id], "PNG-baiti");
    EXPECT_TRUE(d.dirty(Kind::Attachments).empty());
    EXPECT_TRUE(d.dirty(Kind::Notes).empty());
  }
}

// With 1000 ms per request, four uploads start at the same instant and the other two start 1000 ms
// later, once the first four have answered; all six end up stored and pushed.
TEST_F(EngineTest, UploadsGoOutSeveralAtATimeAndAllArePushed) {
  Device d(io, loop, server);
  RecordPtr note = d.repo->createNote({{field::title, "Daudz pielikumu"}});
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i)
    ids.emplace_back(addFile(loop, *d.repo, note, "baiti " + std::to_string(i))->id());
  d.conn->latency = Millis{1'000};
  std::vector<TimePoint> arrivals;
  // Records the simulated time at which each upload reached the connection.
  d.conn->onCall = [&](const FakeConnection::Call& call) {
    if (call.op == "upload") arrivals.push_back(loop.now());
  };
  d.sync();
  // Four leave together; the rest follow when those have answered.
  ASSERT_EQ(arrivals.size(), 6u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(arrivals[i], arrivals[0]) << i;
  EXPECT_EQ(arrivals[4], arrivals[0] + Millis{1'000});
  EXPECT_EQ(arrivals[5], arrivals[4]);
  for (const std::string& id : ids) {
    EXPECT_EQ(server->objects.count(kUser + "/" + id), 1u) << id;
    auto row = server->row(Kind::Attachments, id);
    ASSERT_TRUE(row) << id;
    EXPECT_EQ((*row)["uploaded"], true);
  }
  EXPECT_TRUE(d.dirty(Kind::Attachments).empty());
  d.restart();
  EXPECT_TRUE(d.dirty(Kind::Attachments).empty());  // recorded in the local database too
}

TEST_F(EngineTest, DeletedAttachmentsArePushedAndTheirObjectsRemovedBestEffort) {
  struct Case {
    const char* name;
    bool uploadFirst;
    bool removeFails;
  };
  // Every combination of whether the bytes were uploaded and whether the storage delete fails.
  const std::vector<Case> cases = {{"never uploaded", false, false},
                                   {"never uploaded, storage delete fails", false, true},
                                   {"uploaded", true, false},
                                   {"uploaded, storage delete fails", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto srv = std::make_shared<FakeServer>(loop, kUser);
    Device d(io, loop, srv, "r" + std::to_string(&c - cases.data()));
    RecordPtr note = d.repo->createNote({{field::title, "Ar pielikumu"}});
    RecordPtr file = addFile(loop, *d.repo, note, "baiti");
    const std::string id(file->id()), path = kUser + "/" + id;
    // A failing upload leaves the attachment never uploaded before it is removed.
    if (!c.uploadFirst) d.conn->uploadError = "Internal Server Error";
    d.sync();
    ASSERT_EQ(srv->objects.count(path), c.uploadFirst ? 1u : 0u);

    d.repo->removeAttachment(id);
    d.conn->removeFails = c.removeFails;
    d.sync();
    auto row = srv->row(Kind::Attachments, id);
    ASSERT_TRUE(row);
    EXPECT_EQ((*row)["deleted"], true);
    EXPECT_EQ((*row)["uploaded"], c.uploadFirst);
    // Storage is asked to delete once in every case, uploaded or not.
    EXPECT_EQ(d.conn->count("remove"), 1u);
    EXPECT_EQ(d.conn->calls.back().op, "pull");  // the run went on after the storage delete
    // The object is left behind only when it was uploaded and its delete failed; the run still
    // ends Idle with the tombstone pushed.
    EXPECT_EQ(srv->objects.count(path), c.uploadFirst && c.removeFails ? 1u : 0u);
    EXPECT_TRUE(d.dirty(Kind::Attachments).empty());
    EXPECT_EQ(d.engine->getStatus().state, State::Idle);
  }
}

// A permanent delete from a device that has not seen an edit made elsewhere loses to that edit:
// the note survives with the edit on both devices, together with its attachment and that
// attachment's bytes.
TEST_F(EngineTest, APermanentDeleteMetByAnEditElsewhereKeepsTheBytesOfItsAttachments) {
  Device a(io, loop, server, "a");
  Device b(io, loop, server, "b");
  RecordPtr note = a.repo->createNote({{field::title, "Kopīga"}, {field::content, "<p>a</p>"}});
  const std::string noteId(note->id());
  const std::string keep(addFile(loop, *a.repo, note, "paliek")->id());
  const std::string removedBefore(addFile(loop, *a.repo, note, "izņemts agrāk")->id());
  a.sync();
  loop.advance(Millis{1'000});
  a.repo->removeAttachment(removedBefore);  // removed on its own: its object goes
  a.sync();
  b.sync();
  b.repo->updateNote(noteId, {{field::content, "<p>b labo</p>"}});
  b.sync();

  loop.advance(Millis{1'000});
  // Device a last pulled before b's edit, so this delete is based on an older version.
  a.repo->deleteNotePermanently(noteId);
  a.sync();
  b.sync();
  for (Device* d : {&a, &b}) {
    RecordPtr n = d->repo->get(Kind::Notes, noteId);
    EXPECT_FALSE(n->deleted());
    EXPECT_EQ(n->str(field::content), "<p>b labo</p>");
    EXPECT_FALSE(d->repo->get(Kind::Attachments, keep)->deleted());
    EXPECT_TRUE(d->repo->get(Kind::Attachments, removedBefore)->deleted());
  }
  EXPECT_EQ(server->objects.count(kUser + "/" + keep), 1u);
  EXPECT_EQ(server->objects.count(kUser + "/" + removedBefore), 0u);
  // Device b can still read the kept attachment's bytes.
  EXPECT_EQ(await(loop, b.repo->getAttachmentData(keep)), std::optional<Bytes>("paliek"));
}

TEST_F(EngineTest, AnEditDuringItsPushStaysDirtyAndGoesOutAgain) {
  for (bool editDuringPush : {false, true}) {
    SCOPED_TRACE(editDuringPush);
    auto srv = std::make_shared<FakeServer>(loop, kUser);
    Device d(io, loop, srv, editDuringPush ? "e1" : "e0");
    // An empty first run before the note exists.
    d.sync();
    RecordPtr note = d.repo->createNote({{field::title, "v1"}});
    const std::string id(note->id());
    std::vector<RecordPtr> localAtPush;
    d.conn->onCall = [&](const FakeConnection::Call& call) {
      if (call.op != "push" || call.kind != Kind::Notes) return;
      localAtPush.push_back(d.repo->get(Kind::Notes, id));
      // The edit happens only on the first push, so the second push does not trigger another one.
      if (editDuringPush && localAtPush.size() == 1) d.repo->updateNote(id, {{field::title, "v2"}});
    };
    d.sync();

    std::vector<const FakeConnection::Call*> pushes;
    for (const auto& call : d.conn->calls)
      if (call.op == "push" && call.kind == Kind::Notes) pushes.push_back(&call);
    ASSERT_EQ(pushes.size(), editDuringPush ? 2u : 1u);
    EXPECT_EQ(pushes[0]->rows[0]->str(field::title), "v1");
    // A note that was never pushed goes out with base_seq 0.
    EXPECT_EQ(pushes[0]->rows[0]->integer(Name("base_seq"), -1), 0);
    if (editDuringPush) {
      // Acknowledged at the first push's number, still dirty, and pushed on top of it.
      const RecordPtr& between = localAtPush[1];
      EXPECT_TRUE(between->flag(field::_dirty));
      EXPECT_EQ(between->integer(field::_base_seq), 1);
      EXPECT_EQ(pushes[1]->rows[0]->str(field::title), "v2");
      EXPECT_EQ(pushes[1]->rows[0]->integer(Name("base_seq"), -1), 1);
    }
    EXPECT_EQ((*srv->row(Kind::Notes, id))["title"], editDuringPush ? "v2" : "v1");
    EXPECT_FALSE(d.repo->get(Kind::Notes, id)->flag(field::_dirty));
    EXPECT_EQ(d.repo->count(Kind::Notes), 1u);  // no conflict copy
  }
}

// Fetch-failure wordings count as offline with no time; anything else is an error carrying the
// message. After each failure, a clean run must push the pending note and report Idle at now.
TEST_F(EngineTest, UnreachableMessagesMeanOfflineAndOthersAnError) {
  struct Case {
    const char* message;
    bool offline;
  };
  const std::vector<Case> cases = {
      {"Failed to fetch", true},
      {"TypeError: NetworkError when attempting to fetch resource.", true},
      {"Load failed", true},
      {"network unreachable", true},
      {"JWT expired", false},
      {"new row violates row-level security policy for table \"notes\"", false},
  };
  Device d(io, loop, server);
  // A first run so each case starts from a synced device.
  d.sync();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    d.repo->createNote({{field::title, c.message}});
    // Every request of the next run fails with this message.
    d.conn->failWith = c.message;
    d.sync();
    EXPECT_EQ(d.engine->getStatus(),
              c.offline ? SyncStatus::offline(std::nullopt) : SyncStatus::error(c.message));
    d.conn->failWith.reset();
    d.sync();
    EXPECT_EQ(d.engine->getStatus(), SyncStatus::idle(nowIso(loop.clock())));
    EXPECT_TRUE(d.dirty(Kind::Notes).empty());
  }
}

TEST_F(EngineTest, PushedRowsCarryTheDeviceAndTheirBase) {
  Device d(io, loop, server);
  RecordPtr note = d.repo->createNote({{field::title, "Pirmā"}});
  const std::string id(note->id());
  d.sync();
  // The sequence the server gave the note on its first push, which the next push must carry as its
  // base.
  const std::int64_t firstSeq = (*server->row(Kind::Notes, id))["server_seq"].get<std::int64_t>();
  const std::string device = d.engine->deviceId();
  // 36 characters is the text length of a hyphenated UUID.
  ASSERT_EQ(device.size(), 36u);
  EXPECT_EQ(d.meta("deviceId"), device);
  d.repo->updateNote(note->id(), {{field::title, "Otrā"}});
  d.restart();  // the device keeps its id across starts
  d.sync();
  EXPECT_EQ(d.engine->deviceId(), device);

  std::vector<RecordPtr> sent;
  for (const auto& call : d.conn->calls)
    if (call.op == "push" && call.kind == Kind::Notes) sent = call.rows;
  ASSERT_EQ(sent.size(), 1u);
  const Record& row = *sent[0];
  // Local bookkeeping fields and the server's own sequence must not be sent.
  for (Name n : {field::server_seq, field::_dirty, field::_rev, field::_base, field::_base_seq})
    EXPECT_FALSE(row.has(n)) << n.str();
  EXPECT_EQ(row.str(field::writer), device);
  EXPECT_EQ(row.integer(Name("base_seq"), -1), firstSeq);
  EXPECT_EQ((*server->row(Kind::Notes, id))["writer"], device);
  EXPECT_EQ((*server->row(Kind::Notes, id))["title"], "Otrā");
}

// Both devices edit different fields of the same 150 notes; b's push conflicts, so b re-reads
// those rows in slices of 100 and 50 and merges field by field.
TEST_F(EngineTest, ConflictsAreReReadInSlicesOf100AndMerged) {
  Device a(io, loop, server, "a");
  Device b(io, loop, server, "b");
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i)
    ids.emplace_back(a.repo->createNote({{field::title, "Sākums " + std::to_string(i)}})->id());
  a.sync();
  b.sync();
  ASSERT_EQ(b.repo->count(Kind::Notes), 150u);
  for (const auto& id : ids) a.repo->updateNote(id, {{field::title, "A virsraksts"}});
  // Device b changes only the tags, device a only the title, so a merge keeps both.
  for (const auto& id : ids) b.repo->updateNote(id, {{field::tag_ids, Value::strings({"t-b"})}});
  a.sync();
  b.sync();

  std::vector<std::size_t> reads;
  for (const auto& call : b.conn->calls)
    if (call.op == "read") {
      EXPECT_EQ(call.kind, Kind::Notes);
      reads.push_back(call.ids.size());
    }
  EXPECT_EQ(reads, (std::vector<std::size_t>{100, 50}));
  // Device a syncs again to pull the merged rows.
  a.sync();
  for (const auto& id : ids) {
    auto row = *server->row(Kind::Notes, id);
    EXPECT_EQ(row["title"], "A virsraksts");
    EXPECT_EQ(row["tag_ids"], json::array({"t-b"}));
    for (Device* d : {&a, &b}) {
      RecordPtr r = d->repo->get(Kind::Notes, id);
      EXPECT_EQ(r->str(field::title), "A virsraksts");
      EXPECT_EQ(r->stringList(field::tag_ids), std::vector<std::string_view>{"t-b"});
      EXPECT_FALSE(r->flag(field::_dirty));
    }
  }
  EXPECT_EQ(a.repo->count(Kind::Notes), 150u);  // field merges make no copies
}

// Two devices each make a default notebook; the test expects b to push twice in one run, its own
// rows and then the repair, leaving one live default on the server and nothing dirty.
TEST_F(EngineTest, RepairsArePushedInTheSameRun) {
  Device a(io, loop, server, "a");
  a.repo->defaultNotebook();
  a.sync();
  loop.advance(Millis{1'000});
  Device b(io, loop, server, "b");
  b.repo->defaultNotebook();  // its own, made later
  b.sync();
  EXPECT_EQ(b.conn->count("push", Kind::Notebooks), 2u);
  int defaults = 0;
  for (const auto& [id, row] : server->rows(Kind::Notebooks))
    defaults += row["is_default"] == true && row["deleted"] == false;
  EXPECT_EQ(defaults, 1);
  EXPECT_TRUE(b.dirty(Kind::Notebooks).empty());
}

TEST_F(EngineTest, BytesAreDownloadedOnlyWhenAsked) {
  Device a(io, loop, server, "a");
  Device b(io, loop, server, "b");
  RecordPtr note = a.repo->createNote({{field::title, "Ar bildi"}});
  const std::string id(addFile(loop, *a.repo, note, "attēla baiti")->id());
  // Uploaded in a's first run.
  RecordPtr second = addFile(loop, *a.repo, note, "vēl nav augšā");
  a.sync();
  a.conn->uploadError = "Internal Server Error";
  // Its upload fails, so the server row is not marked uploaded.
  RecordPtr late = addFile(loop, *a.repo, note, "netiks augšā");
  a.sync();
  b.sync();
  ASSERT_TRUE(b.repo->get(Kind::Attachments, id));
  // Pulling the attachment rows downloads no bytes.
  EXPECT_EQ(b.conn->count("download"), 0u);

  EXPECT_EQ(await(loop, b.repo->getAttachmentData(id)), std::optional<Bytes>("attēla baiti"));
  EXPECT_EQ(await(loop, b.repo->getAttachmentData(id)), std::optional<Bytes>("attēla baiti"));
  EXPECT_EQ(b.conn->count("download"), 1u);  // the second time from the local database

  // Not uploaded: nothing to ask for.
  EXPECT_FALSE(await(loop, b.engine->downloadBlob(late)));
  b.conn->failWith = "Object not found";
  // The record is taken from device a; the failing download is made, bringing the count to two.
  EXPECT_FALSE(await(loop, b.engine->downloadBlob(a.repo->get(Kind::Attachments, second->id()))));
  b.conn->failWith.reset();
  EXPECT_EQ(b.conn->count("download"), 2u);

  b.engine->stop();
  // Stopping the engine clears the repository's fetcher, so bytes never downloaded can no longer
  // be read.
  EXPECT_FALSE(b.repo->remoteBlobFetcher);
  EXPECT_FALSE(await(loop, b.repo->getAttachmentData(std::string(second->id()))));
}

TEST_F(EngineTest, PulledStoragePathsThatLeaveTheirFolderAreNeverUsed) {
  // Rows come from whoever holds the account's token; a path is only ever used as an object
  // name inside the bucket.
  struct Case {
    std::string path;
    bool usable;
  };
  // Only the user's folder plus one plain name is usable; parent or dot segments, absolute paths,
  // empty or trailing segments, backslashes and control characters are all refused.
  const std::vector<Case> cases = {
      {kUser + "/" + newUuid(), true},
      {kUser + "/../../rest/v1/notes", false},
      {"../" + kUser + "/x", false},
      {kUser + "/./x", false},
      {kUser + "/x/..", false},
      {"..", false},
      {".", false},
      {"/etc/passwd", false},
      {kUser + "//x", false},
      {kUser + "/x/", false},
      {kUser + "\\..\\x", false},
      {kUser + "/x\nHost: evil", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto srv = std::make_shared<FakeServer>(loop, kUser);
    const std::string noteId = newUuid(), fileId = newUuid();
    srv->seed(Kind::Notes, {{"id", noteId}, {"title", "Ar pielikumu"}, {"content", "<p>x</p>"}});
    srv->seed(Kind::Attachments, {{"id", fileId},
                                  {"note_id", noteId},
                                  {"file_name", "x.bin"},
                                  {"mime", "application/octet-stream"},
                                  {"size", 5},
                                  {"storage_path", c.path},
                                  {"uploaded", true}});
    srv->objects[c.path] = "baiti";  // what a request with that path would get
    Device d(io, loop, srv, "p" + std::to_string(&c - cases.data()));
    d.sync();
    ASSERT_TRUE(d.repo->get(Kind::Attachments, fileId));

    auto bytes = await(loop, d.repo->getAttachmentData(fileId));
    EXPECT_EQ(bytes.has_value(), c.usable);
    // A refused path makes no download request at all.
    EXPECT_EQ(d.conn->count("download"), c.usable ? 1u : 0u);

    // Removing it here pushes the tombstone; storage is asked to delete only a usable path.
    d.repo->removeAttachment(fileId);
    d.sync();
    EXPECT_EQ((*srv->row(Kind::Attachments, fileId))["deleted"], true);
    // The tombstone is still pushed and the run ends Idle even though storage is not asked to
    // delete the refused path.
    EXPECT_EQ(d.conn->count("remove"), c.usable ? 1u : 0u);
    EXPECT_EQ(d.engine->getStatus().state, State::Idle);
  }
}

TEST_F(EngineTest, PulledBodiesAreStoredInCanonicalForm) {
  const std::string raw = "<div>Sveiki<script>alert(1)</script> <b>pasaule</b></div>";
  // The test needs the canonical form to differ from the raw body, so it asserts that first.
  const std::string canonical = content::canonicalBody(raw);
  ASSERT_NE(canonical, raw);
  json row = noteRow(1);
  row["content"] = raw;
  row["content_text"] = "Sveiki alert(1) pasaule";
  server->seed(Kind::Notes, row);
  Device d(io, loop, server);
  d.sync();
  RecordPtr note = d.repo->get(Kind::Notes, row["id"].get<std::string>());
  ASSERT_TRUE(note);
  EXPECT_EQ(note->str(field::content), canonical);
  // The plain text is recomputed from the canonical body rather than taken from the server's
  // content_text.
  EXPECT_EQ(note->str(field::content_text), htmlToText(canonical));
  // Storing the canonical form does not mark the note for pushing.
  EXPECT_FALSE(note->flag(field::_dirty));
  d.restart();
  EXPECT_EQ(d.repo->get(Kind::Notes, row["id"].get<std::string>())->str(field::content), canonical);
}

TEST_F(EngineTest, StopEndsEveryWakeUp) {
  Device d(io, loop, server);
  d.start();
  // start() joins the feed on the server; stop() must leave it.
  EXPECT_EQ(server->joined(), 1u);
  loop.advance(Millis{5'000});
  auto w = watch(loop, *d.engine);
  d.repo->createNote({{field::title, "pirms"}});
  // A wake-up already scheduled before stop() must not fire after it.
  d.engine->schedule(Millis{100});
  d.engine->stop();
  EXPECT_EQ(server->joined(), 0u);
  d.repo->createNote({{field::title, "pēc"}});
  server->seed(Kind::Tags, {{"id", newUuid()}, {"name", "x"}});
  d.engine->setOnline(true);
  // 180 s covers the edit wake-up, the feed wake-up and several periodic ticks, yet no run may
  // start and no note may be pushed.
  loop.advance(Millis{180'000});
  EXPECT_TRUE(w->runs.empty());
  EXPECT_EQ(d.conn->count("push", Kind::Notes), 0u);
}

}  // namespace
}  // namespace qm::sync::testing
