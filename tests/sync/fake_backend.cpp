/*
 * FakeServer keeps, per record kind, JSON rows by id, a sequence counter and a sequence-to-id
 * index holding each row once at its latest sequence. push checks rows against per-kind columns
 * and base_seq, store writes accepted ones, pullPage and readRows return them in wire form, and
 * announce calls joined feeds after feedLatency on the virtual scheduler. Each FakeConnection call
 * goes through reach, the server operation, then answer: it is logged, fails when offline or
 * failWith is set, and spends half its latency before the server acts and half after. Going
 * offline between the halves fails a call the server already applied.
 */
#include "sync/fake_backend.h"

#include <algorithm>
#include <regex>

#include "core/ids.h"
#include "core/record_codec.h"

namespace qm::sync::testing {

using nlohmann::json;

namespace {

// The column types fit checks a value against.
enum class Type { Text, Bool, Time, Int, TextList };

struct Column {
  const char* name;
  Type type;
  bool nullable;
  json fallback;  // the column's default for a new row; "now" for the timestamps
};

// The order of tables must follow Kind's numeric values, since the kind indexes it directly; each
// list starts with the common columns.
const std::vector<Column>& columnsOf(Kind kind) {
  static const std::vector<Column> common = {
      {"id", Type::Text, false, nullptr},        {"created_at", Type::Time, false, "now"},
      {"modified_at", Type::Time, false, "now"}, {"deleted", Type::Bool, false, false},
      {"writer", Type::Text, true, nullptr},
  };
  // Copies the common columns and appends the kind's own.
  auto with = [](std::vector<Column> extra) {
    std::vector<Column> all = common;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  static const std::array<std::vector<Column>, 5> tables = {
      with({{"name", Type::Text, false, ""},
            {"stack", Type::Text, true, nullptr},
            {"is_default", Type::Bool, false, false}}),
      with({{"name", Type::Text, false, ""}, {"parent_id", Type::Text, true, nullptr}}),
      with({{"notebook_id", Type::Text, true, nullptr},
            {"title", Type::Text, false, ""},
            {"content", Type::Text, false, ""},
            {"content_text", Type::Text, false, ""},
            {"tag_ids", Type::TextList, false, json::array()},
            {"is_shortcut", Type::Bool, false, false},
            {"reminder_at", Type::Time, true, nullptr},
            {"reminder_done_at", Type::Time, true, nullptr},
            {"source_url", Type::Text, true, nullptr},
            {"trashed_at", Type::Time, true, nullptr},
            {"is_template", Type::Bool, false, false}}),
      with({{"note_id", Type::Text, true, nullptr},
            {"file_name", Type::Text, false, ""},
            {"mime", Type::Text, false, "application/octet-stream"},
            {"size", Type::Int, false, 0},
            {"storage_path", Type::Text, true, nullptr},
            {"uploaded", Type::Bool, false, false},
            {"ocr_text", Type::Text, true, nullptr}}),
      with({{"name", Type::Text, false, ""}, {"query", Type::Text, false, ""}}),
  };
  return tables[static_cast<std::size_t>(kind)];
}

// A timestamp as PostgreSQL prints a timestamptz: UTC offset, trailing zeros of the fraction
// dropped ("2024-03-01T10:00:00.12+00:00").
std::optional<std::string> pgTime(const json& v) {
  if (!v.is_string()) return std::nullopt;
  auto t = parseIso(v.get<std::string>());
  if (!t) return std::nullopt;
  std::string s = formatIso(*t);  // ...SS.mmmZ
  // Drops the Z; then .120 becomes .12, and .000 loses its zeros and then the dot, leaving whole
  // seconds.
  s.pop_back();
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + "+00:00";
}

// The value as the column stores it, or nothing when it does not fit (invalid_value).
std::optional<json> fit(const Column& c, const json& v) {
  // Null fits only a nullable column; any other mismatch rejects the value instead of converting
  // it, so integer 1 is not a Bool and 2.5 is not an Int.
  if (v.is_null()) return c.nullable ? std::optional<json>(nullptr) : std::nullopt;
  switch (c.type) {
    case Type::Text:
      return v.is_string() ? std::optional<json>(v) : std::nullopt;
    case Type::Bool:
      return v.is_boolean() ? std::optional<json>(v) : std::nullopt;
    case Type::Int:
      return v.is_number_integer() ? std::optional<json>(v) : std::nullopt;
    case Type::Time:
      // Times are rewritten through pgTime, so two spellings of one instant are stored the same
      // way.
      if (auto t = pgTime(v)) return json(*t);
      return std::nullopt;
    case Type::TextList:
      if (!v.is_array()) return std::nullopt;
      // A list is kept only if every element is a string.
      for (const auto& e : v)
        if (!e.is_string()) return std::nullopt;
      return v;
  }
  return std::nullopt;
}

bool canonicalUuid(const json& id) {
  // Lower-case hex only, so an id in upper case fails and its row is rejected as invalid_id.
  static const std::regex re("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return id.is_string() && std::regex_match(id.get<std::string>(), re);
}

std::optional<std::int64_t> baseSeqOf(const json& v) {
  static const std::regex digits("^[0-9]{1,18}$");
  // Accepts a non-negative integer, an unsigned number, or 1 to 18 digits as text; 18 digits stay
  // below the int64 maximum, so stoll cannot overflow. Both -1 and "-1" give nothing.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) return static_cast<std::int64_t>(v.get<std::uint64_t>());
  if (v.is_string() && std::regex_match(v.get<std::string>(), digits))
    return std::stoll(v.get<std::string>());
  return std::nullopt;
}

// Resumes the awaiting coroutine after `d` on the scheduler's virtual time.
Task<void> sleepFor(Scheduler& scheduler, Millis d) {
  // A zero or negative delay returns without suspending.
  if (d <= Millis{0}) co_return;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&scheduler, d](auto handler) {
        // The handler is moved into a shared_ptr so the scheduled callback, and the posted one
        // inside it, can hold it by copy.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        scheduler.callAfter(d, [shared] {
          auto ex = asio::get_associated_executor(*shared);
          // Resumes through the handler's own executor instead of inside the scheduler's callback.
          asio::post(ex, [shared] { (*shared)(); });
        });
      },
      asio::use_awaitable);
}

