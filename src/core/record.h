#pragma once
// Records are immutable values shared by pointer between the tables, snapshots and caches.
// A record is an ordered list of named fields; fields the client does not know (added by the
// backend or by a newer client) are kept as they arrived.
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm {

// An interned field name: equal names share one pointer, so comparison is a pointer test.
class Name {
 public:
  explicit Name(std::string_view text);
  std::string_view str() const { return *p_; }
  bool operator==(const Name& o) const { return p_ == o.p_; }
  bool isBookkeeping() const { return !p_->empty() && (*p_)[0] == '_'; }

 private:
  const std::string* p_;
};

class Record;
using RecordPtr = std::shared_ptr<const Record>;

// A JSON-shaped value. Objects are records (ordered fields), so a nested `_base` is a record too.
class Value {
 public:
  using List = std::vector<Value>;
  using Storage =
      std::variant<std::monostate, bool, std::int64_t, double, std::string, List, RecordPtr>;

  Value() = default;
  Value(std::nullptr_t) {}                                           // NOLINT
  Value(bool b) : v_(b) {}                                           // NOLINT
  Value(int i) : v_(std::int64_t{i}) {}                              // NOLINT
  Value(std::int64_t i) : v_(i) {}                                   // NOLINT
  Value(double d) : v_(d) {}                                         // NOLINT
  Value(std::string s) : v_(std::move(s)) {}                         // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}                  // NOLINT
  Value(const char* s) : v_(std::string(s)) {}                       // NOLINT
  Value(List l) : v_(std::move(l)) {}                                // NOLINT
  Value(RecordPtr r) : v_(r ? Storage(std::move(r)) : Storage()) {}  // NOLINT
  static Value strings(const std::vector<std::string>& items);
  template <class T>
  static Value optional(const std::optional<T>& v) {
    return v ? Value(*v) : Value();
  }

  bool isNull() const { return v_.index() == 0; }
  bool isBool() const { return v_.index() == 1; }
  bool isInt() const { return v_.index() == 2; }
  bool isDouble() const { return v_.index() == 3; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return v_.index() == 4; }
  bool isList() const { return v_.index() == 5; }
  bool isRecord() const { return v_.index() == 6; }

  bool asBool() const { return std::get<bool>(v_); }
  std::int64_t asInt() const { return std::get<std::int64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  double asNumber() const { return isInt() ? double(asInt()) : asDouble(); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const List& asList() const { return std::get<List>(v_); }
  const RecordPtr& asRecord() const { return std::get<RecordPtr>(v_); }
  const Storage& storage() const { return v_; }

  // Equality of JSON forms: numbers by value (1 and 1.0 agree), lists and objects element-wise.
  bool sameJson(const Value& o) const;

 private:
  Storage v_;
};

struct Field {
  Name name;
  Value value;
};
using Fields = std::vector<Field>;

class Record {
 public:
  Record() = default;
  explicit Record(Fields fields) : fields_(std::move(fields)) {}
  // A copy is a new value: what was derived from the old one is derived again when asked.
  Record(const Record& o) : fields_(o.fields_) {}
  Record& operator=(const Record& o) {
    fields_ = o.fields_;
    derived_.store(kNotDerived, std::memory_order_relaxed);
    return *this;
  }

  const Fields& fields() const { return fields_; }
  const Value* find(Name name) const;
  bool has(Name name) const { return find(name) != nullptr; }

  // Typed reads with the system's absent-value rules: a flag is false unless true (or non-zero),
  // a missing string reads empty, a missing number reads as the fallback.
  std::string_view str(Name name) const;
  std::optional<std::string_view> optStr(Name name) const;  // nullopt when absent or null
  bool flag(Name name) const;
  std::int64_t integer(Name name, std::int64_t fallback = 0) const;
  bool isNull(Name name) const;  // absent or null
  std::vector<std::string_view> stringList(Name name) const;
  RecordPtr record(Name name) const;

  std::string_view id() const;
  bool deleted() const;

  // One 32-bit value derived from the fields (today: a note's checklist tally), made by
  // make(record) the first time it is asked and kept with the value. Any thread may ask: two
  // threads asking at once both derive the same value.
  template <class Make>
  std::uint32_t derived(Make&& make) const {
    std::uint32_t v = derived_.load(std::memory_order_relaxed);
    if (v == kNotDerived) {
      v = make(*this);
      derived_.store(v, std::memory_order_relaxed);
    }
    return v;
  }
  static constexpr std::uint32_t kNotDerived = 0xFFFFFFFFu;

 private:
  Fields fields_;
  mutable std::atomic<std::uint32_t> derived_{kNotDerived};
};

// Builds a new record from an old one (or from nothing); the old record is never touched.
class RecordBuilder {
 public:
  RecordBuilder() = default;
  explicit RecordBuilder(const Record& from) : fields_(from.fields()) {}
  RecordBuilder& set(Name name, Value value);
  RecordBuilder& erase(Name name);
  RecordBuilder& apply(const Fields& changes);
  const Value* find(Name name) const;
  RecordPtr build() &&;
  RecordPtr build() const&;

 private:
  Fields fields_;
};

// The record with every field whose name begins with "_" removed.
RecordPtr stripBookkeeping(const Record& r);

// The record kinds, in the fixed order every loop over all kinds follows.
enum class Kind : std::uint8_t { Notebooks, Tags, Notes, Attachments, SavedSearches };
inline constexpr std::array<Kind, 5> RECORD_KINDS = {Kind::Notebooks, Kind::Tags, Kind::Notes,
                                                     Kind::Attachments, Kind::SavedSearches};
std::string_view tableName(Kind kind);
std::optional<Kind> kindFromTable(std::string_view table);

// Field names of the records.
namespace field {
// common
inline const Name id{"id"};
inline const Name created_at{"created_at"};
inline const Name modified_at{"modified_at"};
inline const Name deleted{"deleted"};
inline const Name server_seq{"server_seq"};
// bookkeeping
inline const Name _dirty{"_dirty"};
inline const Name _rev{"_rev"};
inline const Name _base{"_base"};
inline const Name _base_seq{"_base_seq"};
// added by the backend
inline const Name writer{"writer"};
inline const Name user_id{"user_id"};
inline const Name server_updated_at{"server_updated_at"};
// notebooks
inline const Name name{"name"};
inline const Name stack{"stack"};
inline const Name is_default{"is_default"};
// tags
inline const Name parent_id{"parent_id"};
// notes
inline const Name notebook_id{"notebook_id"};
inline const Name title{"title"};
inline const Name content{"content"};
inline const Name content_text{"content_text"};
inline const Name tag_ids{"tag_ids"};
inline const Name is_shortcut{"is_shortcut"};
inline const Name reminder_at{"reminder_at"};
inline const Name reminder_done_at{"reminder_done_at"};
inline const Name source_url{"source_url"};
inline const Name trashed_at{"trashed_at"};
inline const Name is_template{"is_template"};
// attachments
inline const Name note_id{"note_id"};
inline const Name file_name{"file_name"};
inline const Name mime{"mime"};
inline const Name size{"size"};
inline const Name storage_path{"storage_path"};
inline const Name uploaded{"uploaded"};
inline const Name ocr_text{"ocr_text"};
// saved searches
inline const Name query{"query"};
}  // namespace field

}  // namespace qm
