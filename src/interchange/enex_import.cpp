/*
 * Streams ENEX XML through a libxml2 SAX push parser whose start, end and text callbacks track
 * element depth. They collect the first title, content, dates and attributes of each note, all its
 * tags, and its resources into a NoteState. Resource Base64 is decoded as it arrives and written
 * to the run's spool in chunks while being hashed with MD5. When a note closes, finishNote turns
 * it into a Pending entry carrying names, dates and issues. Every 256 entries, and at the end of
 * each file, flush converts their ENML on several threads and appends notes and issues to the
 * ImportRun in document order. importEnexFiles drives one parser per file, in chunks, checking for
 * cancellation and reporting progress between them.
 */
#include "interchange/enex_import.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "content/messages.h"
#include "core/ids.h"
#include "core/strings.h"
#include "core/text_utils.h"
#include "interchange/enml.h"

namespace qm {
namespace {

// Both the size of each input chunk and the amount of decoded resource bytes gathered before they
// are written to the spool.
constexpr std::size_t kChunk = 256 * 1024;
// Titles, tags, dates, addresses and names are short; a longer value is cut here.
constexpr std::size_t kMaxSmallValue = 1 << 20;

// A null pointer from libxml2 reads as an empty name.
std::string_view sv(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// Base64 decoded as it arrives: white space anywhere is skipped, "=" may only close the data.
class Base64Stream {
 public:
  // Appends the decoded bytes of the chunk to out; false once the data is not Base64.
  bool feed(std::string_view chunk, std::string& out) {
    // Once broken, the stream stays broken: later chunks decode nothing and finish also fails.
    if (broken_) return false;
    for (const char c : chunk) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
      // A "=" is only counted, never decoded. Any symbol after it fails, so padding can only close
      // the data, and a third "=" fails too.
      if (c == '=') {
        ++padding_;
        if (padding_ > 2) return fail();
        continue;
      }
      const int v = value(c);
      if (v < 0 || padding_ > 0) return fail();
      buffer_ = (buffer_ << 6) | static_cast<std::uint32_t>(v);
      bits_ += 6;
      ++symbols_;
      // Six bits per symbol, so every four symbols (24 bits) give three bytes. Only the low bits
      // of buffer_ are read, so older bits shifting out do not matter.
      if (bits_ >= 8) {
        bits_ -= 8;
        out += static_cast<char>((buffer_ >> bits_) & 0xFF);
      }
    }
    return true;
  }
  // True when the data ended where a group may end.
  bool finish() {
    if (broken_) return false;
    const std::uint64_t rest = symbols_ % 4;
    if (rest == 1) return fail();
    // For example, 2 symbols with 2 "=" or 3 symbols with 1 "=" pass. 4 symbols followed by "="
    // fail, and so do 2 symbols with a single "=". No padding at all is accepted.
    if (padding_ > 0 && (rest == 0 || (rest + padding_) != 4)) return fail();
    return true;
  }
  bool broken() const { return broken_; }

 private:
  // Plain ASCII ranges, so no table is needed.
  static int value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }
  bool fail() {
    broken_ = true;
    return false;
  }
  std::uint32_t buffer_ = 0;
  int bits_ = 0;
  int padding_ = 0;
  std::uint64_t symbols_ = 0;
  bool broken_ = false;
};

struct Md5 {
  // Wraps an OpenSSL EVP MD5 context. hex() finalises the digest, so it is called once per object,
  // after every update.
  Md5() : ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
  ~Md5() { EVP_MD_CTX_free(ctx); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx, bytes.data(), bytes.size()); }
  std::string hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &n);
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      // Each digest byte becomes two lowercase hex digits, high nibble first: 32 characters for
      // MD5.
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }
  EVP_MD_CTX* ctx;
};

// What the text inside an element is collected for.
enum class Capture {
  None,
  Title,
  Content,
  Created,
  Updated,
  Tag,
  SourceUrl,
  ReminderTime,
  ReminderDone,
  Data,
  Mime,
  FileName
};

