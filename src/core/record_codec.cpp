/*
 * Turns records into a compact byte form for storage and back, and converts records to and from
 * nlohmann JSON. An encoded record is a version byte and a field list: a varint count, then per
 * field a varint name code (position in knownNames plus one, or 0 with the name spelled out) and a
 * tagged value. Reader walks the bytes with bounds checks, a sticky failure flag and a nesting
 * limit. decodeRecord accepts only input that parses without failure and is consumed to the last
 * byte.
 */
#include "core/record_codec.h"

#include <cstring>
#include <nlohmann/json.hpp>

namespace qm {

namespace {

// Leads every encoded record; decodeRecord rejects any other first byte.
constexpr unsigned char kFormatVersion = 1;

// Field names stored as one-byte codes. Append only: stored databases refer to these positions.
const std::vector<Name>& knownNames() {
  // putFields and Reader::fields index this same vector, so field::id is written as code 1 and
  // read back from position 0.
  static const std::vector<Name> names = {field::id,
                                          field::created_at,
                                          field::modified_at,
                                          field::deleted,
                                          field::server_seq,
                                          field::_dirty,
                                          field::_rev,
                                          field::_base,
                                          field::_base_seq,
                                          field::writer,
                                          field::name,
                                          field::stack,
                                          field::is_default,
                                          field::parent_id,
                                          field::notebook_id,
                                          field::title,
                                          field::content,
                                          field::content_text,
                                          field::tag_ids,
                                          field::is_shortcut,
                                          field::reminder_at,
                                          field::reminder_done_at,
                                          field::source_url,
                                          field::trashed_at,
                                          field::is_template,
                                          field::note_id,
                                          field::file_name,
                                          field::mime,
                                          field::size,
                                          field::storage_path,
                                          field::uploaded,
                                          field::ocr_text,
                                          field::query,
                                          field::user_id,
                                          field::server_updated_at};
  return names;
}

// Tag byte in front of every value; booleans carry their value in the tag and have no payload.
enum Type : unsigned char { kNull, kFalse, kTrue, kInt, kDouble, kString, kList, kRecord };

// Seven bits per byte, low bits first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02, and a full 64-bit value takes ten bytes.
void putVarint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Length-prefixed with no terminator, so embedded zero bytes round-trip.
void putString(std::string& out, std::string_view s) {
  putVarint(out, s.size());
  out.append(s);
}

void putFields(std::string& out, const Fields& fields);

void putValue(std::string& out, const Value& v) {
  switch (v.storage().index()) {
    case 0:
      out.push_back(kNull);
      break;
    case 1:
      out.push_back(v.asBool() ? kTrue : kFalse);
      break;
    case 2: {
      out.push_back(kInt);
      const std::int64_t i = v.asInt();
      // Zigzag mapping keeps small negative numbers short: 0→0, -1→1, 1→2, -2→3; i >> 63 is all
      // ones for negatives and zero otherwise.
      putVarint(out, (static_cast<std::uint64_t>(i) << 1) ^ static_cast<std::uint64_t>(i >> 63));
      break;
    }
    case 3: {
      out.push_back(kDouble);
      char buf[8];
      const double d = v.asDouble();
      // The double's in-memory bytes are copied as they are, and Reader copies them back the same
      // way.
      std::memcpy(buf, &d, 8);
      out.append(buf, 8);
      break;
    }
    case 4:
      out.push_back(kString);
      putString(out, v.asString());
      break;
    case 5:
      out.push_back(kList);
      putVarint(out, v.asList().size());
      for (const auto& item : v.asList()) putValue(out, item);
      break;
    case 6:
      out.push_back(kRecord);
      putFields(out, v.asRecord()->fields());
      break;
  }
}

void putFields(std::string& out, const Fields& fields) {
  const auto& known = knownNames();
  putVarint(out, fields.size());
  for (const auto& f : fields) {
    std::size_t code = 0;
    for (std::size_t i = 0; i < known.size(); ++i) {
      if (known[i] == f.name) {
        code = i + 1;
        break;
      }
    }
    putVarint(out, code);
    // Code 0 means the name follows as a length-prefixed string, which is how names outside the
    // table are stored.
    if (code == 0) putString(out, f.name.str());
    putValue(out, f.value);
  }
}

// A cursor over the input. Errors set failed_ instead of throwing; callers check it, and
// decodeRecord discards the whole result when it is set.
class Reader {
 public:
  explicit Reader(std::string_view in) : p_(in.data()), end_(in.data() + in.size()) {}
  bool failed() const { return failed_; }
  bool atEnd() const { return p_ == end_; }

