// The functions around the synced tables: public note links, administration, account removal,
// the storage folder policies, and the local change notifications.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <thread>

#include "database.h"
#include "migrations.h"

namespace qm::backend::testing {
namespace {

using nlohmann::json;

// Each test gets its own connection and two freshly created accounts. Counts taken for alice and
// bob therefore cover only rows made here, even when other tests write to the same cluster.
class Functions : public ::testing::Test {
 protected:
  void SetUp() override {
    db = connect();
    alice = createUser(*db);
    bob = createUser(*db);
  }
  // Writes a first version of a note through push with base_seq 0, after adding a new id to the
  // given fields. It expects exactly one accepted row and returns the id.
  std::string liveNote(const std::string& uid, json fields) {
    std::string id = newId();
    fields["id"] = id;
    fields["base_seq"] = 0;
    auto res = push(*db, uid, "notes", {fields});
    EXPECT_EQ(res["accepted"].size(), 1u) << res.dump();
    return id;
  }
  // 36 lower-case hexadecimal characters, as the application makes them.
  std::string token() {
    // Appends the dash-free characters of new ids until there are at least 36, then keeps the
    // first 36.
    std::string hex;
    while (hex.size() < 36)
      for (char ch : newId())
        if (ch != '-') hex += ch;
    return hex.substr(0, 36);
  }
  std::unique_ptr<PgConnection> db;
  std::string alice, bob;
};

TEST_F(Functions, SharedNoteIsReadableWithoutSessionUntilRevoked) {
  std::string note = liveNote(alice, {{"title", "Publiska"},
                                      {"content", "<p>Sveiki</p>"},
                                      {"modified_at", "2024-05-01T10:00:00.000Z"}});
  // A fixed token, so the same value can be used to look the share up later.
  std::string tok = "0123456789abcdef0123456789abcdef0123";
  auto ins = runAs(*db, alice, "INSERT INTO public.note_shares (token, note_id) VALUES ($1, $2)",
                   {tok, note});
  ASSERT_TRUE(ins.ok()) << ins.message();

  // An empty uid runs the query as a caller with no account. The public lookup is a function, so
  // the caller needs no session.
  auto shared = runAs(*db, "", "SELECT to_jsonb(s) FROM public.get_shared_note($1) s", {tok});
  ASSERT_TRUE(shared.ok()) << shared.message();
  ASSERT_EQ(shared.rows(), 1);
  json got = json::parse(shared.get(0, 0));
  EXPECT_EQ(got["title"], "Publiska");
  EXPECT_EQ(got["content"], "<p>Sveiki</p>");
  EXPECT_TRUE(got.contains("modified_at"));
  // Only the title, content and modified_at keys come back; no owner id and no other columns.
  EXPECT_EQ(got.size(), 3u) << "only what the public view shows";

  // An unknown token and an empty one both return zero rows rather than an error.
  for (std::string unknown :
       {std::string("ffffffffffffffffffffffffffffffffffff"), std::string("")}) {
    auto none = runAs(*db, "", "SELECT count(*) FROM public.get_shared_note($1)", {unknown});
    EXPECT_EQ(none.get(0, 0), "0");
  }
  // Anonymous callers cannot list shares; another account cannot see or remove them.
  EXPECT_EQ(runAs(*db, "", "SELECT count(*) FROM public.note_shares").sqlstate(), "42501");
  // Row security hides Alice's share from Bob instead of raising an error, so his count is 0 and
  // his DELETE affects no rows.
  EXPECT_EQ(runAs(*db, bob, "SELECT count(*) FROM public.note_shares").get(0, 0), "0");
  EXPECT_EQ(runAs(*db, bob, "DELETE FROM public.note_shares WHERE note_id = $1", {note}).affected(),
            0);

  // One share per note; only the note's owner may share it.
  auto again = runAs(*db, alice, "INSERT INTO public.note_shares (token, note_id) VALUES ($1, $2)",
                     {token(), note});
  // 23505 is a unique violation: a second share of the same note is refused.
  EXPECT_EQ(again.sqlstate(), "23505");
  auto foreign = runAs(*db, bob, "INSERT INTO public.note_shares (token, note_id) VALUES ($1, $2)",
                       {token(), note});
  // 42501 is insufficient privilege: Bob cannot share Alice's note.
  EXPECT_EQ(foreign.sqlstate(), "42501");
  auto badToken =
      runAs(*db, alice, "INSERT INTO public.note_shares (token, note_id) VALUES ($1, $2)",
            {"not-hex", liveNote(alice, {})});
  // 23514 is a check violation: the token must have the hexadecimal format. It is tried on a fresh
  // note so that the one-share rule does not fire first.
  EXPECT_EQ(badToken.sqlstate(), "23514");

  // A note moved to the trash is no longer shown.
  auto stored = runAs(*db, alice, "SELECT server_seq FROM public.notes WHERE id = $1", {note});
  // Trashing goes through push with base_seq set to the note's current server_seq, so the change
  // is accepted as an update to the latest version.
  auto trash = push(*db, alice, "notes",
                    {json{{"id", note},
                          {"base_seq", std::stoll(stored.get(0, 0))},
                          {"trashed_at", "2024-06-01T00:00:00.000Z"}}});
  ASSERT_EQ(trash["accepted"].size(), 1u);
  EXPECT_EQ(runAs(*db, "", "SELECT count(*) FROM public.get_shared_note($1)", {tok}).get(0, 0),
            "0");

  // Revoking is a plain DELETE by the owner and removes exactly the one share.
  auto revoke = runAs(*db, alice, "DELETE FROM public.note_shares WHERE note_id = $1", {note});
  EXPECT_EQ(revoke.affected(), 1);
}

TEST_F(Functions, AdministrationIsRefusedToOthersAndNeverBlocksAdministrators) {
  // A distinct email so the admin account does not clash with the fixture's accounts.
  std::string admin = createUser(*db, "admin-" + newId() + "@example.test");
  // Admin membership is written directly on the test connection, outside any account's rights.
  ASSERT_TRUE(db->exec("INSERT INTO public.app_admins (user_id) VALUES ($1)", {admin}).ok());
  liveNote(alice, {{"title", "a"}});
  // Two attachments of 1500 and 500 bytes, which admin_users reports below as 2 attachments and
  // 2000 bytes.
  push(*db, alice, "attachments",
       {json{{"id", newId()}, {"base_seq", 0}, {"size", 1500}},
        json{{"id", newId()}, {"base_seq", 0}, {"size", 500}}});
  // One session with a known user agent and address. These come back as sessions 1, last_ip and
  // last_user_agent.
  ASSERT_TRUE(db->exec("INSERT INTO auth.sessions (id, user_id, user_agent, ip) VALUES "
                       "(gen_random_uuid(), $1, 'curl/8', '10.1.2.3')",
                       {alice})
                  .ok());
  // One email identity, which becomes the providers list ["email"].
  ASSERT_TRUE(
      db->exec("INSERT INTO auth.identities (provider_id, user_id, identity_data, provider) "
               "VALUES ($1, $2, '{}', 'email')",
               {alice, alice})
          .ok());

  EXPECT_EQ(runAs(*db, alice, "SELECT public.is_app_admin()").get(0, 0), "f");
  EXPECT_EQ(runAs(*db, admin, "SELECT public.is_app_admin()").get(0, 0), "t");
  EXPECT_EQ(runAs(*db, "", "SELECT public.is_app_admin()").sqlstate(), "42501");

  // Both admin functions refuse a signed-in non-admin and an anonymous caller alike.
  for (const auto& sql : {"SELECT * FROM public.admin_users()",
                          "SELECT public.admin_set_blocked(gen_random_uuid(), true)"}) {
    EXPECT_EQ(runAs(*db, alice, sql).sqlstate(), "42501") << sql;
    EXPECT_EQ(runAs(*db, "", sql).sqlstate(), "42501") << sql;
  }
  // Nobody reads the administrator list through the API.
  EXPECT_EQ(runAs(*db, admin, "SELECT count(*) FROM public.app_admins").sqlstate(), "42501");

  auto rows =
      runAs(*db, admin, "SELECT to_jsonb(u) FROM public.admin_users() u WHERE u.id = $1", {alice});
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows.rows(), 1);
  json row = json::parse(rows.get(0, 0));
  EXPECT_EQ(row["notes"], 1);
  EXPECT_EQ(row["attachments"], 2);
  EXPECT_EQ(row["attachment_bytes"], 2000);
  EXPECT_EQ(row["sessions"], 1);
  EXPECT_EQ(row["last_ip"], "10.1.2.3");
  EXPECT_EQ(row["last_user_agent"], "curl/8");
  EXPECT_EQ(row["providers"], json({"email"}));
  EXPECT_EQ(row["blocked"], false);
  EXPECT_EQ(row["is_admin"], false);
  EXPECT_EQ(row["email_confirmed"], false);
  EXPECT_FALSE(row["last_activity"].is_null());
  for (const char* key : {"id", "email", "created_at", "last_sign_in_at", "last_seen_at"})
    EXPECT_TRUE(row.contains(key)) << key;