// The saw flags make only the first data, mime and file-name element of a resource count; later
// ones are read as nothing.
struct ResourceState {
  bool sawData = false, sawMime = false, sawFileName = false;
  std::optional<std::string> mime, fileName;
  Base64Stream base64;
  std::unique_ptr<Md5> md5 = std::make_unique<Md5>();
  std::string pending;  // decoded bytes not yet in the spool
  // Spool position of the first chunk written. Later chunks follow it directly, because a parser
  // decodes one resource at a time and the spool only appends. It stays -1 when no bytes were
  // written.
  std::int64_t offset = -1;
  // Counts every decoded byte passed to flushData, including the chunk that pushed the total past
  // the limit.
  std::int64_t size = 0;
  bool tooLarge = false;
  std::optional<std::string> spoolError;
};

struct NoteState {
  std::optional<std::string> title, content, created, updated, sourceUrl, reminderTime,
      reminderDone;
  std::vector<std::string> tags;
  std::vector<ResourceState> resources;
  bool contentTooLarge = false;
};

class EnexParser {
 public:
  // hardware_concurrency may be 0, so the clamp makes the default between 1 and 4. threads_ is
  // therefore at least 1, which flush relies on when it subtracts one.
  EnexParser(std::string_view fileName, const EnexReadOptions& options, ImportRun& run)
      : threads_(options.threads > 0
                     ? options.threads
                     : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4)),
        fileName_(fileName),
        notebook_(enexNotebookName(fileName)),
        options_(options),
        run_(run) {
    xmlSAXHandler sax{};
    // The SAX2 magic is what makes libxml2 call the namespace-aware startElementNs and
    // endElementNs handlers.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &EnexParser::onStart;
    sax.endElementNs = &EnexParser::onEnd;
    sax.characters = &EnexParser::onText;
    // CDATA sections count as ordinary text, so ENML wrapped in CDATA is collected the same way.
    sax.cdataBlock = &EnexParser::onText;
    // Only the predefined entities exist: declarations are ignored, so a reference to any other
    // entity reads as nothing (or, in a file without an external subset, is an error of form),
    // and no external subset or entity is ever fetched.
    sax.getEntity = [](void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); };
    sax.getParameterEntity = [](void*, const xmlChar*) -> xmlEntityPtr { return nullptr; };
    sax.entityDecl = [](void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {};
    sax.serror = [](void*, xmlErrorPtr) {};  // errors end the parse; they are not printed
    // The parser is created with no initial bytes. If creation fails, ctxt_ stays null and every
    // feed returns false, which reports the file as invalid.
    ctxt_ = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    // HUGE lifts libxml2's 10 MB cap on one text: resources and note bodies are bounded by the
    // options instead, and no entity is ever expanded, so nothing can grow past the input.
    if (ctxt_)
      xmlCtxtUseOptions(ctxt_,
                        XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  }
  ~EnexParser() {
    if (!ctxt_) return;
    // libxml2 keeps the declarations of an internal subset in a document of its own even for a
    // SAX parse, and leaves freeing it to the caller.
    if (ctxt_->myDoc) xmlFreeDoc(ctxt_->myDoc);
    xmlFreeParserCtxt(ctxt_);
  }
  EnexParser(const EnexParser&) = delete;
  EnexParser& operator=(const EnexParser&) = delete;

  // False once the input is not well-formed XML.
  bool feed(std::string_view chunk, bool last) {
    if (!ctxt_ || failed_) return false;
    // The int cast holds because each chunk is at most kChunk bytes.
    xmlParseChunk(ctxt_, chunk.data(), static_cast<int>(chunk.size()), last ? 1 : 0);
    // wellFormed is checked after every chunk; once it is false, no further chunk is passed on.
    if (!ctxt_->wellFormed) failed_ = true;
    return !failed_;
  }
  const std::optional<std::string>& writeError() const { return writeError_; }

 private:
  // The context pointer is the one given to xmlCreatePushParserCtxt, that is, this parser.
  static EnexParser& self(void* ctx) { return *static_cast<EnexParser*>(ctx); }

  static void onStart(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*, int,
                      const xmlChar**, int, int, const xmlChar**) {
    self(ctx).start(sv(localname));
  }
  static void onEnd(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*) {
    self(ctx).end(sv(localname));
  }
  static void onText(void* ctx, const xmlChar* text, int len) {
    self(ctx).text(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(len)));
  }

  void start(std::string_view name) {
    // depth_ counts every open element. Outside a note, only a "note" start matters, at whatever
    // depth it appears.
    ++depth_;
    if (noteLevel_ == 0) {
      if (name == "note") {
        noteLevel_ = depth_;
        note_ = NoteState{};
      }
      return;
    }
    // These are counters rather than flags, so nested elements of the same name close correctly.
    if (name == "note-attributes") ++attributesOpen_;
    if (resourceLevel_ > 0 && name == "resource-attributes") ++resourceAttributesOpen_;
    // While a resource is open, another "resource" element does not start a new one.
    if (resourceLevel_ == 0 && name == "resource") {
      resourceLevel_ = depth_;
      note_.resources.emplace_back();
      return;
    }
    if (capture_ != Capture::None) return;  // text of nested elements belongs to the capture
    Capture c = Capture::None;
    if (resourceLevel_ > 0) {
      ResourceState& r = note_.resources.back();
      // Inside a resource only data, mime and file-name are captured, so a title or date there
      // does not touch the note's fields.
      if (name == "data" && !r.sawData) {
        r.sawData = true;
        c = Capture::Data;
      } else if (name == "mime" && !r.sawMime) {
        r.sawMime = true;
        r.mime.emplace();
        c = Capture::Mime;
      } else if (name == "file-name" && resourceAttributesOpen_ > 0 && !r.sawFileName) {
        r.sawFileName = true;
        r.fileName.emplace();
        c = Capture::FileName;
      }
    } else if (name == "title") {
      c = first(note_.title, Capture::Title);
    } else if (name == "content") {
      c = first(note_.content, Capture::Content);
    } else if (name == "created") {
      c = first(note_.created, Capture::Created);
    } else if (name == "updated") {
      c = first(note_.updated, Capture::Updated);
    } else if (name == "tag" && depth_ == noteLevel_ + 1) {
      note_.tags.emplace_back();
      c = Capture::Tag;
    } else if (attributesOpen_ > 0 && name == "source-url") {
      c = first(note_.sourceUrl, Capture::SourceUrl);
    } else if (attributesOpen_ > 0 && name == "reminder-time") {
      c = first(note_.reminderTime, Capture::ReminderTime);
    } else if (attributesOpen_ > 0 && name == "reminder-done-time") {
      c = first(note_.reminderDone, Capture::ReminderDone);
    }
    if (c != Capture::None) {
      capture_ = c;
      captureLevel_ = depth_;
    }
  }

  // The capture for the first element of its name only.
  static Capture first(std::optional<std::string>& slot, Capture c) {
    // Setting the optional marks the field as seen even if its text turns out empty, so any later
    // element of that name is ignored.
    if (slot) return Capture::None;
    slot.emplace();
    return c;
  }

  void end(std::string_view name) {
    if (noteLevel_ > 0) {
      // A capture ends only at the element that opened it, found by depth, not by name.
      if (capture_ != Capture::None && depth_ == captureLevel_) {
        // Data is finished before the capture is reset, so the last partial chunk still reaches
        // the spool.
        if (capture_ == Capture::Data) endData();
        capture_ = Capture::None;
      }
      if (name == "note-attributes" && attributesOpen_ > 0) --attributesOpen_;
      if (name == "resource-attributes" && resourceAttributesOpen_ > 0) --resourceAttributesOpen_;
      if (depth_ == resourceLevel_) {
        resourceLevel_ = 0;
        resourceAttributesOpen_ = 0;
      }
      if (depth_ == noteLevel_) {
        noteLevel_ = 0;
        attributesOpen_ = 0;
        // finishNote runs after the counters are cleared, so the next note starts with no open
        // attributes.
        finishNote();
      }
    }
    // depth_ is lowered last, so the checks above compare against the closing element's own depth.
    --depth_;
  }

  void text(std::string_view t) {
    switch (capture_) {
      case Capture::None:
        return;
      case Capture::Data:
        return data(t);
      case Capture::Content:
        if (note_.contentTooLarge) return;
        // Over the limit, the text gathered so far is freed and later text is ignored; finishNote
        // then skips the whole note. With the default limit, one byte past 64 MiB does this.
        if (static_cast<std::int64_t>(note_.content->size() + t.size()) >
            options_.maxContentBytes) {
          note_.contentTooLarge = true;
          note_.content->clear();
          note_.content->shrink_to_fit();
          return;
        }
        note_.content->append(t);
        return;
      default:
        break;
    }
    std::string* slot = smallSlot();
    // Text past 1 MiB is dropped: append takes only as much of t as still fits.
    if (slot && slot->size() < kMaxSmallValue)
      slot->append(t.substr(0, kMaxSmallValue - slot->size()));
  }

  std::string* smallSlot() {
    switch (capture_) {
      case Capture::Title:
        return &*note_.title;
      case Capture::Created:
        return &*note_.created;
      case Capture::Updated:
        return &*note_.updated;
      case Capture::Tag:
        return &note_.tags.back();
      case Capture::SourceUrl:
        return &*note_.sourceUrl;
      case Capture::ReminderTime:
        return &*note_.reminderTime;
      case Capture::ReminderDone:
        return &*note_.reminderDone;
      case Capture::Mime:
        return &*note_.resources.back().mime;
      case Capture::FileName:
        return &*note_.resources.back().fileName;
      default:
        return nullptr;
    }
  }

  void data(std::string_view t) {
    ResourceState& r = note_.resources.back();
    // Decoding stops for this resource at the first Base64 error, the size limit, or a spool write
    // error. Decoded bytes wait in pending until 256 KiB have gathered.
    if (r.tooLarge || r.spoolError || !r.base64.feed(t, r.pending)) return;
    if (r.pending.size() >= kChunk) flushData(r);
  }

  void endData() {
    ResourceState& r = note_.resources.back();
    // A failed finish marks the stream broken, which finishNote reports as bad Base64.
    if (r.tooLarge || r.spoolError || !r.base64.finish()) return;
    flushData(r);
  }

  void flushData(ResourceState& r) {
    if (r.pending.empty()) return;
    r.size += static_cast<std::int64_t>(r.pending.size());
    // The size check comes before hashing and writing, so a chunk that crosses maxResourceBytes is
    // neither spooled nor hashed.
    if (r.size > options_.maxResourceBytes) {
      r.tooLarge = true;
      r.pending.clear();
      return;
    }
    // The hash covers exactly the bytes spooled, in order, so it is the MD5 of the whole resource
    // that en-media elements refer to.
    r.md5->update(r.pending);
    auto at = run_.spool->append(r.pending);
    r.pending.clear();
    if (!at) {
      r.spoolError = at.message();
      // Only the first write error of the parser is kept; importEnexFiles turns it into the error
      // of the whole run once the file has been read.
      if (!writeError_) writeError_ = at.message();
      return;
    }
    if (r.offset < 0) r.offset = *at;
  }

  // A note read but not converted yet: its ENML waits for the next batch.
  struct Pending {
    ImportedNote note;
    std::string enml;
    EnexResourceMap resources;
    // before holds resource and size issues, and after holds date and tag issues, so the
    // unknown-media issue from conversion lands between them.
    std::vector<ImportIssue> before, after;  // issues around the conversion's own
    int unresolved = 0;
    bool skipped = false;
  };

 public:
  // Converts the notes read so far, on several threads, and adds them in document order.
  void flush() {
    if (pending_.empty()) return;
    // Each thread takes the next index from this shared counter, so each Pending is converted by
    // exactly one thread and needs no lock.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < pending_.size();) {
        Pending& p = pending_[i];
        if (p.skipped) continue;
        EnmlResult converted = convertEnml(p.enml, p.resources);
        p.note.content = std::move(converted.content);
        p.unresolved = converted.unresolvedMedia;
        p.enml = std::string();
      }
    };
    // There is one helper per 8 pending notes, up to threads_ - 1. For example, with 4 threads,
    // 256 notes use 3 helpers and 20 notes use 2. Fewer than 8 notes are converted on the reading
    // thread alone.
    const std::size_t helpers = std::min(threads_ - 1, pending_.size() / 8);
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    // Results are merged only after every thread has joined, in pending order, so document order
    // holds whichever thread converted a note.
    for (Pending& p : pending_) {
      for (auto& i : p.before) run_.issues.push_back(std::move(i));
      if (p.unresolved > 0) {
        run_.issues.push_back(
            {fileName_, displayTitle(p.note.title),
             msg::fill(msg::importIssueUnknownMedia, {{"count", std::to_string(p.unresolved)}})});
      }
      for (auto& i : p.after) run_.issues.push_back(std::move(i));
      // A skipped note adds only its issues.
      if (!p.skipped) run_.notes.push_back(std::move(p.note));
    }
    pending_.clear();
  }

 private:
  void finishNote() {
    NoteState n = std::move(note_);
    // note_ is reset after the move so the next note starts from an empty state.
    note_ = NoteState{};
    Pending& p = pending_.emplace_back();
    ImportedNote& out = p.note;
    out.title = std::string(trimWhitespace(n.title.value_or("")));
    auto issue = [&](std::vector<ImportIssue>& list, std::string reason) {
      list.push_back({fileName_, displayTitle(out.title), std::move(reason)});
    };
    // A note whose text was too large is reported and left out along with its resources, and it is
    // never converted.
    if (n.contentTooLarge) {
      issue(p.before, std::string(msg::importIssueNoteTooLarge));
      p.skipped = true;
      return;
    }
    // Resources first: the content refers to them by the MD5 of their bytes.
    for (ResourceState& r : n.resources) {
      // A missing or blank mime type becomes application/octet-stream.
      const std::string mime(trimWhitespace(r.mime.value_or("")));
      ImportedAttachment a;
      a.mime = mime.empty() ? "application/octet-stream" : mime;
      const std::string fileName(trimWhitespace(r.fileName.value_or("")));
      if (!fileName.empty()) {
        a.name = fileName;
      } else {
        // Without a file name the name comes from the mime subtype: "image/png" gives
        // "pielikums.png", and a type without a slash gives "pielikums.bin".
        const std::size_t slash = a.mime.find('/');
        a.name = "pielikums." +
                 (slash == std::string::npos ? std::string("bin") : a.mime.substr(slash + 1));
      }
      // The checks are ordered: bad Base64 is reported before size, a spool error stays silent,
      // and a resource with no data element reaches the size-0 check.
      if (r.base64.broken()) {
        issue(p.before, msg::fill(msg::importIssueBadBase64, {{"name", a.name}}));
        continue;
      }
      if (r.tooLarge) {
        issue(p.before, msg::fill(msg::importIssueResourceTooLarge, {{"name", a.name}}));
        continue;
      }
      if (r.spoolError) continue;  // the whole run fails with the write error
      if (r.size == 0) {
        issue(p.before, msg::fill(msg::importIssueNoData, {{"name", a.name}}));
        continue;
      }
      a.id = newUuid();
      a.size = r.size;
      a.spoolOffset = r.offset;
      // Two resources with the same bytes: the later one is what en-media names.
      p.resources[r.md5->hex()] = EnexResourceRef{a.id, a.mime, a.name, a.size};
      out.attachments.push_back(std::move(a));
    }
    // The ENML is kept unconverted; flush converts it with the resource map built above.
    p.enml = std::move(n.content).value_or("");

    auto date = [&](const std::optional<std::string>& raw, std::string_view badText) {
      if (!raw) return std::optional<std::string>();
      auto parsed = parseEnexDate(*raw);
      if (!parsed) issue(p.after, msg::fill(badText, {{"value", trimWhitespace(*raw)}}));
      return parsed;
    };
    // An invalid or missing created date falls back to the import time, and updated falls back to
    // created; an invalid value is also reported.
    out.created_at = date(n.created, msg::importIssueBadCreated).value_or(options_.now);
    out.modified_at = date(n.updated, msg::importIssueBadUpdated).value_or(out.created_at);
    for (const std::string& tag : n.tags) {
      const std::string_view name = trimWhitespace(tag);
      if (name.empty()) {
        issue(p.after, std::string(msg::importIssueEmptyTag));
      } else {
        out.tags.emplace_back(name);
      }
    }
    if (n.sourceUrl) {
      const std::string_view url = trimWhitespace(*n.sourceUrl);
      if (!url.empty()) out.source_url = std::string(url);
    }
    out.reminder_at = date(n.reminderTime, msg::importIssueBadReminder);
    // Both reminder fields report a bad value with the same message.
    out.reminder_done_at = date(n.reminderDone, msg::importIssueBadReminder);
    out.notebook = {notebook_};
    // A full batch is converted right away, which bounds the memory held by unconverted notes.
    if (pending_.size() >= kConvertBatch) flush();
  }

  // Notes converted together: enough to keep the threads busy, few enough to bound the memory.
  static constexpr std::size_t kConvertBatch = 256;
  std::vector<Pending> pending_;
  std::size_t threads_;

  std::string fileName_;
  std::string notebook_;
  // Held by reference, so the parser must not outlive the options or the run; importEnexFiles
  // keeps it local to one file.
  const EnexReadOptions& options_;
  ImportRun& run_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  bool failed_ = false;
  std::optional<std::string> writeError_;

  int depth_ = 0;
  int noteLevel_ = 0;  // depth of the open note element, 0 outside notes
  int resourceLevel_ = 0;
  int attributesOpen_ = 0;
  int resourceAttributesOpen_ = 0;
  Capture capture_ = Capture::None;
  int captureLevel_ = 0;
  NoteState note_;
};

