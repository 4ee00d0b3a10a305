// The Realtime protocol without a network: what a supabase-js channel needs to reach SUBSCRIBED,
// and which changes reach which subscriber.
#include "realtime_session.h"

#include <gtest/gtest.h>

#include <set>

#include "jwt.h"

namespace qm::backend {
namespace {

using nlohmann::json;

// A fixed clock value passed to every onFrame, onChange and expire call, so expiry depends only on
// these numbers. The tokens from token() default to an expiry 3600 seconds after it.
constexpr long long kNow = 1800000000;
// Joins filter on the joining account's id, so a change owned by kBob must never reach a channel
// joined for kAlice.
const std::string kAlice = "5b6c0000-0000-4000-8000-000000000001";
const std::string kBob = "5b6c0000-0000-4000-8000-000000000002";

// The fixture's one Jwt both signs the test tokens and is handed to each RealtimeSession, so a
// session accepts exactly what the fixture signs.
class Realtime : public ::testing::Test {
 protected:
  Jwt jwt{"test-secret-test-secret-test-secret"};
  // Passing exp lets a test make a token that has already expired (kNow - 3600) or one that
  // expires soon (kNow + 60).
  std::string token(const std::string& sub, long long exp = kNow + 3600) {
    return jwt.sign({{"sub", sub}, {"role", "authenticated"}, {"exp", exp}});
  }
  // The anon key has a role but no sub, so a channel joined with it has no account to match rows
  // against.
  std::string anonKey() { return jwt.sign({{"role", "anon"}, {"exp", kNow + 3600}}); }
  // Builds a version-1 join frame, shaped as an object, with one postgres_changes binding per
  // table, each filtered by user_id=eq.<user>. Because notes comes third in the table list, its
  // binding sits at index 2 of the echoed reply.
  json joinV1(const std::string& accessToken, const std::string& user) {
    json bindings = json::array();
    for (const char* t : {"notebooks", "tags", "notes", "attachments", "saved_searches"})
      bindings.push_back(
          {{"event", "*"}, {"schema", "public"}, {"table", t}, {"filter", "user_id=eq." + user}});
    return {{"topic", "realtime:sync:" + user},
            {"event", "phx_join"},
            {"ref", "1"},
            {"join_ref", "1"},
            {"payload",
             {{"config",
               {{"broadcast", {{"ack", false}, {"self", false}}},
                {"presence", {{"key", ""}, {"enabled", false}}},
                {"postgres_changes", bindings},
                {"private", false}}},
              {"access_token", accessToken}}}};
  }
  // A change as the server feeds it to onChange: the owner in user_id decides delivery, and the
  // record's server_seq of 7 is read back from the delivered event.
  json change(const std::string& owner, const std::string& table = "notes") {
    return {{"table", table},
            {"schema", "public"},
            {"type", "INSERT"},
            {"user_id", owner},
            {"commit_timestamp", "2026-01-01T00:00:00.000Z"},
            {"columns", json::array({{{"name", "id"}, {"type", "uuid"}}})},
            {"record", {{"id", "n1"}, {"user_id", owner}, {"server_seq", 7}}}};
  }
};

TEST_F(Realtime, JoinEchoesTheBindingsWithNonZeroIdsAndDeliversOwnChangesOnly) {
  RealtimeSession s(jwt, "1.0.0", anonKey());
  // onFrame returns the frames to send back as JSON strings; a valid join yields exactly one
  // reply.
  auto out = s.onFrame(joinV1(token(kAlice), kAlice).dump(), kNow);
  ASSERT_EQ(out.size(), 1u);
  json reply = json::parse(out[0]);
  EXPECT_EQ(reply["event"], "phx_reply");
  EXPECT_EQ(reply["ref"], "1");
  EXPECT_FALSE(reply.contains("join_ref")) << "version 1 replies carry no join_ref";
  EXPECT_EQ(reply["payload"]["status"], "ok");
  auto echoed = reply["payload"]["response"]["postgres_changes"];
  ASSERT_EQ(echoed.size(), 5u);
  // Each echoed binding, once its id is erased, must equal the binding sent at the same index. The
  // ids must be nonzero integers, and the set of 5 confirms they are distinct.
  json sent = joinV1(token(kAlice), kAlice)["payload"]["config"]["postgres_changes"];
  std::set<long long> ids;
  for (size_t i = 0; i < 5; ++i) {
    json e = echoed[i];
    ASSERT_TRUE(e["id"].is_number_integer());
    EXPECT_NE(e["id"].get<long long>(), 0);
    ids.insert(e["id"].get<long long>());
    e.erase("id");
    EXPECT_EQ(e, sent[i]) << "same keys and values, in order";
  }
  EXPECT_EQ(ids.size(), 5u);

  // Alice's notes change matches only the third binding, so the event's ids list holds that
  // binding's id alone.
  auto mine = s.onChange(change(kAlice), kNow);
  ASSERT_EQ(mine.size(), 1u);
  json ev = json::parse(mine[0]);
  EXPECT_EQ(ev["event"], "postgres_changes");
  EXPECT_EQ(ev["payload"]["ids"], json({echoed[2]["id"]}));
  EXPECT_EQ(ev["payload"]["data"]["type"], "INSERT");
  EXPECT_EQ(ev["payload"]["data"]["record"]["server_seq"], 7);
  EXPECT_TRUE(s.onChange(change(kBob), kNow).empty()) << "another account's change";
}

TEST_F(Realtime, VersionTwoFramesAreArraysAndCarryTheJoinRef) {
  RealtimeSession s(jwt, "2.0.0", anonKey());
  json join = joinV1(token(kAlice), kAlice);
  // Version-2 frames are arrays laid out as [join_ref, ref, topic, event, payload]; the reply
  // repeats both refs, "3" and "3".
  json frame = json::array({"3", "3", join["topic"], "phx_join", join["payload"]});
  json reply = json::parse(s.onFrame(frame.dump(), kNow).at(0));
  ASSERT_TRUE(reply.is_array());
  EXPECT_EQ(reply[0], "3");
  EXPECT_EQ(reply[1], "3");
  EXPECT_EQ(reply[3], "phx_reply");
  EXPECT_EQ(reply[4]["status"], "ok");

  // A heartbeat has a null join_ref and the topic "phoenix". Its reply keeps both of these and
  // carries an empty response.
  json hb = json::parse(s.onFrame(R"([null,"4","phoenix","heartbeat",{}])", kNow).at(0));
  EXPECT_EQ(hb, json::parse(R"([null,"4","phoenix","phx_reply",{"status":"ok","response":{}}])"));

  // Leaving returns two frames: the ok reply, then a phx_close that carries the channel's join_ref
  // "3".
  auto leave =
      s.onFrame(json::array({"3", "5", join["topic"], "phx_leave", json::object()}).dump(), kNow);
  ASSERT_EQ(leave.size(), 2u);
  EXPECT_EQ(json::parse(leave[0])[4]["status"], "ok");
  json close = json::parse(leave[1]);
  EXPECT_EQ(close[3], "phx_close");
  EXPECT_EQ(close[0], "3");
  EXPECT_TRUE(s.onChange(change(kAlice), kNow).empty()) << "left channels get nothing";
}

TEST_F(Realtime, RefusesBadTokensAndAnswersUnknownTopics) {
  RealtimeSession s(jwt, "1.0.0", anonKey());
  Jwt other("another-secret-another-secret-xx");
  struct Case {
    const char* what;
    std::string token;
  } cases[] = {{"expired", token(kAlice, kNow - 3600)},
               {"foreign signature",
                other.sign({{"sub", kAlice}, {"role", "authenticated"}, {"exp", kNow + 60}})},
               {"garbage", "not-a-jwt"}};
  // Each bad token gets one error reply with a string reason, and no channel is created, which is
  // why the onChange at the end of the loop delivers nothing.
  for (const auto& k : cases) {
    json reply = json::parse(s.onFrame(joinV1(k.token, kAlice).dump(), kNow).at(0));
    EXPECT_EQ(reply["payload"]["status"], "error") << k.what;
    EXPECT_TRUE(reply["payload"]["response"]["reason"].is_string()) << k.what;
  }
  EXPECT_TRUE(s.onChange(change(kAlice), kNow).empty());
  // A frame sent to a topic with no joined channel still gets a reply, with the reason "unmatched
  // topic".
  json unmatched = json::parse(
      s.onFrame(R"({"topic":"realtime:x","event":"broadcast","payload":{},"ref":"9"})", kNow)
          .at(0));
  EXPECT_EQ(unmatched["payload"]["response"]["reason"], "unmatched topic");

  // An anon join succeeds but private rows never reach it.
  json anonJoin = json::parse(s.onFrame(joinV1(anonKey(), kAlice).dump(), kNow).at(0));
  EXPECT_EQ(anonJoin["payload"]["status"], "ok");
  // The anon channel has no account, so even Alice's own change, which matches its filter, is not
  // delivered.
  EXPECT_TRUE(s.onChange(change(kAlice), kNow).empty());
}

TEST_F(Realtime, AccessTokenUpdateIsSilentAndAnInvalidOneClosesTheChannel) {
  RealtimeSession s(jwt, "1.0.0", anonKey());
  s.onFrame(joinV1(token(kAlice), kAlice).dump(), kNow);
  json update = {{"topic", "realtime:sync:" + kAlice},
                 {"event", "access_token"},
                 {"ref", "2"},
                 {"join_ref", "1"},
                 {"payload", {{"access_token", token(kAlice, kNow + 7200)}}}};
  // A valid replacement token is taken without any reply frame, and delivery goes on unchanged.
  EXPECT_TRUE(s.onFrame(update.dump(), kNow).empty());
  EXPECT_EQ(s.onChange(change(kAlice), kNow).size(), 1u);
  // A replacement token that expired 7200 seconds before kNow makes the session send a system
  // message, then phx_close, and the channel stops receiving changes.
  update["payload"]["access_token"] = token(kAlice, kNow - 7200);
  auto out = s.onFrame(update.dump(), kNow);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(json::parse(out[0])["event"], "system");
  EXPECT_EQ(json::parse(out[1])["event"], "phx_close");
  EXPECT_TRUE(s.onChange(change(kAlice), kNow).empty());
}

TEST_F(Realtime, ChannelsCloseWhenTheirTokenExpires) {
  RealtimeSession s(jwt, "1.0.0", anonKey());
  s.onFrame(joinV1(token(kAlice, kNow + 60), kAlice).dump(), kNow);
  const std::string heartbeat = R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"5"})";
  // At exactly kNow+60, the token's exp, the channel is still open: a channel closes only once now
  // is past exp.
  EXPECT_EQ(s.onFrame(heartbeat, kNow + 60).size(), 1u) << "only the heartbeat reply";
  EXPECT_EQ(s.onChange(change(kAlice), kNow).size(), 1u);
  // At kNow+61 the channel is closed before the heartbeat is answered, so the order is system,
  // then phx_close, then the heartbeat's phx_reply.
  auto out = s.onFrame(heartbeat, kNow + 61);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(json::parse(out[0])["event"], "system");
  EXPECT_EQ(json::parse(out[1])["event"], "phx_close");
  EXPECT_EQ(json::parse(out[2])["event"], "phx_reply");
  EXPECT_TRUE(s.onChange(change(kAlice), kNow).empty());
}

