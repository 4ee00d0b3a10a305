// sync_push as the sync engine relies on it: accepted rows stored under the caller with rising
// server_seq, stale bases reported as conflicts, malformed rows rejected with a code, batches
// limited to 50 rows, and every account confined to its own rows.
#include <gtest/gtest.h>

#include <set>

#include "database.h"

namespace qm::backend::testing {
namespace {

using nlohmann::json;

class SyncPush : public ::testing::Test {
 protected:
  void SetUp() override {
    db = connect();
    alice = createUser(*db);
    bob = createUser(*db);
  }
  json note(const std::string& id, long long base, json fields = json::object()) {
    fields["id"] = id;
    fields["base_seq"] = base;
    return fields;
  }
  // The stored row as the owner reads it.
  json read(const std::string& table, const std::string& uid, const std::string& id) {
    auto r = runAs(*db, uid, "SELECT to_jsonb(t) FROM public." + table + " t WHERE id = $1", {id});
    EXPECT_TRUE(r.ok()) << r.message();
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
  ASSERT_EQ(res["accepted"].size(), 3u) << res.dump();
  EXPECT_TRUE(res["conflicts"].empty());
  EXPECT_TRUE(res["rejected"].empty());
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
  EXPECT_EQ(stored["server_seq"], res["accepted"][0]["server_seq"]);
  EXPECT_EQ(stored["modified_at"].get<std::string>().substr(0, 23), "2024-05-01T10:00:00.123");
  // Columns the row did not carry keep their defaults.
  json bare = read("notes", alice, c);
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

  struct Case {
    const char* what;
    long long base;
  } cases[] = {
      {"stale base", s1}, {"new row for an existing id", 0}, {"base from the future", s2 + 100}};
  for (const auto& k : cases) {
    auto res = push(*db, alice, "notebooks", {note(id, k.base, {{"name", "lost"}})});
    EXPECT_EQ(res["conflicts"], json({id})) << k.what << ": " << res.dump();
    EXPECT_TRUE(res["accepted"].empty()) << k.what;
  }
  json stored = read("notebooks", alice, id);
  EXPECT_EQ(stored["name"], "B");
  EXPECT_EQ(stored["server_seq"], s2);

  // The same id twice in one batch: the second copy is based on a number that is no longer
  // current once the first is stored.
  auto twice =
      push(*db, alice, "notebooks", {note(id, s2, {{"name", "C"}}), note(id, s2, {{"name", "D"}})});
  EXPECT_EQ(twice["accepted"].size(), 1u);
  EXPECT_EQ(twice["conflicts"], json({id}));
  EXPECT_EQ(read("notebooks", alice, id)["name"], "C");
}

TEST_F(SyncPush, RejectsMalformedRowsWithCodesAndKeepsTheRest) {
  std::string good = newId(), badValue = newId(), nullValue = newId(), unknownBase = newId(),
              noBase = newId(), negative = newId(), fraction = newId();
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
  std::vector<json> rows;
  rows.push_back(note(good, 0, {{"title", "ok"}}));
  for (const auto& k : cases) rows.push_back(k.row);
  auto res = push(*db, alice, "notes", rows);
  ASSERT_EQ(res["accepted"].size(), 1u) << res.dump();
  EXPECT_EQ(res["accepted"][0]["id"], good);
  ASSERT_EQ(res["rejected"].size(), std::size(cases)) << res.dump();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(res["rejected"][i]["id"], cases[i].id) << i;
    EXPECT_EQ(res["rejected"][i]["error"], cases[i].code) << i;
  }
  for (const auto& id : {badValue, nullValue, unknownBase})
    EXPECT_TRUE(read("notes", alice, id).is_null()) << id;
}

TEST_F(SyncPush, RefusesMoreThanFiftyRowsAndUnknownTables) {
  json rows = json::array();
  for (int i = 0; i < 51; ++i) rows.push_back(note(newId(), 0));
  auto r = runAs(*db, alice, "SELECT public.sync_push('tags', $1::jsonb)", {rows.dump()});
  EXPECT_FALSE(r.ok());
  auto count = runAs(*db, alice, "SELECT count(*) FROM public.tags");
  EXPECT_EQ(count.get(0, 0), "0");

  rows.erase(rows.end() - 1);
  EXPECT_EQ(push(*db, alice, "tags", rows.get<std::vector<json>>())["accepted"].size(), 50u);

  for (std::string table :
       {"users", "note_shares", "notes; drop table public.notes", "Notes", "app_admins", ""}) {
    auto bad = runAs(*db, alice, "SELECT public.sync_push($1, '[]'::jsonb)", {table});
    EXPECT_FALSE(bad.ok()) << table;
    EXPECT_EQ(bad.sqlstate(), "22023") << table;
  }
  auto notArray = runAs(*db, alice, "SELECT public.sync_push('notes', '{}'::jsonb)");
  EXPECT_EQ(notArray.sqlstate(), "22023");
}

TEST_F(SyncPush, ServerManagedColumnsCannotBeSetByTheClient) {
  std::string id = newId();
  auto res = push(*db, alice, "tags",
                  {note(id, 0,
                        {{"name", "x"},
                         {"user_id", bob},
                         {"server_seq", 999999},
                         {"server_updated_at", "2000-01-01T00:00:00Z"}})});
  ASSERT_EQ(res["accepted"].size(), 1u) << res.dump();
  json stored = read("tags", alice, id);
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
    auto r = runAs(*db, bob, sql);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.get(0, 0), "0") << sql;
  }
  // Pushing Alice's id as Bob changes nothing of hers.
  auto asNew = push(*db, bob, "saved_searches", {note(id, 0, {{"name", "stolen"}})});
  EXPECT_EQ(asNew["rejected"][0]["error"], "id_taken") << asNew.dump();
  auto asUpdate = push(*db, bob, "saved_searches", {note(id, seq, {{"name", "stolen"}})});
  EXPECT_EQ(asUpdate["rejected"][0]["error"], "unknown_base") << asUpdate.dump();
  // Direct writes through the table are confined the same way.
  auto upd = runAs(*db, bob, "UPDATE public.saved_searches SET name = 'x' WHERE id = $1", {id});
  EXPECT_TRUE(upd.ok());
  EXPECT_EQ(upd.affected(), 0);
  auto ins =
      runAs(*db, bob, "INSERT INTO public.saved_searches (id, user_id, name) VALUES ($1, $2, 'x')",
            {newId(), alice});
  EXPECT_EQ(ins.sqlstate(), "42501");
  auto del = runAs(*db, alice, "DELETE FROM public.saved_searches WHERE id = $1", {id});
  EXPECT_EQ(del.sqlstate(), "42501") << "rows are never physically deleted by a client";
  EXPECT_EQ(read("saved_searches", alice, id)["name"], "mine");

  // Without a session nothing is readable or callable.
  EXPECT_EQ(runAs(*db, "", "SELECT count(*) FROM public.notes").sqlstate(), "42501");
  EXPECT_EQ(runAs(*db, "", "SELECT public.sync_push('notes', '[]'::jsonb)").sqlstate(), "42501");
}

}  // namespace
}  // namespace qm::backend::testing