  // An administrator cannot block an account, here the caller's own. The call fails with a message
  // that mentions admins.
  auto refused = runAs(*db, admin, "SELECT public.admin_set_blocked($1, true)", {admin});
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("admins"), std::string::npos) << refused.message();

  // Blocking sets banned_until in the future and deletes the account's sessions, which the query
  // below checks.
  ASSERT_TRUE(runAs(*db, admin, "SELECT public.admin_set_blocked($1, true)", {alice}).ok());
  auto after = db->exec(
      "SELECT banned_until > now(), (SELECT count(*) FROM auth.sessions s "
      "WHERE s.user_id = u.id) FROM auth.users u WHERE id = $1",
      {alice});
  EXPECT_EQ(after.get(0, 0), "t");
  EXPECT_EQ(after.get(0, 1), "0") << "blocking ends every session";
  // An access token issued before the block no longer reaches the account's data.
  EXPECT_EQ(runAs(*db, alice, "SELECT count(*) FROM public.notes").get(0, 0), "0");
  // A blocked account's pushes are refused outright instead of being filtered.
  EXPECT_EQ(runAs(*db, alice, "SELECT public.sync_push('notes', '[]'::jsonb)").sqlstate(), "42501");
  EXPECT_EQ(
      runAs(*db, alice, "INSERT INTO storage.objects (bucket_id, name) VALUES ('attachments', $1)",
            {alice + "/x"})
          .sqlstate(),
      "42501");
  // Unblocking sets banned_until back to NULL, and the note becomes visible again with a count of
  // 1.
  ASSERT_TRUE(runAs(*db, admin, "SELECT public.admin_set_blocked($1, false)", {alice}).ok());
  EXPECT_TRUE(
      db->exec("SELECT 1 FROM auth.users WHERE id = $1 AND banned_until IS NULL", {alice}).rows() ==
      1);
  EXPECT_EQ(runAs(*db, alice, "SELECT count(*) FROM public.notes").get(0, 0), "1");
}

