/*
 * Writes the store as a JEX archive. It is a tar stream of item files for stacks, notebooks, tags,
 * notes and note–tag links, followed by each attachment's bytes and its resource item.
 * JexItemWriter produces item text in slices of about a byte budget and keeps its position in
 * step_, so exportJex can call next repeatedly, on a worker when one is given, and write each
 * slice to the sink. Note bodies are rewritten on the way so that embedded attachments point at
 * compact resource ids. Attachment data is read only after all items, one attachment at a time,
 * and the archive ends with the tar end marker.
 */
#include "interchange/jex_export.h"

#include <chrono>
#include <cstdio>
#include <unordered_map>

#include "core/ids.h"
#include "core/strings.h"
#include "interchange/jex_item.h"
#include "interchange/tar.h"

namespace qm {
namespace {

// The end of the start tag that begins at `lt`: just past its ">" (quoted values may hold one).
std::size_t tagEnd(std::string_view s, std::size_t lt) {
  // Scans from just after '<' and ignores any '>' inside a single- or double-quoted value. An
  // unterminated tag gives npos, which bodyFor treats as plain text.
  char quote = 0;
  for (std::size_t i = lt + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

bool startsTag(std::string_view s, std::size_t lt, std::string_view name) {
  // The name must follow '<' directly and be followed by a space or '>', so "<imgx" and "<img/>"
  // do not count.
  if (s.compare(lt + 1, name.size(), name) != 0) return false;
  const std::size_t after = lt + 1 + name.size();
  return after < s.size() && (s[after] == ' ' || s[after] == '>');
}

// The value of the attribute written as ` name="…"` inside a tag, and where it starts.
std::optional<std::pair<std::size_t, std::string_view>> attrIn(std::string_view tag,
                                                               std::string_view name) {
  // Only the exact form of space, name, equals sign and double quote is found. The position
  // returned is that of the leading space within the tag, which bodyFor uses both to cut the
  // attribute out and to compare attribute order.
  const std::string needle = " " + std::string(name) + "=\"";
  const std::size_t at = tag.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{at, tag.substr(start, end - start)};
}

std::string lowerExtension(std::string_view fileName) {
  // Lower-cases the ASCII text after the last dot; a name with no dot gives an empty extension.
  // Example: "Photo.Scan.JPG" gives "jpg".
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext;
  for (char c : fileName.substr(dot + 1)) ext += asciiLower(c);
  return ext;
}

std::string headerText(std::string_view name, std::uint64_t size, std::int64_t mtime) {
  const auto h = tar::fileHeader(name, size, mtime);
  return std::string(h.data(), h.size());
}

// Built outside the coroutines: GCC 12 cannot keep an initializer list in a coroutine frame.
template <class... S>
std::vector<std::string_view> piecesOf(const S&... s) {
  // The views point into the arguments, which must outlive the returned vector.
  return {std::string_view(s)...};
}

using AttachmentIndex = std::unordered_map<std::string_view, const Record*>;

// Copies content and changes two kinds of start tag. An img with data-attachment-id gets that
// attribute replaced by src=":/<compact id>". A div whose data-type="attachment" comes before its
// data-attachment-id becomes, together with everything up to the next "</div>", a paragraph
// linking to the attachment. Every other '<' is copied as is, and scanning resumes after it.
std::string bodyFor(std::string_view content, const AttachmentIndex& attachments) {
  std::string out;
  out.reserve(content.size() + 64);
  std::size_t i = 0;
  while (i < content.size()) {
    const std::size_t lt = content.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(content.substr(i));
      break;
    }
    out.append(content.substr(i, lt - i));
    const bool img = startsTag(content, lt, "img");
    const bool div = !img && startsTag(content, lt, "div");
    const std::size_t end = (img || div) ? tagEnd(content, lt) : std::string_view::npos;
    if (end != std::string_view::npos) {
      const std::string_view tag = content.substr(lt, end - lt);
      const auto id = attrIn(tag, "data-attachment-id");
      if (img && id) {
        const std::string_view rest = tag.substr(id->first);
        // This is the offset just past the attribute's closing quote, searched from after the
        // opening quote. Example: in ` data-attachment-id="X" alt=""` it skips `
        // data-attachment-id="X"`, so the img keeps its other attributes in place.
        const std::size_t attrLength =
            rest.find('"', std::string_view(" data-attachment-id=\"").size()) + 1;
        out.append(tag.substr(0, id->first));
        out += " src=\":/" + jex::compactId(id->second) + "\"";
        out.append(rest.substr(attrLength));
        i = end;
        continue;
      }
      const auto type = div ? attrIn(tag, "data-type") : std::nullopt;
      const std::size_t close = content.find("</div>", end);
      if (type && id && type->second == "attachment" && type->first < id->first &&
          close != std::string_view::npos) {
        auto it = attachments.find(id->second);
        const std::string_view name =
            it != attachments.end() ? it->second->str(field::file_name) : "pielikums";
        out += "<p><a href=\":/" + jex::compactId(id->second) + "\">";
        // & as well as <, so that a name holding an entity's spelling reads back as written.
        for (char c : name) {
          if (c == '<')
            out += "&lt;";
          else if (c == '&')
            out += "&amp;";
          else
            out += c;
        }
        out += "</a></p>";
        // Skips past the six characters of "</div>"; the div's inner content is dropped.
        i = close + 6;
        continue;
      }
    }
    out += '<';
    i = lt + 1;
  }
  return out;
}

AttachmentIndex indexAttachments(const Snapshot& snapshot) {
  // Keys are views into the ids of snapshot records, so the index must not outlive the snapshot.
  AttachmentIndex index;
  index.reserve(snapshot.attachments.size());
  for (const RecordPtr& a : snapshot.attachments) index.emplace(a->id(), a.get());
  return index;
}

}  // namespace

std::string jexBody(std::string_view content, const Snapshot& snapshot) {
  // Builds a fresh attachment index on each call, whereas JexItemWriter builds one and reuses it
  // for all notes.
  return bodyFor(content, indexAttachments(snapshot));
}

JexItemWriter::JexItemWriter(SnapshotPtr snapshot, std::int64_t mtimeSeconds)
    : snapshot_(std::move(snapshot)),
      mtime_(mtimeSeconds),
      exportTime_(formatIso(TimePoint(std::chrono::seconds(mtimeSeconds)))) {
  // Holding the snapshot keeps the raw record pointers in notes_ valid. Non-trashed notes come
  // first, then templates, and all of them are exported as notes.
  for (const RecordPtr& n : snapshot_->notes) {
    if (!inTrash(*n)) notes_.push_back(n.get());
  }
  for (const RecordPtr& n : snapshot_->templates) notes_.push_back(n.get());
}

void JexItemWriter::appendMember(std::string& out, std::string_view name, std::string_view text) {
  // Each member is a tar header, then the text, then padding up to the block size.
  const auto header = tar::fileHeader(name, text.size(), mtime_);
  out.append(header.data(), header.size());
  out.append(text);
  out.append(tar::padding(text.size()));
}

void JexItemWriter::writeFolders(std::string& out) {
  std::unordered_map<std::string_view, std::string> stacks;
  // A stack becomes a folder of its own, with a fresh id and the export time as its dates, the
  // first time a notebook names it. It is written just before that notebook. Notebooks without a
  // stack get an empty parent_id.
  for (const RecordPtr& nb : snapshot_->notebooks) {
    std::string parent;
    if (auto stack = nb->optStr(field::stack); stack && !stack->empty()) {
      auto [it, fresh] = stacks.try_emplace(*stack);
      if (fresh) {
        it->second = jex::compactId(newUuid());
        item_.clear();
        jex::appendItem(item_, *stack, {},
                        {{"id", it->second},
                         {"parent_id", ""},
                         {"created_time", exportTime_},
                         {"updated_time", exportTime_},
                         {"type_", jex::kFolder}});
        appendMember(out, it->second + ".md", item_);
      }
      parent = it->second;
    }
    const std::string id = jex::compactId(nb->id());
    item_.clear();
    jex::appendItem(item_, nb->str(field::name), {},
                    {{"id", id},
                     {"parent_id", parent},
                     {"created_time", nb->str(field::created_at)},
                     {"updated_time", nb->str(field::modified_at)},
                     {"type_", jex::kFolder}});
    appendMember(out, id + ".md", item_);
  }
}

void JexItemWriter::writeTags(std::string& out) {
  for (const RecordPtr& tag : snapshot_->tags) {
    const std::string id = jex::compactId(tag->id());
    item_.clear();
    jex::appendItem(item_, tag->str(field::name), {},
                    {{"id", id},
                     {"created_time", tag->str(field::created_at)},
                     {"updated_time", tag->str(field::modified_at)},
                     {"type_", jex::kTag}});
    appendMember(out, id + ".md", item_);
  }
}

void JexItemWriter::writeNote(std::string& out, const Record& note) {
  const std::string id = jex::compactId(note.id());
  const std::string parent = jex::compactId(note.str(field::notebook_id));
  const auto reminder = note.optStr(field::reminder_at);
  const std::string due = jex::millisText(reminder);
  const std::string done = reminder ? jex::millisText(note.optStr(field::reminder_done_at)) : "0";
  std::string sourceUrl(note.str(field::source_url));
  // Line breaks in the source URL become spaces so the value is written on one line.
  for (char& c : sourceUrl) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // Uses the index built at the start of next(), so writeNote must not run before that first step.
  const std::string body = bodyFor(note.str(field::content), attachmentIndex_);
  item_.clear();
  jex::appendItem(item_, note.str(field::title), body,
                  {{"id", id},
                   {"parent_id", parent},
                   {"created_time", note.str(field::created_at)},
                   {"updated_time", note.str(field::modified_at)},
                   {"user_created_time", note.str(field::created_at)},
                   {"user_updated_time", note.str(field::modified_at)},
                   {"is_todo", reminder ? "1" : "0"},
                   {"todo_due", due},
                   {"todo_completed", done},
                   {"source_url", sourceUrl},
                   {"markup_language", "2"},
                   {"type_", jex::kNote}});
  appendMember(out, id + ".md", item_);
  // Each tag on the note becomes a separate link item with a fresh id, dated with the note's
  // modified time.
  for (std::string_view tagId : note.stringList(field::tag_ids)) {
    const std::string linkId = jex::compactId(newUuid());
    item_.clear();
    jex::appendItem(item_, {}, {},
                    {{"id", linkId},
                     {"note_id", id},
                     {"tag_id", jex::compactId(tagId)},
                     {"created_time", note.str(field::modified_at)},
                     {"updated_time", note.str(field::modified_at)},
                     {"type_", jex::kNoteTag}});
    appendMember(out, linkId + ".md", item_);
  }
}

bool JexItemWriter::next(std::string& out, std::size_t budget) {
  // The first call writes all folders and tags. After that, step_ - 1 is the position of the next
  // note in notes_. Notes are added while out is below the budget, so a slice can exceed it by one
  // note's items; with a budget of 1000 bytes and out at 990, one more whole note is still
  // written. Returns true while notes remain.
  if (step_ == 0) {
    attachmentIndex_ = indexAttachments(*snapshot_);
    writeFolders(out);
    writeTags(out);
    step_ = 1;
  }
  while (step_ - 1 < notes_.size() && out.size() < budget) {
    writeNote(out, *notes_[step_ - 1]);
    ++step_;
  }
  if (step_ - 1 < notes_.size()) return true;
  // Once every note is written, attachments_ collects the attachments whose note is among the
  // exported notes, so attachments of trashed notes are left out.
  if (attachments_.empty()) {
    std::unordered_map<std::string_view, bool> written;
    written.reserve(notes_.size());
    for (const Record* n : notes_) written.emplace(n->id(), true);
    for (const RecordPtr& a : snapshot_->attachments) {
      if (written.contains(a->str(field::note_id))) attachments_.push_back(a);
    }
  }
  return false;
}

std::string jexResourceName(const Record& attachment) {
  // Example: "Scan.PDF" gives resources/<compact id>.pdf, and a name without a dot gives no
  // extension.
  std::string name = "resources/" + jex::compactId(attachment.id());
  const std::string ext = lowerExtension(attachment.str(field::file_name));
  // An extension holding a "/" would put the bytes under another name when read back.
  if (!ext.empty() && ext.find('/') == std::string::npos) name += "." + ext;
  return name;
}

std::string jexResourceItem(const Record& attachment, std::uint64_t size) {
  // The size written is the one passed in, which exportJex takes from the bytes it actually read.
  const std::string_view fileName = attachment.str(field::file_name);
  const std::string sizeText = std::to_string(size);
  const std::string ext = lowerExtension(fileName);
  std::string item;
  jex::appendItem(item, fileName, {},
                  {{"id", jex::compactId(attachment.id())},
                   {"mime", attachment.str(field::mime)},
                   {"filename", fileName},
                   {"file_extension", ext},
                   {"size", sizeText},
                   {"created_time", attachment.str(field::created_at)},
                   {"updated_time", attachment.str(field::modified_at)},
                   {"type_", jex::kResource}});
  return item;
}

Task<Result<JexExportResult>> exportJex(std::shared_ptr<Repository> repo, ByteSink& sink,
                                        JexExportOptions options) {
  // Shared, so the formatting lambda can hold the writer while it runs on the worker.
  auto writer = std::make_shared<JexItemWriter>(repo->getSnapshot(), options.mtimeSeconds);
  JexExportResult result;
  const std::size_t budget = options.sliceBytes;
  // Each pass formats one slice, on the worker when one is given, and writes it to the sink. An
  // empty slice is not written, but the loop still checks whether more remain.
  for (bool more = true; more;) {
    std::pair<std::string, bool> slice;
    auto format = [writer, budget] {
      std::pair<std::string, bool> s;
      s.second = writer->next(s.first, budget);
      return s;
    };
    if (options.worker) {
      slice = co_await runOnWorker(*options.worker, format);
    } else {
      slice = format();
    }
    more = slice.second;
    if (slice.first.empty()) continue;
    if (Status s = co_await sink.write(piecesOf(slice.first)); !s) co_return Error{s.message()};
    result.bytes += slice.first.size();
  }
  result.notes = writer->noteCount();
  for (const RecordPtr& a : writer->attachments()) {
    std::optional<Bytes> data = co_await repo->getAttachmentData(std::string(a->id()));
    // An attachment without data is counted as missing and left out, although notes may still link
    // to it.
    if (!data || data->empty()) {
      ++result.missing;
      continue;
    }
    // Headers as strings: GCC 12 cannot keep a std::array in a coroutine frame.
    const std::string item = jexResourceItem(*a, data->size());
    const std::string header = headerText(jexResourceName(*a), data->size(), options.mtimeSeconds);
    const std::string itemHeader =
        headerText(jex::compactId(a->id()) + ".md", item.size(), options.mtimeSeconds);
    // The resource bytes and their item go out in one write: header, data, padding, then the
    // item's header, text and padding.
    std::vector<std::string_view> pieces = piecesOf(header, *data, tar::padding(data->size()),
                                                    itemHeader, item, tar::padding(item.size()));
    if (Status s = co_await sink.write(std::move(pieces)); !s) co_return Error{s.message()};
    // Each header is one tar block, so the total counts two blocks plus both contents and their
    // padding.
    result.bytes += 2 * tar::kBlock + data->size() + tar::padding(data->size()).size() +
                    item.size() + tar::padding(item.size()).size();
    ++result.attachments;
  }
  // The end-of-archive marker is written last, after every attachment.
  if (Status s = co_await sink.write(piecesOf(tar::endOfArchive())); !s)
    co_return Error{s.message()};
  result.bytes += tar::endOfArchive().size();
  co_return result;
}

std::string backupFileName(TimePoint now) {
  // Whole days since the clock's epoch are turned into a civil year, month and day. The file name
  // shows them as a four-digit year and a two-digit month and day.
  const auto days = std::chrono::floor<std::chrono::days>(now.time_since_epoch()).count();
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char date[32];
  std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return std::string("Quillmark-") + date + ".jex";
}

}  // namespace qm