// Frames that are not well-formed messages set failure(), which marks the connection to be closed.
// Well-formed joins with bad bindings or a bad token get an error reply instead and leave
// failure() empty.
TEST_F(Realtime, MalformedFramesAnswerOrFailTheConnectionAndNeverThrow) {
  const std::string topic = "realtime:sync:" + kAlice;
  // Builds an otherwise valid join in which only the postgres_changes bindings are replaced.
  auto join = [&](json bindings) {
    json j = joinV1(token(kAlice), kAlice);
    j["payload"]["config"]["postgres_changes"] = bindings;
    return j.dump();
  };
  // Not a Phoenix message at all: the connection is to be closed.
  const std::string notMessages[] = {
      R"({"topic":1,"event":"phx_join","payload":{},"ref":"1"})",
      R"({"topic":"realtime:x","event":{"a":1},"payload":{},"ref":"1"})",
      R"({"event":"heartbeat","payload":{},"ref":"1"})",
      R"([null,"1",5,"phx_join",{}])",
      R"([null,"1","phoenix",[],{}])",
      R"({"topic":"phoenix","event":"heartbeat","payload":"x","ref":"1"})",
      R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":{"a":1}})",
      R"(42)",
      "not json",
      std::string(100000, '[') + std::string(100000, ']'),
  };
  // Each frame gets a fresh session, so one failure cannot mask the next. The list includes 100000
  // nested brackets, which must set a failure without throwing.
  for (const auto& frame : notMessages) {
    RealtimeSession s(jwt, "1.0.0", anonKey());
    std::vector<std::string> out;
    ASSERT_NO_THROW(out = s.onFrame(frame, kNow)) << frame.substr(0, 80);
    EXPECT_FALSE(s.failure().empty()) << frame.substr(0, 80);
  }
  // A message with bad bindings or a bad token: an error reply, and no channel.
  const std::string badJoins[] = {
      join(json::array({{{"event", 7}, {"schema", "public"}}})),
      join(json::array({{{"event", "*"}, {"filter", {{"x", 1}}}}})),
      join(json::array({"notes"})),
      join({{"event", "*"}}),
      [&] {
        json j = joinV1(token(kAlice), kAlice);
        j["payload"]["access_token"] = 12345;
        return j.dump();
      }(),
  };
  // In every case the reply's status is error, no channel exists afterwards, and the connection
  // stays usable.
  for (const auto& frame : badJoins) {
    RealtimeSession s(jwt, "1.0.0", anonKey());
    std::vector<std::string> out;
    ASSERT_NO_THROW(out = s.onFrame(frame, kNow)) << frame;
    EXPECT_TRUE(s.failure().empty()) << frame;
    ASSERT_EQ(out.size(), 1u) << frame;
    EXPECT_EQ(json::parse(out[0])["payload"]["status"], "error") << frame;
    EXPECT_TRUE(s.onChange(change(kAlice), kNow).empty()) << frame;
  }
}