TEST_F(Functions, DeletingAnAccountRemovesOnlyItsOwnRows) {
  std::string note = liveNote(alice, {{"title", "mine"}});
  liveNote(bob, {{"title", "his"}});
  ASSERT_TRUE(runAs(*db, alice, "INSERT INTO public.note_shares (token, note_id) VALUES ($1, $2)",
                    {token(), note})
                  .ok());
  // An anonymous caller has no account to delete.
  EXPECT_EQ(runAs(*db, "", "SELECT public.delete_my_account()").sqlstate(), "42501");
  auto del = runAs(*db, alice, "SELECT public.delete_my_account()");
  ASSERT_TRUE(del.ok()) << del.message();
  // Alice's user row, notes and shares must all be gone, while Bob's single note stays.
  auto left = db->exec(
      "SELECT (SELECT count(*) FROM auth.users WHERE id = $1), "
      "(SELECT count(*) FROM public.notes WHERE user_id = $1), "
      "(SELECT count(*) FROM public.note_shares WHERE user_id = $1), "
      "(SELECT count(*) FROM public.notes WHERE user_id = $2)",
      {alice, bob});
  EXPECT_EQ(left.get(0, 0), "0");
  EXPECT_EQ(left.get(0, 1), "0");
  EXPECT_EQ(left.get(0, 2), "0");
  EXPECT_EQ(left.get(0, 3), "1");
}

