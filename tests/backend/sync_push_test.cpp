// sync_push as the sync engine relies on it: accepted rows stored under the caller with rising
// server_seq, stale bases reported as conflicts, malformed rows rejected with a code, batches
// limited to 50 rows, and every account confined to its own rows.
#include <gtest/gtest.h>

#include <set>

#include "database.h"

namespace qm::backend::testing {
namespace {

using nlohmann::json;

// Fixture: each test gets its own connection and two newly created accounts, so that rows pushed
// by one account can be checked from the other.
class SyncPush : public ::testing::Test {
 protected:
  void SetUp() override {
    db = connect();
    alice = createUser(*db);
    bob = createUser(*db);
  }
  // Builds one pushed row from the given fields plus id and base_seq, which overwrite any keys of
  // the same name already in fields. The tests send base 0 for a row the caller calls new, and a
  // stored server_seq for an update.
  json note(const std::string& id, long long base, json fields = json::object()) {
    fields["id"] = id;
    fields["base_seq"] = base;
    return fields;
  }
  // The stored row as the owner reads it.
  json read(const std::string& table, const std::string& uid, const std::string& id) {
    // Runs as the given account, so that account's confinement applies; to_jsonb yields every
    // column under its stored name, server-managed ones included.
    auto r = runAs(*db, uid, "SELECT to_jsonb(t) FROM public." + table + " t WHERE id = $1", {id});
    EXPECT_TRUE(r.ok()) << r.message();
    // Gives JSON null when the query fails or finds no row (another account's row, or one never
    // stored), which tests use to show nothing was written; the EXPECT above flags only a failed
    // query, not an absent row.
    return r.ok() && r.rows() == 1 ? json::parse(r.get(0, 0)) : json();
  }
  std::unique_ptr<PgConnection> db;
  std::string alice, bob;
};

TEST_F(SyncPush, StoresNewRowsWithRisingSeqAndDefaultsForMissingColumns) {
  std::string a = newId(), b = newId(), c = newId();
  auto res = push(*db, alice, "notes",
                  {note(a, 0,
                        {{"title", "Pirmā"},
                         {"content", "<p>x</p>"},
                         {"tag_ids", {"t1", "t2"}},
                         {"modified_at", "2024-05-01T10:00:00.123Z"},
                         {"writer", "device-1"},
                         {"is_template", true}}),
                   note(b, 0, {{"title", "Otrā"}}), note(c, 0)});
  // accepted holds one entry per stored row, each carrying its id and assigned server_seq;
  // conflicts and rejected must both stay empty here.
  ASSERT_EQ(res["accepted"].size(), 3u) << res.dump();
  EXPECT_TRUE(res["conflicts"].empty());
  EXPECT_TRUE(res["rejected"].empty());
  // Starting at 0 makes the first seq positive, and each later entry must exceed the one before
  // it, so seqs rise in the order the rows were sent.
  long long prev = 0;
  for (const auto& acc : res["accepted"]) {
    EXPECT_GT(acc["server_seq"].get<long long>(), prev);
    prev = acc["server_seq"].get<long long>();
  }
  json stored = read("notes", alice, a);
  EXPECT_EQ(stored["title"], "Pirmā");
  EXPECT_EQ(stored["tag_ids"], json({"t1", "t2"}));
  EXPECT_EQ(stored["writer"], "device-1");
  EXPECT_EQ(stored["user_id"], alice);
  EXPECT_EQ(stored["is_template"], true);
  // Entry 0 belongs to a because a was sent first.
  EXPECT_EQ(stored["server_seq"], res["accepted"][0]["server_seq"]);
  // Only the first 23 characters are compared, so the check holds whatever zone suffix or extra
  // fraction digits the stored text carries, while the milliseconds must still survive.
  EXPECT_EQ(stored["modified_at"].get<std::string>().substr(0, 23), "2024-05-01T10:00:00.123");
  // Columns the row did not carry keep their defaults.
  json bare = read("notes", alice, c);
  // Row c carried only id and base_seq.
  EXPECT_EQ(bare["is_template"], false);
  EXPECT_EQ(bare["deleted"], false);
  EXPECT_EQ(bare["tag_ids"], json::array());
}

TEST_F(SyncPush, UpdatesOnCurrentBaseAndReportsStaleBasesAsConflicts) {
  std::string id = newId();
  auto first = push(*db, alice, "notebooks", {note(id, 0, {{"name", "A"}, {"stack", "S"}})});
  long long s1 = first["accepted"][0]["server_seq"];

  // Current base: stored; a column the row leaves out keeps its stored value.
  auto second = push(*db, alice, "notebooks", {note(id, s1, {{"name", "B"}})});
  ASSERT_EQ(second["accepted"].size(), 1u) << second.dump();
  long long s2 = second["accepted"][0]["server_seq"];
  EXPECT_GT(s2, s1);
  EXPECT_EQ(read("notebooks", alice, id)["stack"], "S");

  // Three bases that differ from the stored s2: an older seq, 0 as if the row were new, and one
  // above any seq assigned so far; each must come back as a conflict and store nothing.
  struct Case {
    const char* what;
    long long base;
  } cases[] = {
      {"stale base", s1}, {"new row for an existing id", 0}, {"base from the future", s2 + 100}};
  for (const auto& k : cases) {
    auto res = push(*db, alice, "notebooks", {note(id, k.base, {{"name", "lost"}})});
    // conflicts is a plain array of ids, unlike rejected, whose entries carry an error code.
    EXPECT_EQ(res["conflicts"], json({id})) << k.what << ": " << res.dump();
    EXPECT_TRUE(res["accepted"].empty()) << k.what;
  }
  // None of the conflicting pushes touched the row: name and seq are still those of the second
  // push.
  json stored = read("notebooks", alice, id);
  EXPECT_EQ(stored["name"], "B");
  EXPECT_EQ(stored["server_seq"], s2);

  // The same id twice in one batch: the second copy is based on a number that is no longer
  // current once the first is stored.
  auto twice =
      push(*db, alice, "notebooks", {note(id, s2, {{"name", "C"}}), note(id, s2, {{"name", "D"}})});
  // The first copy, based on s2, is stored and gets a new seq, so the second, still based on s2,
  // is a conflict; name C shows the first copy won.
  EXPECT_EQ(twice["accepted"].size(), 1u);
  EXPECT_EQ(twice["conflicts"], json({id}));
  EXPECT_EQ(read("notebooks", alice, id)["name"], "C");
}

TEST_F(SyncPush, RejectsMalformedRowsWithCodesAndKeepsTheRest) {
  std::string good = newId(), badValue = newId(), nullValue = newId(), unknownBase = newId(),
              noBase = newId(), negative = newId(), fraction = newId();
  // Each case gives a row, the id expected in its rejected entry (null when the row has no usable
  // id), and the error code. An uppercase UUID is refused as invalid_id just as a non-UUID is, and
  // a missing, negative or fractional base_seq gives invalid_base_seq.
  struct Case {
    json row;
    json id;
    const char* code;
  } cases[] = {
      {json(5), nullptr, "invalid_row"},
      {json({{"id", "NOT-A-UUID"}, {"base_seq", 0}}), "NOT-A-UUID", "invalid_id"},
      {json({{"id", "AAAAAAAA-0000-4000-8000-000000000001"}, {"base_seq", 0}}),
       "AAAAAAAA-0000-4000-8000-000000000001", "invalid_id"},
      {json({{"base_seq", 0}}), nullptr, "invalid_id"},
      {json({{"id", noBase}}), noBase, "invalid_base_seq"},
      {json({{"id", negative}, {"base_seq", -1}}), negative, "invalid_base_seq"},
      {json({{"id", fraction}, {"base_seq", 1.5}}), fraction, "invalid_base_seq"},
      {json({{"id", badValue}, {"base_seq", 0}, {"is_shortcut", "maybe"}}), badValue,
       "invalid_value"},
      {json({{"id", nullValue}, {"base_seq", 0}, {"title", nullptr}}), nullValue, "invalid_value"},
      {json({{"id", unknownBase}, {"base_seq", 7}}), unknownBase, "unknown_base"},
  };
  // The good row goes first and the cases follow in order, so rejected[i] must answer cases[i] and
  // rejected keeps the order sent.
  std::vector<json> rows;
  rows.push_back(note(good, 0, {{"title", "ok"}}));
  for (const auto& k : cases) rows.push_back(k.row);
  auto res = push(*db, alice, "notes", rows);
  ASSERT_EQ(res["accepted"].size(), 1u) << res.dump();
  EXPECT_EQ(res["accepted"][0]["id"], good);
  // Every malformed row lands in rejected; none is counted as a conflict.
  ASSERT_EQ(res["rejected"].size(), std::size(cases)) << res.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(res["rejected"][i]["id"], cases[i].id) << i;
    EXPECT_EQ(res["rejected"][i]["error"], cases[i].code) << i;
  }
  // Rows with a well-formed id but a bad value or an unknown base must leave nothing stored.
  for (const auto& id : {badValue, nullValue, unknownBase})
    EXPECT_TRUE(read("notes", alice, id).is_null()) << id;
}

TEST_F(SyncPush, RefusesMoreThanFiftyRowsAndUnknownTables) {
  json rows = json::array();
  // 51 rows, one more than a batch may hold.
  for (int i = 0; i < 51; ++i) rows.push_back(note(newId(), 0));
  // Called directly rather than through push so the failure comes back as an error result.
  auto r = runAs(*db, alice, "SELECT public.sync_push('tags', $1::jsonb)", {rows.dump()});
  EXPECT_FALSE(r.ok());
  // The whole call fails: none of the 51 rows is stored, not even the first 50.
  auto count = runAs(*db, alice, "SELECT count(*) FROM public.tags");
  EXPECT_EQ(count.get(0, 0), "0");

  // Dropping the last row leaves exactly 50, which are all accepted, so the limit is inclusive.
  rows.erase(rows.end() - 1);
  EXPECT_EQ(push(*db, alice, "tags", rows.get<std::vector<json>>())["accepted"].size(), 50u);

  // Refused names: tables outside the pushable set, a name carrying SQL, a differently cased name
  // and an empty one. The batch is empty so only the name decides, and each gives SQLSTATE 22023
  // (invalid_parameter_value).
  for (std::string table :
       {"users", "note_shares", "notes; drop table public.notes", "Notes", "app_admins", ""}) {
    // The table name is passed as a bound parameter.
    auto bad = runAs(*db, alice, "SELECT public.sync_push($1, '[]'::jsonb)", {table});
    EXPECT_FALSE(bad.ok()) << table;
    EXPECT_EQ(bad.sqlstate(), "22023") << table;
  }
  // A JSON object instead of an array is refused with the same code.
  auto notArray = runAs(*db, alice, "SELECT public.sync_push('notes', '{}'::jsonb)");
  EXPECT_EQ(notArray.sqlstate(), "22023");
}

TEST_F(SyncPush, ServerManagedColumnsCannotBeSetByTheClient) {
  std::string id = newId();
  // The row tries to set the owner to bob, its own seq and its server timestamp.
  auto res = push(*db, alice, "tags",
                  {note(id, 0,
                        {{"name", "x"},
                         {"user_id", bob},
                         {"server_seq", 999999},
                         {"server_updated_at", "2000-01-01T00:00:00Z"}})});
  ASSERT_EQ(res["accepted"].size(), 1u) << res.dump();
  json stored = read("tags", alice, id);
  // All three are ignored: the owner is the caller, the seq is the one reported in the answer, and
  // the timestamp is not the year sent.
  EXPECT_EQ(stored["user_id"], alice);
  EXPECT_EQ(stored["server_seq"], res["accepted"][0]["server_seq"]);
  EXPECT_NE(stored["server_updated_at"].get<std::string>().substr(0, 4), "2000");
}

TEST_F(SyncPush, AccountsNeverSeeOrChangeEachOthersRows) {
  std::string id = newId();
  long long seq =
      push(*db, alice, "saved_searches",
           {note(id, 0, {{"name", "mine"}, {"query", "tag:x"}})})["accepted"][0]["server_seq"];

  // Bob sees nothing of Alice's, whatever he asks for.
  for (const auto& sql : {"SELECT count(*) FROM public.saved_searches",
                          "SELECT count(*) FROM public.saved_searches WHERE server_seq > 0"}) {
    // The second query filters on server_seq, so rows stay hidden whatever the WHERE clause asks
    // for.
    auto r = runAs(*db, bob, sql);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.get(0, 0), "0") << sql;
  }
  // Pushing Alice's id as Bob changes nothing of hers.
  auto asNew = push(*db, bob, "saved_searches", {note(id, 0, {{"name", "stolen"}})});
  // A new-row push (base 0) of an id another account owns is rejected as id_taken, not reported as
  // a conflict.
  EXPECT_EQ(asNew["rejected"][0]["error"], "id_taken") << asNew.dump();
  auto asUpdate = push(*db, bob, "saved_searches", {note(id, seq, {{"name", "stolen"}})});
  // With Alice's real seq as base, Bob gets unknown_base, the same code an id with no stored row
  // gets.
  EXPECT_EQ(asUpdate["rejected"][0]["error"], "unknown_base") << asUpdate.dump();
  // Direct writes through the table are confined the same way.
  auto upd = runAs(*db, bob, "UPDATE public.saved_searches SET name = 'x' WHERE id = $1", {id});
  // The UPDATE succeeds but touches 0 rows: the other account's row is invisible rather than an
  // error.
  EXPECT_TRUE(upd.ok());
  EXPECT_EQ(upd.affected(), 0);
  auto ins =
      runAs(*db, bob, "INSERT INTO public.saved_searches (id, user_id, name) VALUES ($1, $2, 'x')",
            {newId(), alice});
  // An INSERT naming another account as user_id fails with 42501 (insufficient_privilege).
  EXPECT_EQ(ins.sqlstate(), "42501");
  auto del = runAs(*db, alice, "DELETE FROM public.saved_searches WHERE id = $1", {id});
  // Even the owner's DELETE fails with 42501; removal goes through the deleted flag, as the
  // mixed-slice test pushes it.
  EXPECT_EQ(del.sqlstate(), "42501") << "rows are never physically deleted by a client";
  EXPECT_EQ(read("saved_searches", alice, id)["name"], "mine");