std::int64_t sizeOf(const EnexFile& f) {
  if (f.text) return static_cast<std::int64_t>(f.text->size());
  std::error_code ec;
  const auto n = std::filesystem::file_size(f.path, ec);
  // An unreadable size counts as 0; it only affects the progress total.
  return ec ? 0 : static_cast<std::int64_t>(n);
}

Error invalid(const EnexFile& f) {
  // Carries the INVALID_ENEX code so callers can tell a malformed file from other errors.
  return Error{msg::fill(msg::importInvalidEnex, {{"file", f.name}}), std::string(INVALID_ENEX)};
}

}  // namespace

std::optional<std::string> parseEnexDate(std::string_view text) {
  const std::string_view t = trimWhitespace(text);
  // Only the shape is checked: positions 0-7 and 9-14 must be digits, with "T" at 8 and "Z" at 15.
  // The digits are copied as they stand.
  if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return std::nullopt;
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 8) continue;
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  std::string out;
  out.reserve(24);
  // For example, "20231105T141502Z" becomes "2023-11-05T14:15:02.000Z".
  out.append(t.substr(0, 4)).append("-").append(t.substr(4, 2)).append("-").append(t.substr(6, 2));
  out.append("T").append(t.substr(9, 2)).append(":").append(t.substr(11, 2)).append(":");
  out.append(t.substr(13, 2)).append(".000Z");
  return out;
}