TEST_F(Functions, ABlockedAccountCannotRemoveItselfAndItsLinksGoDark) {
  std::string note = liveNote(alice, {{"title", "Publiska"}});
  std::string tok = token();
  ASSERT_TRUE(runAs(*db, alice, "INSERT INTO public.note_shares (token, note_id) VALUES ($1, $2)",
                    {tok, note})
                  .ok());
  // Counts what the public lookup returns for the token as an anonymous caller.
  auto shared = [&] {
    return runAs(*db, "", "SELECT count(*) FROM public.get_shared_note($1)", {tok}).get(0, 0);
  };
  EXPECT_EQ(shared(), "1");
  // Sets the block directly with an endless banned_until, without going through admin_set_blocked.
  ASSERT_TRUE(
      db->exec("UPDATE auth.users SET banned_until = 'infinity' WHERE id = $1", {alice}).ok());
  EXPECT_EQ(shared(), "0") << "a blocked owner's public link is not served";
  // Removing the account would escape the block (and free the address for a fresh one).
  EXPECT_EQ(runAs(*db, alice, "SELECT public.delete_my_account()").sqlstate(), "42501");
  // The refused deletion leaves the user row in place.
  EXPECT_EQ(db->exec("SELECT count(*) FROM auth.users WHERE id = $1", {alice}).get(0, 0), "1");
  // Clearing the block serves the public link again.
  ASSERT_TRUE(db->exec("UPDATE auth.users SET banned_until = NULL WHERE id = $1", {alice}).ok());
  EXPECT_EQ(shared(), "1");
}

TEST_F(Functions, ARemovedAccountTakesItsFilesAlongAndItsTokenOpensNothing) {
  std::string mine = alice + "/" + newId(), his = bob + "/" + newId();
  // Each account stores one file in its own folder, with the owner set to the caller.
  for (const auto& [uid, name] : {std::pair{alice, mine}, std::pair{bob, his}})
    ASSERT_TRUE(runAs(*db, uid,
                      "INSERT INTO storage.objects (bucket_id, name, owner) VALUES "
                      "('attachments', $1, auth.uid())",
                      {name})
                    .ok());
  // The object id is read before deletion, so the removal queue can be checked for it afterwards.
  auto objectId = db->exec("SELECT id::text FROM storage.objects WHERE name = $1", {mine});
  ASSERT_EQ(objectId.rows(), 1);
  ASSERT_TRUE(runAs(*db, alice, "SELECT public.delete_my_account()").ok());
  // Three counts: Alice's file, Bob's file, and the queued removal of Alice's object.
  auto left = db->exec(
      "SELECT (SELECT count(*) FROM storage.objects WHERE name = $1), "
      "(SELECT count(*) FROM storage.objects WHERE name = $2), "
      "(SELECT count(*) FROM quillmark_local.removed_objects WHERE id = $3::uuid)",
      {mine, his, objectId.get(0, 0)});
  ASSERT_TRUE(left.ok()) << left.message();
  EXPECT_EQ(left.get(0, 0), "0") << "the account's files go with it";
  EXPECT_EQ(left.get(0, 1), "1") << "nobody else's";
  EXPECT_EQ(left.get(0, 2), "1") << "queued for the gateway to remove the bytes";
  // Its access token is still unexpired: it must not reach anything any more.
  EXPECT_EQ(runAs(*db, alice,
                  "INSERT INTO storage.objects (bucket_id, name, owner) VALUES "
                  "('attachments', $1, auth.uid())",
                  {alice + "/" + newId()})
                .sqlstate(),
            "42501");
  // The same refusal applies to pushes made with the removed account's token.
  EXPECT_EQ(runAs(*db, alice, "SELECT public.sync_push('notes', '[]'::jsonb)").sqlstate(), "42501");
}

