#pragma once
// The Phoenix channel protocol of Supabase Realtime for one WebSocket connection, without the
// network: frames in, frames out. Supports vsn 1.0.0 (JSON objects) and 2.0.0 (JSON arrays),
// heartbeats, channel join/leave with postgres_changes bindings, access-token updates, and the
// delivery of row changes to the bindings they match, only to the row's owner.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "jwt.h"

namespace qm::backend {

class RealtimeSession {
 public:
  RealtimeSession(const Jwt& jwt, std::string vsn, std::string apiKey);

  // One text frame from the client; returns the frames to send back, in order. A frame that is
  // not a Phoenix message at all (not JSON, nested too deep, fields of the wrong types) makes
  // failure() non-empty: the connection is then to be closed with that reason.
  std::vector<std::string> onFrame(const std::string& text, long long now);
  // A committed change (see local_changes.sql for its shape); returns the frames to send.
  // Channels whose token has expired by `now` get nothing.
  std::vector<std::string> onChange(const nlohmann::json& change, long long now) const;
  // Closes the channels whose token has expired by `now` (called periodically, so that a
  // client that sends nothing still loses them on time); returns the frames to send.
  std::vector<std::string> expire(long long now);
  const std::string& failure() const { return failure_; }
  bool v2() const { return v2_; }

  static constexpr size_t kMaxChannels = 100;  // per connection
  static constexpr size_t kMaxBindings = 100;  // per channel

  // A binding's id as the join reply gives it: a non-zero integer derived from the binding.
  static long long bindingId(const nlohmann::json& binding);
  // Does a postgres_changes filter such as "user_id=eq.<id>" accept the record?
  static bool filterMatches(const std::string& filter, const nlohmann::json& record);

 private:
  struct Binding {
    long long id;
    std::string event, schema, table, filter;
  };
  struct Channel {
    std::string joinRef;
    std::vector<Binding> bindings;
    std::string userId;    // from the verified access token; empty for anon
    double expiresAt = 0;  // the token's exp
  };
  // Closes the channels whose token has expired (checked on every frame from the client,
  // which heartbeats every 25 s).
  void closeExpired(long long now, std::vector<std::string>& out);

  std::string encode(const nlohmann::json& joinRef, const nlohmann::json& ref,
                     const std::string& topic, const std::string& event,
                     const nlohmann::json& payload) const;
  std::string reply(const nlohmann::json& joinRef, const nlohmann::json& ref,
                    const std::string& topic, const std::string& status,
                    const nlohmann::json& response) const;

  const Jwt& jwt_;
  bool v2_;
  std::string apiKey_;
  std::map<std::string, Channel> channels_;
  std::string failure_;
};

}  // namespace qm::backend