  // Without a session nothing is readable or callable.
  EXPECT_EQ(runAs(*db, "", "SELECT count(*) FROM public.notes").sqlstate(), "42501");
  EXPECT_EQ(runAs(*db, "", "SELECT public.sync_push('notes', '[]'::jsonb)").sqlstate(), "42501");
}

// A slice as a device sends it after a while offline: new rows, updates on the current base,
// stale bases, rows that name no stored row, malformed rows and another account's row, in one
// call. Each gets its own answer, in the order sent; what is stored rises in that order.
TEST_F(SyncPush, AMixedSliceIsAnsweredRowByRowInTheOrderSent) {
  // The seq of the single accepted row of a one-row push.
  auto seqOf = [](const json& answer) {
    return answer["accepted"][0]["server_seq"].get<long long>();
  };
  std::string u1 = newId(), u2 = newId(), u3 = newId(), n1 = newId(), n2 = newId(),
              unknown = newId(), foreign = newId();
  // Setup: u1 stored at s1; u2 stored and then updated, so s2old is stale and s2 current; u3 at
  // s3; foreign owned by bob at sf.
  long long s1 =
      seqOf(push(*db, alice, "notebooks", {note(u1, 0, {{"name", "u1"}, {"stack", "S1"}})}));
  long long s2old = seqOf(push(*db, alice, "notebooks", {note(u2, 0, {{"name", "u2"}})}));
  long long s2 =
      seqOf(push(*db, alice, "notebooks", {note(u2, s2old, {{"name", "u2 elsewhere"}})}));
  long long s3 = seqOf(push(*db, alice, "notebooks", {note(u3, 0, {{"name", "u3"}})}));
  long long sf = seqOf(push(*db, bob, "notebooks", {note(foreign, 0, {{"name", "Boba"}})}));

  auto res = push(
      *db, alice, "notebooks",
      {note(n1, 0, {{"name", "n1"}}), note(u1, s1, {{"name", "u1 labots"}}),
       note(u2, s2old, {{"name", "lost"}}), note(unknown, 5, {{"name", "lost"}}), json("not a row"),
       json({{"id", "nope"}, {"base_seq", 0}}), note(foreign, sf, {{"name", "stolen"}}),
       note(n2, 0, {{"name", "n2"}, {"is_default", true}, {"writer", "d2"}}),
       note(u3, s3, {{"deleted", true}})});
  ASSERT_TRUE(res.is_object());
  std::vector<std::string> acceptedIds;
  // Every accepted seq must exceed s3, and each must exceed the one before it in the order sent.
  long long prev = s3;
  for (const auto& a : res["accepted"]) {
    acceptedIds.push_back(a["id"]);
    EXPECT_GT(a["server_seq"].get<long long>(), prev) << res.dump();
    prev = a["server_seq"].get<long long>();
    // Each accepted row is stored with exactly the seq the answer reports.
    EXPECT_EQ(read("notebooks", alice, a["id"])["server_seq"], a["server_seq"]);
  }
  // Accepted ids follow send order with refused and conflicting rows skipped: n1, the u1 update,
  // n2, then the u3 delete.
  EXPECT_EQ(acceptedIds, (std::vector<std::string>{n1, u1, n2, u3})) << res.dump();
  EXPECT_EQ(res["conflicts"], json({u2}));
  // Rejected entries also keep send order; Bob's row pushed by Alice with Bob's real seq gets
  // unknown_base, just as the unknown id with base 5 does, and the non-object row has a null id.
  EXPECT_EQ(res["rejected"], json::parse(R"([{"id":")" + unknown + R"(","error":"unknown_base"},
      {"id":null,"error":"invalid_row"},{"id":"nope","error":"invalid_id"},
      {"id":")" + foreign + R"(","error":"unknown_base"}])"));

  // Updates keep what they leave out; new rows take the defaults.
  json stored = read("notebooks", alice, u1);
  EXPECT_EQ(stored["name"], "u1 labots");
  EXPECT_EQ(stored["stack"], "S1");
  // The delete-flag update keeps the name it left out.
  EXPECT_EQ(read("notebooks", alice, u3)["deleted"], true);
  EXPECT_EQ(read("notebooks", alice, u3)["name"], "u3");
  // The new row n1 takes the defaults: is_default false, stack and writer null, owner the caller.
  json fresh = read("notebooks", alice, n1);
  EXPECT_EQ(fresh["is_default"], false);
  EXPECT_TRUE(fresh["stack"].is_null());
  EXPECT_TRUE(fresh["writer"].is_null());
  EXPECT_EQ(fresh["user_id"], alice);
  EXPECT_EQ(read("notebooks", alice, n2)["is_default"], true);
  // The conflicting u2 copy left the row as the earlier update stored it.
  EXPECT_EQ(read("notebooks", alice, u2)["name"], "u2 elsewhere");
  EXPECT_EQ(read("notebooks", alice, u2)["server_seq"], s2);
  EXPECT_TRUE(read("notebooks", alice, unknown).is_null());
  // Read as Bob, his row keeps its name and seq.
  EXPECT_EQ(read("notebooks", bob, foreign)["name"], "Boba");
  EXPECT_EQ(read("notebooks", bob, foreign)["server_seq"], sf);
}

