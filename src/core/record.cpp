/*
 * Implements interned field names, JSON-shaped values, read-only records and the builder that
 * makes new ones. Every Name is created through one process-wide table, so each Name for the same
 * text holds the same string pointer and the field lookups below compare pointers. Records answer
 * typed reads by scanning their ordered fields, and RecordBuilder copies, edits and freezes a
 * field list into a new shared Record.
 */
#include "core/record.h"

#include <mutex>
#include <unordered_set>

namespace qm {

namespace {
struct Interned {
  std::mutex mutex;
  std::unordered_set<std::string> names;  // node-based: element addresses never move
};
Interned& interned() {
  static Interned* table = new Interned;  // never destroyed: names outlive every static record
  return *table;
}
}  // namespace

// emplace returns the existing element when the text is already present, so equal texts yield one
// address; the lock covers lookup and insert together.
Name::Name(std::string_view text) {
  auto& t = interned();
  std::lock_guard lock(t.mutex);
  p_ = &*t.names.emplace(text).first;
}

Value Value::strings(const std::vector<std::string>& items) {
  List l;
  l.reserve(items.size());
  for (const auto& s : items) l.emplace_back(s);
  return Value(std::move(l));
}

// Field order counts: the same fields in another order compare unequal.
static bool sameRecordJson(const Record& a, const Record& b) {
  const auto& fa = a.fields();
  const auto& fb = b.fields();
  if (fa.size() != fb.size()) return false;
  for (std::size_t i = 0; i < fa.size(); ++i) {
    if (!(fa[i].name == fb[i].name) || !fa[i].value.sameJson(fb[i].value)) return false;
  }
  return true;
}

bool Value::sameJson(const Value& o) const {
  // Two ints compare exactly, which matters above 2^53 where converting both to double could merge
  // distinct values; a mixed int and double compare as doubles.
  if (isNumber() && o.isNumber()) {
    if (isInt() && o.isInt()) return asInt() == o.asInt();
    return asNumber() == o.asNumber();
  }
  if (v_.index() != o.v_.index()) return false;
  // Indexes follow Storage: 0 null, 1 bool, 4 string, 5 list, 6 record; ints and doubles never
  // reach this switch.
  switch (v_.index()) {
    case 0:
      return true;
    case 1:
      return asBool() == o.asBool();
    case 4:
      return asString() == o.asString();
    case 5: {
      const auto& a = asList();
      const auto& b = o.asList();
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].sameJson(b[i])) return false;
      return true;
    }
    case 6:
      // Value never holds a null RecordPtr, so both dereferences are valid; the pointer test skips
      // the field walk for a shared record.
      return asRecord() == o.asRecord() || sameRecordJson(*asRecord(), *o.asRecord());
  }
  return false;
}

const Value* Record::find(Name name) const {
  for (const auto& f : fields_)
    if (f.name == name) return &f.value;
  return nullptr;
}

std::string_view Record::str(Name name) const {
  const Value* v = find(name);
  return v && v->isString() ? std::string_view(v->asString()) : std::string_view();
}

std::optional<std::string_view> Record::optStr(Name name) const {
  const Value* v = find(name);
  if (!v || !v->isString()) return std::nullopt;
  return std::string_view(v->asString());
}

bool Record::flag(Name name) const {
  const Value* v = find(name);
  if (!v) return false;
  if (v->isBool()) return v->asBool();
  if (v->isNumber()) return v->asNumber() != 0;
  return false;
}

// Doubles are truncated toward zero: 2.9 reads 2, -2.9 reads -2; strings and other kinds give the
// fallback.
std::int64_t Record::integer(Name name, std::int64_t fallback) const {
  const Value* v = find(name);
  if (!v) return fallback;
  if (v->isInt()) return v->asInt();
  if (v->isDouble()) return static_cast<std::int64_t>(v->asDouble());
  return fallback;
}

bool Record::isNull(Name name) const {
  const Value* v = find(name);
  return !v || v->isNull();
}

// Non-string items are dropped; the views point into this record and stay valid only while it
// lives.
std::vector<std::string_view> Record::stringList(Name name) const {
  std::vector<std::string_view> out;
  const Value* v = find(name);
  if (!v || !v->isList()) return out;
  out.reserve(v->asList().size());
  for (const auto& item : v->asList())
    if (item.isString()) out.emplace_back(item.asString());
  return out;
}

RecordPtr Record::record(Name name) const {
  const Value* v = find(name);
  return v && v->isRecord() ? v->asRecord() : nullptr;
}

std::string_view Record::id() const {
  return str(field::id);
}
bool Record::deleted() const {
  return flag(field::deleted);
}

// An existing field is replaced in place, keeping its position; a new name goes to the end.
RecordBuilder& RecordBuilder::set(Name name, Value value) {
  for (auto& f : fields_) {
    if (f.name == name) {
      f.value = std::move(value);
      return *this;
    }
  }
  fields_.push_back(Field{name, std::move(value)});
  return *this;
}

RecordBuilder& RecordBuilder::erase(Name name) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (it->name == name) {
      fields_.erase(it);
      break;
    }
  }
  return *this;
}

RecordBuilder& RecordBuilder::apply(const Fields& changes) {
  for (const auto& c : changes) set(c.name, c.value);
  return *this;
}

const Value* RecordBuilder::find(Name name) const {
  for (const auto& f : fields_)
    if (f.name == name) return &f.value;
  return nullptr;
}

// Moves the fields out, leaving the builder spent; the const& overload copies, so that builder can
// keep building.
RecordPtr RecordBuilder::build() && {
  fields_.shrink_to_fit();
  return std::make_shared<const Record>(std::move(fields_));
}

RecordPtr RecordBuilder::build() const& {
  Fields copy = fields_;
  copy.shrink_to_fit();
  return std::make_shared<const Record>(std::move(copy));
}

// Only top-level names are tested; the values of kept fields, nested records included, are copied
// as they are.
RecordPtr stripBookkeeping(const Record& r) {
  Fields out;
  out.reserve(r.fields().size());
  for (const auto& f : r.fields())
    if (!f.name.isBookkeeping()) out.push_back(f);
  return std::make_shared<const Record>(std::move(out));
}

std::string_view tableName(Kind kind) {
  switch (kind) {
    case Kind::Notebooks:
      return "notebooks";
    case Kind::Tags:
      return "tags";
    case Kind::Notes:
      return "notes";
    case Kind::Attachments:
      return "attachments";
    case Kind::SavedSearches:
      return "saved_searches";
  }
  return {};
}

// Linear search over RECORD_KINDS through tableName; an unknown table gives nullopt.
std::optional<Kind> kindFromTable(std::string_view table) {
  for (Kind k : RECORD_KINDS)
    if (tableName(k) == table) return k;
  return std::nullopt;
}

}  // namespace qm
