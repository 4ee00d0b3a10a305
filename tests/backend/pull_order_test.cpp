// A device pulls "server_seq > cursor order by server_seq" and moves its cursor to the last row
// it got. That is only safe if no change of the same account can become visible after one with
// a higher number: these tests hold one writer's transaction open and check that a second
// writer of the same account waits for it, and run concurrent writers against a pulling reader.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "database.h"

namespace qm::backend::testing {
namespace {

using nlohmann::json;

// Polls until the backend with the given pid waits for a lock; false after the deadline.
bool waitsForLock(PgConnection& admin, int pid) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto r = admin.exec(
        "SELECT count(*) FROM pg_stat_activity WHERE pid = $1 AND wait_event_type = 'Lock'",
        {std::to_string(pid)});
    if (r.ok() && r.get(0, 0) == "1") return true;
    std::this_thread::yield();
  }
  return false;
}

// Rows of `uid` above the cursor, as a device's pull reads them.
std::vector<std::pair<std::string, long long>> pull(PgConnection& db, const std::string& uid,
                                                    const std::string& table, long long cursor) {
  auto r = runAs(db, uid,
                 "SELECT id::text, server_seq FROM public." + table +
                     " WHERE server_seq > $1 ORDER BY server_seq LIMIT 500",
                 {std::to_string(cursor)});
  EXPECT_TRUE(r.ok()) << r.message();
  std::vector<std::pair<std::string, long long>> out;
  for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.get(i, 0), std::stoll(r.get(i, 1)));
  return out;
}

TEST(PullOrder, SecondWriterOfTheSameAccountWaitsForTheFirstToCommit) {
  auto admin = connect();
  auto first = connect();
  auto second = connect();
  auto reader = connect();
  std::string alice = createUser(*admin), bob = createUser(*admin);

  struct Case {
    const char* what;
    std::string sql;
  } cases[] = {
      {"sync_push",
       "SELECT public.sync_push('notes', jsonb_build_array(jsonb_build_object("
       "'id', $1::text, 'base_seq', 0)))"},
      {"direct insert", "INSERT INTO public.notes (id) VALUES ($1::uuid)"},
  };
  long long cursor = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    std::string x = newId(), y = newId();
    beginAs(*first, alice);
    auto r = first->exec("SELECT public.sync_push('notes', $1::jsonb)",
                         {json::array({{{"id", x}, {"base_seq", 0}}}).dump()});
    ASSERT_TRUE(r.ok()) << r.message();

    // Another account is not held up by Alice's open change.
    auto other = push(*admin, bob, "notes", {json{{"id", newId()}, {"base_seq", 0}}});
    EXPECT_EQ(other["accepted"].size(), 1u);

    // Alice's second writer starts while the first is still open...
    beginAs(*second, alice);
    std::string param = y;
    const char* values[] = {param.c_str()};
    ASSERT_EQ(
        PQsendQueryParams(second->raw(), k.sql.c_str(), 1, nullptr, values, nullptr, nullptr, 0),
        1);
    // ...and must wait: had it drawn a number and committed first, a reader could move its
    // cursor past the first writer's lower number before that one became visible.
    ASSERT_TRUE(waitsForLock(*admin, PQbackendPID(second->raw())));
    EXPECT_TRUE(pull(*reader, alice, "notes", cursor).empty());

    commit(*first);
    auto seen = pull(*reader, alice, "notes", cursor);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, x);
    cursor = seen.back().second;

    PgResult done(PQgetResult(second->raw()));
    while (PGresult* extra = PQgetResult(second->raw())) PQclear(extra);
    ASSERT_TRUE(done.ok()) << done.message();
    commit(*second);
    seen = pull(*reader, alice, "notes", cursor);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, y);
    EXPECT_GT(seen[0].second, cursor);
    cursor = seen.back().second;
  }
}

TEST(PullOrder, ConcurrentWritersNeverLetAPullingCursorSkipAChange) {
  auto admin = connect();
  std::string alice = createUser(*admin);
  constexpr int kWriters = 4, kRounds = 25;
  std::atomic<int> running{kWriters};
  std::atomic<bool> failed{false};

  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      auto db = PgConnection::open(conninfo());
      if (!db) {
        failed = true;
        --running;
        return;
      }
      std::map<std::string, long long> mine;  // id -> last accepted seq
      for (int round = 0; round < kRounds; ++round) {
        std::vector<json> rows;
        rows.push_back({{"id", newId()}, {"base_seq", 0}, {"title", "w" + std::to_string(w)}});
        for (auto& [id, seq] : mine) {
          if (rows.size() >= 3) break;
          rows.push_back({{"id", id}, {"base_seq", seq}, {"title", std::to_string(round)}});
        }
        auto r = (*db)->exec("SELECT set_config('request.jwt.claims', $1, false)",
                             {json{{"sub", alice}, {"role", "authenticated"}}.dump()});
        auto res = (*db)->exec("SELECT public.sync_push('notes', $1::jsonb)", {json(rows).dump()});
        if (!r.ok() || !res.ok()) {
          failed = true;
          break;
        }
        for (const auto& acc : json::parse(res.get(0, 0))["accepted"])
          mine[acc["id"]] = acc["server_seq"].get<long long>();
      }
      --running;
    });
  }

  // The reader pulls while the writers run, then once more after they are done.
  auto reader = connect();
  std::map<std::string, long long> local;
  long long cursor = 0;
  auto pullAll = [&] {
    for (;;) {
      auto page = pull(*reader, alice, "notes", cursor);
      for (auto& [id, seq] : page) {
        ASSERT_GT(seq, cursor);
        local[id] = seq;
        cursor = seq;
      }
      if (page.size() < 500) break;
    }
  };
  while (running > 0) pullAll();
  for (auto& t : writers) t.join();
  pullAll();
  ASSERT_FALSE(failed);

  auto all = runAs(*reader, alice, "SELECT id::text, server_seq FROM public.notes");
  ASSERT_TRUE(all.ok());
  std::map<std::string, long long> server;
  for (int i = 0; i < all.rows(); ++i) server[all.get(i, 0)] = std::stoll(all.get(i, 1));
  EXPECT_EQ(server.size(), static_cast<size_t>(kWriters * kRounds));
  EXPECT_EQ(local, server) << "the pulling device missed or kept a stale version of a change";
}

}  // namespace
}  // namespace qm::backend::testing