// Rows that cannot be stored as sent do not take the rest of their slice with them, wherever
// they stand in it; another account's id is never overwritten, as a new row or an update.
TEST_F(SyncPush, RowsThatCannotBeStoredAreRefusedAloneWhereverTheyStand) {
  std::string foreign = newId();
  long long sf =
      push(*db, bob, "tags", {note(foreign, 0, {{"name", "Boba"}})})["accepted"][0]["server_seq"];
  struct Case {
    const char* what;
    json bad;
    const char* code;
  };
  // Kinds of bad row: another account's id sent as new, a non-timestamp created_at, a null name,
  // and an object for parent_id together with a string for the deleted flag.
  const std::vector<Case> cases = {
      {"another account's id as new", note(foreign, 0, {{"name", "stolen"}}), "id_taken"},
      {"a value of the wrong type", note(newId(), 0, {{"name", "x"}, {"created_at", "vakar"}}),
       "invalid_value"},
      {"null where a value is required", note(newId(), 0, {{"name", nullptr}}), "invalid_value"},
      {"an object for text, a word for a flag",
       note(newId(), 0, {{"parent_id", {{"a", 1}}}, {"deleted", "jā"}}), "invalid_value"},
  };
  for (const auto& k : cases) {
    // The bad row is placed first, second, and last (position 3 in the resulting four-row list).
    for (std::size_t at : {0u, 1u, 3u}) {
      SCOPED_TRACE(std::string(k.what) + " at " + std::to_string(at));
      // A fresh update target each round, so su is the current base for that round's slice.
      std::string upd = newId();
      long long su =
          push(*db, alice, "tags", {note(upd, 0, {{"name", "vecs"}})})["accepted"][0]["server_seq"];
      std::vector<json> rows = {note(newId(), 0, {{"name", "a"}}),
                                note(upd, su, {{"name", "jauns"}}),
                                note(newId(), 0, {{"name", "b"}})};
      // Inserting at position at shifts the later good rows down; for at=3 the bad row goes after
      // all three.
      rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), k.bad);
      auto res = push(*db, alice, "tags", rows);
      // The three good rows are accepted wherever the bad one stands.
      ASSERT_EQ(res["accepted"].size(), 3u) << res.dump();
      long long prev = su;
      std::size_t next = 0;
      // Walks the rows, skipping the bad one, while next counts accepted entries; for at=1, rows
      // 0, 2 and 3 map to accepted 0, 1 and 2.
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i == at) continue;
        EXPECT_EQ(res["accepted"][next]["id"], rows[i]["id"]);
        EXPECT_GT(res["accepted"][next]["server_seq"].get<long long>(), prev);
        prev = res["accepted"][next++]["server_seq"].get<long long>();
      }
      // Exactly one rejected entry, with the bad row's id and its code.
      EXPECT_EQ(res["rejected"], json::array({{{"id", k.bad["id"]}, {"error", k.code}}}));
      EXPECT_TRUE(res["conflicts"].empty());
      // The update in the same slice is stored despite the bad row.
      EXPECT_EQ(read("tags", alice, upd)["name"], "jauns");
    }
  }
  // After all twelve rounds, Bob's row still has its name, seq and owner.
  json theirs = read("tags", bob, foreign);
  EXPECT_EQ(theirs["name"], "Boba");
  EXPECT_EQ(theirs["server_seq"], sf);
  EXPECT_EQ(theirs["user_id"], bob);
}

