/*
 * Tests the SQLite-backed LocalStore and the record codec. Each LocalStoreTest opens a new store
 * under the key "local" in its own temporary directory, and runTask drives each asynchronous call
 * to completion on the test's io_context. The store tests cover whole-record replacement, loading
 * in key order, meta values and blobs, writes finishing in the order they were started, and close
 * and delete. They also cover rows whose stored bytes no longer decode. The codec tests check
 * round trips, damaged input and the JSON-form equality of Value.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include "core/local_store.h"
#include "core/record_codec.h"
#include "core/snapshot.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;
using testing::TempDir;

// Sets the id before applying the extra fields, so test rows differ only in what each case passes.
RecordPtr rec(std::string id, Fields extra = {}) {
  RecordBuilder b;
  b.set(field::id, std::move(id));
  b.apply(extra);
  return std::move(b).build();
}

class LocalStoreTest : public ::testing::Test {
 protected:
  // The ASSERT ends the test in SetUp itself when opening fails, and prints the store's message.
  void SetUp() override {
    auto opened = LocalStore::open(io.get_executor(), dir.path(), "local");
    ASSERT_TRUE(opened) << opened.message();
    store = *opened;
  }
  asio::io_context io;
  TempDir dir;
  std::shared_ptr<LocalStore> store;
};

TEST_F(LocalStoreTest, DatabaseIsNamedAfterTheUserKey) {
  EXPECT_EQ(store->path().filename(), "quillmark-local.sqlite");
  // Rejected keys are an empty key, path separators or "..", a space and a non-ASCII letter. A
  // UUID-shaped key is accepted.
  for (std::string_view bad : {"", "../etc", "a/b", "a b", "ā"}) {
    EXPECT_FALSE(LocalStore::open(io.get_executor(), dir.path(), bad)) << bad;
  }
  EXPECT_TRUE(
      LocalStore::open(io.get_executor(), dir.path(), "7f1c6e0a-3b7d-4e0e-9a5e-2f1d3c4b5a69"));
}

// "b" is put before "a" yet loads second, so order comes from the id key. The second put of "b"
// replaces the whole earlier record. An empty batch succeeds and changes nothing.
TEST_F(LocalStoreTest, PutReplacesWholeRecordsAndLoadsInKeyOrder) {
  ASSERT_TRUE(runTask(
      io, store->putMany(Kind::Notes, {rec("b", {{field::title, "B"}, {field::content, "x"}}),
                                       rec("a", {{field::title, "A"}})})));
  ASSERT_TRUE(runTask(io, store->putMany(Kind::Notes, {rec("b", {{field::title, "B2"}})})));
  ASSERT_TRUE(runTask(io, store->putMany(Kind::Notes, {})));
  auto rows = runTask(io, store->loadAll(Kind::Notes));
  ASSERT_TRUE(rows) << rows.message();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]->id(), "a");
  EXPECT_EQ((*rows)[1]->id(), "b");
  EXPECT_EQ((*rows)[1]->str(field::title), "B2");
  EXPECT_FALSE((*rows)[1]->has(field::content));  // no field-level merge
  // Tags are kept apart from Notes, so writes to Notes leave Tags empty.
  EXPECT_TRUE(runTask(io, store->loadAll(Kind::Tags))->empty());

  ASSERT_TRUE(runTask(io, store->removeMany(Kind::Notes, {"a"})));
  EXPECT_EQ(runTask(io, store->loadAll(Kind::Notes))->size(), 1u);
}

TEST_F(LocalStoreTest, MetaAndBlobs) {
  // A missing meta key yields nullopt rather than an empty string. A second setMeta on the same
  // key overwrites the first.
  EXPECT_EQ(runTask(io, store->getMeta("cursor:notes")), std::nullopt);
  ASSERT_TRUE(runTask(io, store->setMeta("cursor:notes", "17")));
  ASSERT_TRUE(runTask(io, store->setMeta("cursor:notes", "18")));
  EXPECT_EQ(runTask(io, store->getMeta("cursor:notes")), std::optional<std::string>("18"));

  // The length 7 is given explicitly so the embedded zero byte stays in the blob, which must come
  // back byte for byte.
  const Bytes bytes("\x00\x01\xff png", 7);
  EXPECT_EQ(runTask(io, store->getBlob("att")), std::nullopt);
  ASSERT_TRUE(runTask(io, store->putBlob("att", bytes)));
  EXPECT_EQ(runTask(io, store->getBlob("att")), std::optional<Bytes>(bytes));
}

// All 50 writes target the same id. Callbacks must fire in start order, and the stored title must
// end as "49", the last write started.
TEST_F(LocalStoreTest, WritesApplyInTheOrderTheyWereStarted) {
  std::vector<int> completed;
  for (int i = 0; i < 50; ++i) {
    store->startPutMany(Kind::Notes, {rec("same", {{field::title, std::to_string(i)}})},
                        [&, i](Status s) {
                          EXPECT_TRUE(s) << s.message();
                          completed.push_back(i);
                        });
  }
  while (completed.size() < 50) ASSERT_NE(io.run_one(), 0u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(completed[i], i);
  auto rows = runTask(io, store->loadAll(Kind::Notes));
  EXPECT_EQ((*rows)[0]->str(field::title), "49");
}

TEST_F(LocalStoreTest, CloseAndDeleteDatabase) {
  ASSERT_TRUE(runTask(io, store->putMany(Kind::Tags, {rec("t")})));
  // After close, further puts report failure while the file stays on disk until deleteDatabase
  // removes it. Reopening under the same key then starts from an empty table.
  runTask(io, store->close());
  EXPECT_FALSE(runTask(io, store->putMany(Kind::Tags, {rec("u")})));
  const auto file = store->path();
  // Drops the test's reference to the store before the file is deleted.
  store.reset();
  ASSERT_TRUE(std::filesystem::exists(file));
  ASSERT_TRUE(LocalStore::deleteDatabase(dir.path(), "local"));
  EXPECT_FALSE(std::filesystem::exists(file));
  auto reopened = LocalStore::open(io.get_executor(), dir.path(), "local");
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(runTask(io, (*reopened)->loadAll(Kind::Tags))->empty());
}

// Covers a null, nested and empty lists, a whole record stored as _base, and a field the schema
// does not name. It also covers 2^53+1, an integer a double cannot hold exactly. Values must match
// by JSON form and keep their field order.
TEST(RecordCodec, RoundTripKeepsEveryValueAndUnknownFields) {
  RecordPtr base = RecordBuilder().set(field::title, "vecs").set(field::server_seq, 3).build();
  RecordPtr r =
      RecordBuilder()
          .set(field::id, "x")
          .set(field::title, "Ļoti ŠĶĒRSLIS ✓")
          .set(field::deleted, false)
          .set(field::is_shortcut, true)
          .set(field::server_seq, std::int64_t{9'007'199'254'740'993})
          .set(field::_rev, -5)
          .set(Name("ratio"), 0.25)
          .set(field::reminder_at, Value())
          .set(field::tag_ids, Value(Value::List{Value("a"), Value("b")}))
          .set(Name("nested_list"), Value(Value::List{Value(1), Value(Value::List{}), Value()}))
          .set(field::_base, Value(base))
          .set(Name("unknown_column"), "kept")
          .build();
  auto decoded = decodeRecord(encodeRecord(*r));
  ASSERT_TRUE(decoded) << decoded.message();
  EXPECT_TRUE(Value(*decoded).sameJson(Value(r)));
  // Field order is kept too.
  ASSERT_EQ((*decoded)->fields().size(), r->fields().size());
  for (std::size_t i = 0; i < r->fields().size(); ++i)
    EXPECT_EQ((*decoded)->fields()[i].name.str(), r->fields()[i].name.str());
  EXPECT_EQ(toJson(**decoded)["unknown_column"], "kept");
  // The JSON path must also keep non-ASCII text unchanged.
  EXPECT_EQ(recordFromJson(toJson(*r))->str(field::title), "Ļoti ŠĶĒRSLIS ✓");
}

// Prefixes of 0 bytes, 1 byte, half and all but one byte are each refused, as is a trailing extra
// byte and a first byte changed to 9.
TEST(RecordCodec, DamagedBytesAreRejected) {
  RecordPtr r =
      RecordBuilder().set(field::id, "abc").set(field::content, std::string(300, 'x')).build();
  const std::string good = encodeRecord(*r);
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, good.size() / 2, good.size() - 1})
    EXPECT_FALSE(decodeRecord(std::string_view(good).substr(0, cut))) << cut;
  EXPECT_FALSE(decodeRecord(good + "x"));
  std::string wrongVersion = good;
  wrongVersion[0] = 9;
  EXPECT_FALSE(decodeRecord(wrongVersion));
}

// 1 and 1.0 count as equal, but 1 differs from true and null differs from "". Lists must match in
// length and in each element.
TEST(ValueEquality, JsonFormRules) {
  struct Case {
    Value a, b;
    bool same;
  } cases[] = {
      {Value(1), Value(1.0), true},
      {Value(1), Value(true), false},
      {Value(), Value(""), false},
      {Value("a"), Value("a"), true},
      {Value(Value::List{Value("a")}), Value(Value::List{Value("a")}), true},
      {Value(Value::List{Value("a")}), Value(Value::List{Value("a"), Value("b")}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a.sameJson(c.b), c.same);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// The bytes written over the "bad" row do not decode. That row is left out of loadAll, but the
// count query still finds 2 rows, so skipping never deletes.
TEST_F(LocalStoreTest, AnUnreadableRowIsSkippedAndKept) {
  ASSERT_TRUE(testing::runTask(
      io, store->putMany(Kind::Notes, {rec("good", {{field::title, "ok"}}), rec("bad")})));
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(store->path().c_str(), &conn), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(conn, "UPDATE notes SET data = x'ff00' WHERE id = 'bad'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  auto rows = testing::runTask(io, store->loadAll(Kind::Notes));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]->id(), "good");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(conn, "SELECT count(*) FROM notes", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 2);
  sqlite3_finalize(st);
  sqlite3_close(conn);
}

// A large table is decoded in slices on several threads: every readable row still arrives once,
// in key order, with its derived task counts, and an unreadable row in any slice is skipped alone.
TEST_F(LocalStoreTest, ALargeTableLoadsWholeAcrossDecodingSlices) {
  // Ids are zero-padded to five digits so text order equals numeric order. Rows are written in
  // reverse so any key order must come from the store. Every seventh note carries one unchecked
  // task.
  constexpr int kRows = 9000;
  auto idOf = [](int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%05d", i);
    return std::string(buf);
  };
  std::vector<RecordPtr> rows;
  for (int i = kRows - 1; i >= 0; --i) {
    std::string content = "<p>" + std::to_string(i) + "</p>";
    if (i % 7 == 0)
      content +=
          "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\">"
          "<p>darīt</p></li></ul>";
    rows.push_back(rec(idOf(i), {{field::title, std::to_string(i)}, {field::content, content}}));
  }
  ASSERT_TRUE(runTask(io, store->putMany(Kind::Notes, rows)));
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(store->path().c_str(), &conn), SQLITE_OK);
  // The damaged rows sit near the start and near the end of the key range.
  ASSERT_EQ(sqlite3_exec(conn, "UPDATE notes SET data = x'ff00' WHERE id IN ('n00010', 'n08500')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(conn);

  auto loaded = runTask(io, store->loadAll(Kind::Notes));
  ASSERT_TRUE(loaded) << loaded.message();
  // 9000 minus the 2 damaged rows gives 8998. k walks the loaded rows while i skips 10 and 8500.
  ASSERT_EQ(loaded->size(), static_cast<std::size_t>(kRows - 2));
  std::size_t k = 0;
  for (int i = 0; i < kRows; ++i) {
    if (i == 10 || i == 8500) continue;
    const Record& r = *(*loaded)[k++];
    ASSERT_EQ(r.id(), idOf(i));
    EXPECT_EQ(r.str(field::title), std::to_string(i));
    EXPECT_EQ(noteTasks(r).open, i % 7 == 0 ? 1 : 0) << r.id();
  }
  // skippedRows reports exactly the two rows that were left out.
  EXPECT_EQ(store->skippedRows(), 2u);
}

}  // namespace
}  // namespace qm