std::string enexNotebookName(std::string_view fileName) {
  // "Notes.ENEX" gives "Notes"; a name that is just ".enex" gives an empty notebook name.
  if (fileName.size() >= 5 && equalsNoCase(fileName.substr(fileName.size() - 5), ".enex"))
    fileName.remove_suffix(5);
  return std::string(fileName);
}

Result<std::string> attachmentBytes(const ImportedAttachment& attachment,
                                    const AttachmentSpool* spool) {
  // A negative offset means the bytes are held in memory in data, and the spool is not consulted.
  if (attachment.spoolOffset < 0) return attachment.data;
  if (!spool) return Error{"temporary import file: missing"};
  return spool->read(attachment.spoolOffset, attachment.size);
}

Result<ImportRun> importEnexFiles(const std::vector<EnexFile>& files,
                                  const EnexReadOptions& options) {
  // libxml2's global set-up is not safe to race; parsers may start on several threads.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });
  ImportRun run;
  auto spool = AttachmentSpool::create();
  if (!spool) return Error{spool.message()};
  // The run shares ownership of the spool, so the attachment bytes live as long as any copy of the
  // run.
  run.spool = *spool;

  EnexReadProgress progress;
  progress.files = files.size();
  // The total is summed before reading starts, so progress has a fixed denominator.
  for (const EnexFile& f : files) progress.totalBytes += sizeOf(f);
  auto cancelled = [&] { return options.cancel && options.cancel->load(); };
  auto report = [&] {
    progress.notes = run.notes.size();
    if (options.progress) options.progress(progress);
  };

  for (std::size_t i = 0; i < files.size(); ++i) {
    const EnexFile& f = files[i];
    progress.file = i;
    EnexParser parser(f.name, options, run);
    if (f.text) {
      for (std::size_t at = 0;; at += kChunk) {
        if (cancelled()) return Error{"cancelled", std::string(IMPORT_CANCELLED)};
        // The min keeps substr in range. Text of 600 KiB is fed as 256, 256 and 88 KiB, with last
        // set on the third; empty text gets a single empty feed marked last.
        const std::string_view chunk =
            std::string_view(*f.text).substr(std::min(at, f.text->size()), kChunk);
        const bool last = at + kChunk >= f.text->size();
        if (!parser.feed(chunk, last)) return invalid(f);
        progress.bytesRead += static_cast<std::int64_t>(chunk.size());
        report();
        if (last) break;
      }
    } else {
      std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(f.path.c_str(), "rb"),
                                                         &std::fclose);
      if (!in) return Error{f.name + ": " + msg::importFailed.data()};
      std::string buffer(kChunk, '\0');
      while (true) {
        if (cancelled()) return Error{"cancelled", std::string(IMPORT_CANCELLED)};
        // A short read marks the end; ferror tells a read error from end of file. A file whose
        // size is an exact multiple of 256 KiB ends with an empty feed marked last.
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (n < buffer.size() && std::ferror(in.get()))
          return Error{f.name + ": " + msg::importFailed.data()};
        const bool last = n < buffer.size();
        if (!parser.feed(std::string_view(buffer.data(), n), last)) return invalid(f);
        progress.bytesRead += static_cast<std::int64_t>(n);
        report();
        if (last) break;
      }
    }
    // The write error is checked before flush, so no note of the failing file is converted or
    // added.
    if (parser.writeError()) return Error{*parser.writeError()};
    // Flushing at each file's end converts that file's remaining notes before its parser is
    // destroyed, along with the notes it still holds.
    parser.flush();
    report();
  }
  return run;
}

}  // namespace qm