// One id twice in a slice: the first copy is taken as if alone; the second is based on a
// number that is no longer current.
TEST_F(SyncPush, AnIdTwiceInOneSliceTakesTheFirstAndReportsTheSecond) {
  std::string fresh = newId(), other = newId();
  // fresh appears twice with base 0: the first copy creates it, so the second's base no longer
  // matches and it becomes a conflict.
  auto res = push(*db, alice, "notes",
                  {note(fresh, 0, {{"title", "pirmais"}}), note(other, 0, {{"title", "cits"}}),
                   note(fresh, 0, {{"title", "otrais"}})});
  ASSERT_EQ(res["accepted"].size(), 2u) << res.dump();
  EXPECT_EQ(res["accepted"][0]["id"], fresh);
  EXPECT_EQ(res["accepted"][1]["id"], other);
  EXPECT_EQ(res["conflicts"], json({fresh}));
  EXPECT_EQ(read("notes", alice, fresh)["title"], "pirmais");
  EXPECT_EQ(read("notes", alice, other)["title"], "cits");
}

// The slice names its table; rows shaped for another table only fill the columns it has, and
// nothing reaches any other table.
TEST_F(SyncPush, ASliceOfMixedShapesStaysInTheTableItNames) {
  std::string asNote = newId(), asNotebook = newId(), asTag = newId();
  // All three rows go to tags though two are shaped for notes and notebooks.
  auto res = push(*db, alice, "tags",
                  {note(asNote, 0, {{"title", "t"}, {"content", "<p>c</p>"}, {"tag_ids", {"x"}}}),
                   note(asNotebook, 0, {{"name", "Piezīmju grāmata"}, {"is_default", true}}),
                   note(asTag, 0, {{"name", "birka"}, {"parent_id", asNotebook}})});
  ASSERT_EQ(res["accepted"].size(), 3u) << res.dump();
  // The note-shaped row carried no name and gets an empty one; title, content and tag_ids are not
  // stored in tags.
  EXPECT_EQ(read("tags", alice, asNote)["name"], "");
  EXPECT_EQ(read("tags", alice, asNotebook)["name"], "Piezīmju grāmata");
  // parent_id holds the id of the notebook-shaped row, itself stored in tags.
  EXPECT_EQ(read("tags", alice, asTag)["parent_id"], asNotebook);
  // No other table gained a row for the caller.
  for (const char* table : {"notes", "notebooks", "attachments", "saved_searches"}) {
    auto r = runAs(*db, alice, std::string("SELECT count(*) FROM public.") + table);
    EXPECT_EQ(r.get(0, 0), "0") << table;
  }
}

TEST_F(SyncPush, AnOversizedSliceIsRefusedWhole) {
  json rows = json::array();
  // 10,000 rows, far above the 50-row limit.
  for (int i = 0; i < 10'000; ++i) rows.push_back(note(newId(), 0, {{"name", "x"}}));
  auto r = runAs(*db, alice, "SELECT public.sync_push('tags', $1::jsonb)", {rows.dump()});
  // Unlike the 51-row case, which only checks that the call fails, this size must fail with 54000
  // (program_limit_exceeded).
  EXPECT_EQ(r.sqlstate(), "54000") << r.message();
  // Nothing from the slice is stored.
  EXPECT_EQ(runAs(*db, alice, "SELECT count(*) FROM public.tags").get(0, 0), "0");
}

}  // namespace
}  // namespace qm::backend::testing
