#include "sync/wire_row.h"

#include <charconv>

#include "content/note_body.h"
#include "core/text_utils.h"

namespace qm::sync {

namespace {
const Name kBaseSeqWire{"base_seq"};
}  // namespace

RecordPtr encodePushRow(const Record& record, std::string_view deviceId) {
  const std::int64_t base = record.has(field::_base_seq) ? record.integer(field::_base_seq, 0)
                                                         : record.integer(field::server_seq, 0);
  Fields out;
  out.reserve(record.fields().size() + 2);
  for (const auto& f : record.fields()) {
    if (f.name.isBookkeeping() || f.name == field::server_seq || f.name == field::writer ||
        f.name == kBaseSeqWire)
      continue;
    out.push_back(f);
  }
  out.push_back({field::writer, Value(deviceId)});
  out.push_back({kBaseSeqWire, Value(base)});
  return std::make_shared<const Record>(std::move(out));
}

RecordPtr decodePulledRow(Kind kind, const RecordPtr& row) {
  if (kind != Kind::Notes) return row;
  const Value* body = row->find(field::content);
  if (!body || !body->isString()) return row;
  std::string canonical = content::canonicalBody(body->asString());
  if (canonical == body->asString()) return row;
  // Another writer (an older client, a hand-made row) stored a body the editor would write
  // differently; keep it in the one form every reader here expects.
  std::string text = htmlToText(canonical);
  return RecordBuilder(*row)
      .set(field::content, std::move(canonical))
      .set(field::content_text, std::move(text))
      .build();
}

std::int64_t serverSeqOf(const Record& row) {
  const Value* v = row.find(field::server_seq);
  if (!v) return 0;
  if (v->isInt()) return v->asInt();
  if (v->isDouble()) {
    const double d = v->asDouble();
    // Out of range (or NaN) is no sequence number; casting it would be undefined.
    if (!(d >= 0 && d < 9223372036854775808.0)) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (v->isString()) {
    const std::string& s = v->asString();
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && p == s.data() + s.size()) return n;
  }
  return 0;
}

}  // namespace qm::sync