// The failure text of every call made while the connection is offline.
const std::string kUnreachable = "Failed to fetch";

// Plain functions: braced lists inside a co_await expression trip GCC 12.
FakeConnection::Call makeCall(std::string op, Kind kind, std::int64_t after,
                              std::vector<RecordPtr> rows, std::vector<std::string> ids) {
  return FakeConnection::Call{std::move(op), kind, after, std::move(rows), std::move(ids)};
}
std::vector<std::string> one(const std::string& s) {
  return std::vector<std::string>(1, s);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Server

PushAnswer FakeServer::push(Kind kind, const std::vector<RecordPtr>& rows) {
  // Each row gets one outcome: rejected with a reason, listed as a conflict, or accepted with its
  // new sequence. A bad row does not stop the others.
  PushAnswer answer;
  auto& table = rows_[idx(kind)];
  for (const RecordPtr& record : rows) {
    const json sent = toJson(*record);
    // Empty when the row has no string id; such a row is then rejected as invalid_id.
    const std::string id =
        sent.contains("id") && sent["id"].is_string() ? sent["id"].get<std::string>() : "";
    if (!canonicalUuid(sent.value("id", json()))) {
      answer.rejected.push_back({id, "invalid_id"});
      continue;
    }
    // rejectWith lets a test force a rejection reason for one id, checked only after the id is
    // well formed.
    if (auto forced = rejectWith.find(id); forced != rejectWith.end()) {
      answer.rejected.push_back({id, forced->second});
      continue;
    }
    auto base = baseSeqOf(sent.value("base_seq", json()));
    if (!base) {
      answer.rejected.push_back({id, "invalid_base_seq"});
      continue;
    }
    auto stored = table.find(id);
    json next;
    // A new id must come with base_seq 0; a non-zero base for an unknown id is unknown_base.
    if (stored == table.end()) {
      if (*base != 0) {
        answer.rejected.push_back({id, "unknown_base"});
        continue;
      }
      next = json::object();
      // A new row starts from every column's fallback, the "now" ones set to the virtual clock in
      // pgTime form.
      for (const Column& c : columnsOf(kind))
        next[c.name] = c.fallback == "now" ? json(*pgTime(nowIso(scheduler_.clock()))) : c.fallback;
    } else if (stored->second["server_seq"].get<std::int64_t>() != *base) {
      answer.conflicts.push_back(id);
      continue;
    } else {
      // An update starts from the stored row, so only the columns sent are changed.
      next = stored->second;
    }
    // Keys that name no column are ignored; a column the row leaves out keeps its value.
    bool valid = true;
    for (const Column& c : columnsOf(kind)) {
      if (!sent.contains(c.name)) continue;
      auto v = fit(c, sent[c.name]);
      // One unfitting column rejects the whole row; next is a local copy, so nothing partial is
      // stored.
      if (!v) {
        valid = false;
        break;
      }
      next[c.name] = *v;
    }
    if (!valid) {
      answer.rejected.push_back({id, "invalid_value"});
      continue;
    }
    answer.accepted.push_back({id, store(kind, std::move(next))});
  }
  // One announcement per push, and none when nothing was accepted.
  if (!answer.accepted.empty()) announce();
  return answer;
}

std::int64_t FakeServer::store(Kind kind, json row) {
  const std::string id = row["id"].get<std::string>();
  auto& table = rows_[idx(kind)];
  // The id's old sequence leaves the index, so each id sits there once at its newest one: a row at
  // 4 rewritten when the counter is 9 moves to 10, and a pull after 5 returns it once.
  if (auto old = table.find(id); old != table.end())
    bySeq_[idx(kind)].erase(old->second["server_seq"].get<std::int64_t>());
  const std::int64_t seq = ++seq_[idx(kind)];
  row["server_seq"] = seq;
  // user_id and server_updated_at are set by the server on every write, whatever the row carried.
  row["user_id"] = userId_;
  row["server_updated_at"] = *pgTime(nowIso(scheduler_.clock()));
  table[id] = std::move(row);
  bySeq_[idx(kind)][seq] = id;
  return seq;
}

std::int64_t FakeServer::seed(Kind kind, json row) {
  // Unlike push, a seeded value that does not fit is stored as given, and the id is not checked,
  // so tests can plant rows push would reject.
  json next = json::object();
  for (const Column& c : columnsOf(kind)) {
    json v = row.contains(c.name)
                 ? row[c.name]
                 : (c.fallback == "now" ? json(nowIso(scheduler_.clock())) : c.fallback);
    auto fitted = fit(c, v);
    next[c.name] = fitted ? *fitted : v;
  }
  const std::int64_t seq = store(kind, std::move(next));
  // Seeding announces like an accepted push, so joined feeds hear of it.
  announce();
  return seq;
}

void FakeServer::announce() {
  for (const auto& [id, feed] : feeds_) {
    if (feed.first->offline) continue;  // a dropped socket hears nothing
    // The callback holds a weak pointer, so a server destroyed before feedLatency passes does
    // nothing.
    std::weak_ptr<FakeServer> weak = weak_from_this();
    const std::uint64_t feedId = id;
    scheduler_.callAfter(feedLatency, [weak, feedId] {
      auto self = weak.lock();
      if (!self) return;
      // The feed is looked up again when the timer fires, so one that left in the meantime is not
      // called.
      auto it = self->feeds_.find(feedId);
      if (it != self->feeds_.end()) it->second.second();
    });
  }
}

RecordPtr FakeServer::wire(const json& row) const {
  json out = row;
  // With seqAsText, 17 goes out as "17"; the stored row keeps the integer.
  if (seqAsText) out["server_seq"] = std::to_string(row["server_seq"].get<std::int64_t>());
  return recordFromJson(out);
}

std::vector<RecordPtr> FakeServer::pullPage(Kind kind, std::int64_t afterSeq, int limit) const {
  std::vector<RecordPtr> out;
  const auto& index = bySeq_[idx(kind)];
  const auto& table = rows_[idx(kind)];
  // upper_bound starts strictly after afterSeq and the index is ordered, so pages come in sequence
  // order: with rows at 3, 5 and 9, afterSeq 3 and limit 1 return the row at 5.
  for (auto it = index.upper_bound(afterSeq); it != index.end() && int(out.size()) < limit; ++it)
    out.push_back(wire(table.at(it->second)));
  return out;
}

std::vector<RecordPtr> FakeServer::readRows(Kind kind, const std::vector<std::string>& ids) const {
  std::vector<RecordPtr> out;
  const auto& table = rows_[idx(kind)];
  // Ids not on the server are skipped, so the result can be shorter than ids.
  for (const auto& id : ids)
    if (auto it = table.find(id); it != table.end()) out.push_back(wire(it->second));
  return out;
}

std::optional<json> FakeServer::row(Kind kind, const std::string& id) const {
  const auto& table = rows_[idx(kind)];
  auto it = table.find(id);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::uint64_t FakeServer::join(FakeConnection* conn, std::function<void()> onChange) {
  // Each join gets a new id, which FakeFeed later uses to leave.
  const std::uint64_t id = nextFeed_++;
  feeds_.emplace(id, std::make_pair(conn, std::move(onChange)));
  return id;
}

// ---------------------------------------------------------------------------------------------
// Connection

std::size_t FakeConnection::count(std::string_view op, std::optional<Kind> kind) const {
  // Without a kind, calls of op on every kind are counted.
  return std::count_if(calls.begin(), calls.end(),
                       [&](const Call& c) { return c.op == op && (!kind || c.kind == *kind); });
}

Task<Status> FakeConnection::reach(Call call) {
  // Every call is logged, failed ones included, and onCall sees it before the offline check, so
  // taking the connection offline from onCall fails that same call.
  calls.push_back(call);
  if (onCall) onCall(calls.back());
  if (offline) co_return Status::failure(kUnreachable);
  if (failWith) co_return Status::failure(*failWith);
  // Half the latency passes before the server acts; going offline during it fails the call with
  // the server untouched.
  co_await sleepFor(server_->scheduler(), latency / 2);
  if (offline) co_return Status::failure(kUnreachable);
  co_return Status{};
}

Task<Status> FakeConnection::answer() {
  // The second half, latency - latency / 2, is the larger for odd values: 25 ms splits as 12 and
  // 13.
  co_await sleepFor(server_->scheduler(), latency - latency / 2);
  // Offline now means the server has already applied the call, yet the caller sees only the
  // failure.
  if (offline) co_return Status::failure(kUnreachable);
  co_return Status{};
}

Task<Result<std::vector<RecordPtr>>> FakeConnection::pullPage(Kind kind, std::int64_t afterSeq,
                                                              int limit) {
  if (Status s = co_await reach(makeCall("pull", kind, afterSeq, {}, {})); !s)
    co_return Error{s.message()};
  auto rows = server_->pullPage(kind, afterSeq, limit);
  if (Status s = co_await answer(); !s) co_return Error{s.message()};
  co_return rows;
}

Task<Result<std::vector<RecordPtr>>> FakeConnection::readRows(Kind kind,
                                                              std::vector<std::string> ids) {
  if (Status s = co_await reach(makeCall("read", kind, 0, {}, ids)); !s)
    co_return Error{s.message()};
  auto rows = server_->readRows(kind, ids);
  if (Status s = co_await answer(); !s) co_return Error{s.message()};
  co_return rows;
}

Task<Result<PushAnswer>> FakeConnection::push(Kind kind, std::vector<RecordPtr> rows) {
  if (Status s = co_await reach(makeCall("push", kind, 0, rows, {})); !s)
    co_return Error{s.message()};
  // Checked after reach, so an oversized push is logged and delayed but never reaches the server.
  if (rows.size() > 50) co_return Error{"too many rows: " + std::to_string(rows.size())};
  PushAnswer a = server_->push(kind, rows);
  if (Status s = co_await answer(); !s) co_return Error{s.message()};
  co_return a;
}

Task<Status> FakeConnection::uploadObject(std::string path, std::string bytes) {
  if (Status s = co_await reach(makeCall("upload", Kind::Attachments, 0, {}, one(path))); !s)
    co_return s;
  // uploadError fails the upload after the first half, with nothing stored.
  if (uploadError) co_return Status::failure(*uploadError);
  server_->objects[path] = std::move(bytes);
  co_return co_await answer();
}

Task<Result<std::string>> FakeConnection::downloadObject(std::string path) {
  if (Status s = co_await reach(makeCall("download", Kind::Attachments, 0, {}, one(path))); !s)
    co_return Error{s.message()};
  auto it = server_->objects.find(path);
  // A missing object fails at once, without the second half of the latency.
  if (it == server_->objects.end()) co_return Error{"Object not found"};
  std::string bytes = it->second;
  if (Status s = co_await answer(); !s) co_return Error{s.message()};
  co_return bytes;
}

Task<Status> FakeConnection::removeObjects(std::vector<std::string> paths) {
  if (Status s = co_await reach(makeCall("remove", Kind::Attachments, 0, {}, paths)); !s)
    co_return s;
  // removeFails fails the removal with every object left in place.
  if (removeFails) co_return Status::failure("Internal Server Error");
  for (const auto& p : paths) server_->objects.erase(p);
  co_return co_await answer();
}

namespace {
// A change-feed handle whose destructor takes its entry out of the server's feed list.
class FakeFeed final : public FeedSubscription {
 public:
  FakeFeed(std::weak_ptr<FakeServer> server, std::uint64_t id)
      : server_(std::move(server)), id_(id) {}
  ~FakeFeed() override {
    // Through the weak pointer, a feed that outlives its server does nothing.
    if (auto s = server_.lock()) s->leave(id_);
  }

 private:
  std::weak_ptr<FakeServer> server_;
  std::uint64_t id_;
};
}  // namespace

std::unique_ptr<FeedSubscription> FakeConnection::subscribeChanges(std::string userId,
                                                                   std::function<void()> onChange) {
  // A feed for another user gets an empty server pointer and id 0: it never hears anything and has
  // nothing to leave.
  if (userId != server_->userId())
    return std::make_unique<FakeFeed>(std::weak_ptr<FakeServer>(), 0);
  return std::make_unique<FakeFeed>(server_, server_->join(this, std::move(onChange)));
}

}  // namespace qm::sync::testing