TEST_F(Functions, StorageObjectsAreConfinedToTheOwnersFolder) {
  // Inserts an attachments object under the given name as the given caller, with the owner set to
  // that caller.
  auto insert = [&](const std::string& uid, const std::string& name) {
    return runAs(*db, uid,
                 "INSERT INTO storage.objects (bucket_id, name, owner) VALUES ('attachments', $1, "
                 "auth.uid())",
                 {name});
  };
  // The first path segment must be the caller's own id. Another account's folder, a name with no
  // folder, and an anonymous caller are all refused.
  EXPECT_TRUE(insert(alice, alice + "/" + newId()).ok());
  EXPECT_EQ(insert(alice, bob + "/" + newId()).sqlstate(), "42501");
  EXPECT_EQ(insert(alice, newId()).sqlstate(), "42501") << "a name without a folder";
  EXPECT_EQ(insert("", alice + "/" + newId()).sqlstate(), "42501");
  // Bob sees none of Alice's objects.
  auto bobSees = runAs(*db, bob, "SELECT count(*) FROM storage.objects");
  EXPECT_EQ(bobSees.get(0, 0), "0");
  // The attachments bucket is not public.
  auto bucket = db->exec("SELECT public FROM storage.buckets WHERE id = 'attachments'");
  ASSERT_EQ(bucket.rows(), 1);
  EXPECT_EQ(bucket.get(0, 0), "f");
}

TEST_F(Functions, CommittedChangesAreNotifiedWithTheirOwner) {
  auto listener = connect();
  // LISTEN runs before the write, so the note's notification cannot be sent before this connection
  // subscribes.
  ASSERT_TRUE(listener->exec("LISTEN quillmark_changes").ok());
  std::string id = liveNote(alice, {{"title", "feed"}});
  // Drain notifications until ours arrives (other tests' writes may be queued too).
  json got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Each pass reads pending input, then drains every queued notification, freeing each after
  // parsing it. It keeps only the one for this note and gives up after 10 seconds.
  while (got.is_null() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(PQconsumeInput(listener->raw()), 1);
    while (PGnotify* n = PQnotifies(listener->raw())) {
      json payload = json::parse(n->extra);
      PQfreemem(n);
      if (payload["record"]["id"] == id) got = payload;
    }
    if (got.is_null()) std::this_thread::yield();
  }
  ASSERT_FALSE(got.is_null());
  EXPECT_EQ(got["table"], "notes");
  EXPECT_EQ(got["type"], "INSERT");
  // The payload names the owner, which lets a listener route the change to that account's
  // subscribers.
  EXPECT_EQ(got["user_id"], alice);
  EXPECT_EQ(got["record"]["title"], "feed");
}

// Running the migrations again on an already migrated cluster must succeed and leave the number of
// recorded migrations unchanged and nonzero.
TEST(Migrations, ApplyingAgainChangesNothing) {
  auto db = connect();
  auto before = db->exec("SELECT count(*) FROM quillmark_local.migrations");
  ASSERT_TRUE(applyMigrations(*db).ok());
  auto after = db->exec("SELECT count(*) FROM quillmark_local.migrations");
  EXPECT_EQ(before.get(0, 0), after.get(0, 0));
  EXPECT_NE(before.get(0, 0), "0");
}

}  // namespace
}  // namespace qm::backend::testing