  unsigned char byte() {
    if (p_ >= end_) return fail(), 0;
    return static_cast<unsigned char>(*p_++);
  }
  std::uint64_t varint() {
    std::uint64_t v = 0;
    // At most ten bytes are read; a tenth byte that still has the continuation bit fails.
    for (int shift = 0; shift < 64; shift += 7) {
      const unsigned char b = byte();
      if (failed_) return 0;
      v |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    return fail(), 0;
  }
  std::string_view bytes(std::uint64_t n) {
    // Comparing n with the bytes left before forming the view keeps p_ inside the input even for a
    // huge n.
    if (n > static_cast<std::uint64_t>(end_ - p_)) return fail(), std::string_view();
    std::string_view s(p_, n);
    p_ += n;
    return s;
  }

  Value value(int depth) {
    // Lists and records nested deeper than 64 levels fail instead of recursing further.
    if (depth > 64) return fail(), Value();
    switch (byte()) {
      case kNull:
        return Value();
      case kFalse:
        return Value(false);
      case kTrue:
        return Value(true);
      case kInt: {
        const std::uint64_t z = varint();
        // ~(z & 1) + 1 is 0 or all ones, undoing the zigzag: z = 3 gives 1 ^ ~0 = -2.
        return Value(static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)));
      }
      case kDouble: {
        auto s = bytes(8);
        double d = 0;
        if (!failed_) std::memcpy(&d, s.data(), 8);
        return Value(d);
      }
      case kString:
        // If the length varint fails it returns 0, bytes(0) is empty, and the flag still marks the
        // record damaged.
        return Value(std::string(bytes(varint())));
      case kList: {
        const std::uint64_t n = varint();
        // Every element takes at least one byte, so a count above the bytes left cannot be valid;
        // checking it first keeps reserve from asking for a huge block.
        if (n > static_cast<std::uint64_t>(end_ - p_)) return fail(), Value();
        Value::List list;
        list.reserve(n);
        for (std::uint64_t i = 0; i < n && !failed_; ++i) list.push_back(value(depth + 1));
        return Value(std::move(list));
      }
      case kRecord:
        return Value(std::make_shared<const Record>(fields(depth + 1)));
      default:
        return fail(), Value();
    }
  }

  Fields fields(int depth) {
    const auto& known = knownNames();
    const std::uint64_t n = varint();
    Fields out;
    // Each field needs at least its one-byte code, the same bound as for lists.
    if (n > static_cast<std::uint64_t>(end_ - p_)) return fail(), out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n && !failed_; ++i) {
      const std::uint64_t code = varint();
      if (failed_) break;
      if (code > known.size()) return fail(), out;
      // Inline names are interned here, so they compare by pointer like the table's.
      Name name = code ? known[code - 1] : Name(bytes(varint()));
      out.push_back(Field{name, value(depth)});
    }
    return out;
  }

 private:
  void fail() { failed_ = true; }
  const char* p_;
  const char* end_;
  bool failed_ = false;
};

}  // namespace

// hint only sizes the reservation; the bytes written do not depend on it.
std::string encodeRecord(const Record& record) {
  std::string out;
  std::size_t hint = 16;
  for (const auto& f : record.fields())
    if (f.value.isString()) hint += f.value.asString().size() + 4;
  out.reserve(hint + record.fields().size() * 4);
  out.push_back(static_cast<char>(kFormatVersion));
  putFields(out, record.fields());
  return out;
}

Result<RecordPtr> decodeRecord(std::string_view bytes) {
  Reader r(bytes);
  // Empty input fails inside byte(), which returns 0 and so reports an unknown format.
  if (r.byte() != kFormatVersion) return Error{"unknown record format"};
  Fields fields = r.fields(0);
  // Trailing bytes after the field list count as damage, not as ignored padding.
  if (r.failed() || !r.atEnd()) return Error{"damaged record"};
  return RecordPtr(std::make_shared<const Record>(std::move(fields)));
}

// Index 0 (null) falls through to JSON null.
nlohmann::json toJson(const Value& v) {
  switch (v.storage().index()) {
    case 1:
      return v.asBool();
    case 2:
      return v.asInt();
    case 3:
      return v.asDouble();
    case 4:
      return v.asString();
    case 5: {
      auto arr = nlohmann::json::array();
      for (const auto& item : v.asList()) arr.push_back(toJson(item));
      return arr;
    }
    case 6:
      return toJson(*v.asRecord());
  }
  return nullptr;
}

nlohmann::json toJson(const Record& record) {
  // ordered_json would keep order on the wire, but plain json sorts keys; callers that need
  // the field order read record.fields() directly.
  auto obj = nlohmann::json::object();
  // A repeated name keeps the last value.
  for (const auto& f : record.fields()) obj[std::string(f.name.str())] = toJson(f.value);
  return obj;
}

Value valueFromJson(const nlohmann::json& j) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::boolean:
      return Value(j.get<bool>());
    case T::number_integer:
      return Value(j.get<std::int64_t>());
    case T::number_unsigned: {
      const auto u = j.get<std::uint64_t>();
      // Unsigned values above INT64_MAX become doubles and may lose low digits.
      return u > std::uint64_t(INT64_MAX) ? Value(double(u)) : Value(std::int64_t(u));
    }
    case T::number_float:
      return Value(j.get<double>());
    case T::string:
      return Value(j.get<std::string>());
    case T::array: {
      Value::List list;
      list.reserve(j.size());
      for (const auto& item : j) list.push_back(valueFromJson(item));
      return Value(std::move(list));
    }
    case T::object:
      return Value(recordFromJson(j));
    default:
      return Value();
  }
}

// A non-object gives an empty record. Field order follows the json object's iteration, which for
// nlohmann::json is sorted by key.
RecordPtr recordFromJson(const nlohmann::json& object) {
  Fields fields;
  if (object.is_object()) {
    fields.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it)
      fields.push_back(Field{Name(it.key()), valueFromJson(it.value())});
  }
  return std::make_shared<const Record>(std::move(fields));
}

}  // namespace qm