TEST_F(Realtime, ExpiredChannelsGetNothingAndCloseWithoutAFrameFromTheClient) {
  RealtimeSession s(jwt, "1.0.0", anonKey());
  s.onFrame(joinV1(token(kAlice, kNow + 60), kAlice).dump(), kNow);
  // The rule matches the heartbeat test: a change at kNow+60 is delivered. One second later it is
  // dropped, even though expire has not run yet.
  EXPECT_EQ(s.onChange(change(kAlice), kNow + 60).size(), 1u);
  EXPECT_TRUE(s.onChange(change(kAlice), kNow + 61).empty()) << "not even before it is closed";
  // expire(now) closes channels whose tokens have run out with no frame from the client. At
  // kNow+60 nothing closes; at kNow+61 it sends system and then phx_close.
  EXPECT_TRUE(s.expire(kNow + 60).empty());
  auto out = s.expire(kNow + 61);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(json::parse(out[0])["event"], "system");
  EXPECT_EQ(json::parse(out[1])["event"], "phx_close");
}

// Filters take the form column=op.value and are checked against the record's fields. With
// server_seq 42, gt.41 matches, gt.42 does not, and gte.42 does. A missing column or an unparsable
// filter never matches, and an empty filter matches everything.
TEST(RealtimeFilter, Operators) {
  json rec = {{"user_id", "u1"}, {"server_seq", 42}, {"name", "b"}};
  struct Case {
    const char* filter;
    bool match;
  } cases[] = {{"user_id=eq.u1", true},
               {"user_id=eq.u2", false},
               {"user_id=neq.u2", true},
               {"server_seq=gt.41", true},
               {"server_seq=gt.42", false},
               {"server_seq=gte.42", true},
               {"server_seq=lt.100", true},
               {"server_seq=lte.9", false},
               {"name=in.(a,b,c)", true},
               {"name=in.(x,y)", false},
               {"missing=eq.1", false},
               {"nonsense", false},
               {"", true}};
  for (const auto& k : cases)
    EXPECT_EQ(RealtimeSession::filterMatches(k.filter, rec), k.match) << k.filter;
}

}  // namespace
}  // namespace qm::backend
