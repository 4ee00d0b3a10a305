/*
 * Builds a reproducible synthetic library of notebooks, tags, notes, attachments and saved
 * searches for the benchmarks, and provides helpers that drive a coroutine to completion, write a
 * library into a LocalStore and read the heap in use. Every random value comes from one Gen per
 * call, seeded by the shape or by the caller, so the same seed always gives the same library.
 * Values are drawn in a fixed order, so adding, removing or reordering a draw shifts every value
 * after it. Every record is built as a clean, already-synced row, numbered by one server sequence
 * counter that rises across all kinds. await pumps the io_context on the calling thread, and
 * writeLibrary relies on it to store each kind in batches.
 */
#include "library_generator.h"

#include <malloc.h>

#include <random>

#include "core/ids.h"
#include "core/text_utils.h"

namespace qm::bench {

namespace {

// Mixed vocabulary for titles, bodies and names. The search and reminder benchmarks query words
// that are or are not in this list, so changing it changes how many notes they match.
const char* kWords[] = {
    "piezīme", "sapulce", "projekts", "skola",   "darbs",        "ceļojums",  "Rīga",    "Jūrmala",
    "plāns",   "budžets", "grāmata",  "ideja",   "atgādinājums", "iepirkumi", "ēdiens",  "recepte",
    "kafija",  "klients", "rēķins",   "līgums",  "pārskats",     "nedēļa",    "mēnesis", "gads",
    "komanda", "mērķis",  "uzdevums", "termiņš", "prezentācija", "dokuments", "the",     "meeting",
    "notes",   "draft",   "review",   "and",     "un",           "ar",        "par",     "vai",
    "kas",     "ir",      "bija",     "būs",     "šodien",       "rīt",       "vakar",   "ļoti",
    "svarīgi", "ātri",    "lēni",     "labi",    "slikti",       "jauns",     "vecs",    "mazs",
    "liels",   "zaļš",    "sarkans"};
// Derived from the array, so words can be added without updating a count.
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// Wraps one mt19937_64. Every helper draws through below(), so the whole output depends only on
// the seed and the order of calls.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  // Uniform in [0, n). n must be at least 1: for n = 0 the bound n - 1 wraps around to the largest
  // size_t.
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  const char* word() { return kWords[below(kWordCount)]; }
  std::string words(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ' ';
      out += word();
    }
    return out;
  }
  // Produces 32 hex digits with dashes before digits 8, 12, 16 and 20, which gives the 8-4-4-4-12
  // form. Digit 12 is forced to '4' and digit 16 is drawn from 89ab, but below(16) is still drawn
  // at both positions, so each id uses 33 draws.
  std::string uuid() {
    // Deterministic ids keep runs comparable; same form as newUuid.
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
      if (i == 8 || i == 12 || i == 16 || i == 20) s += '-';
      char c = hex[below(16)];
      if (i == 12) c = '4';
      if (i == 16) c = "89ab"[below(4)];
      s += c;
    }
    return s;
  }
  // Uniform in [fromMs, fromMs + spanMs), formatted as ISO text. spanMs must be positive.
  std::string timestamp(std::int64_t fromMs, std::int64_t spanMs) {
    return formatIso(TimePoint{
        Millis{fromMs + static_cast<std::int64_t>(below(static_cast<std::size_t>(spanMs)))}});
  }

 private:
  std::mt19937_64 rng_;
};

// Writes a heading, then paragraphs until two thirds of approxBytes, then a task list until
// approxBytes. The result can overshoot by one list item plus the closing tag, which the extra 256
// reserved bytes absorb. Even a tiny approxBytes still gives a heading and an empty list.
std::string bodyHtml(Gen& g, std::size_t approxBytes) {
  std::string html;
  html.reserve(approxBytes + 256);
  html += "<h2>" + g.words(3) + "</h2>";
  int paragraph = 0;
  // For approxBytes = 2000, paragraphs are added until the text reaches 1333 bytes, and task items
  // fill the rest up to 2000.
  while (html.size() < approxBytes * 2 / 3) {
    html += "<p>" + g.words(12 + g.below(20));
    // Paragraphs 0, 2, 4 and so on get bold words. About one paragraph in four also gets a link.
    if (paragraph++ % 2 == 0) html += " <strong>" + g.words(2) + "</strong>";
    if (g.below(4) == 0)
      html += " <a href=\"https://example.lv/" + std::string(g.word()) + "\">saite</a>";
    html += ".</p>";
  }
  html += "<ul data-type=\"taskList\">";
  while (html.size() < approxBytes) {
    // About one task in three is checked, which sets both data-checked and the checkbox's checked
    // attribute.
    const bool checked = g.below(3) == 0;
    html += std::string("<li data-checked=\"") + (checked ? "true" : "false") +
            "\" data-type=\"taskItem\"><label><input type=\"checkbox\"" +
            (checked ? " checked=\"checked\"" : "") + "><span></span></label><div><p>" +
            g.words(4 + g.below(6)) + "</p></div></li>";
  }
  html += "</ul>";
  return html;
}

// Clean, as a pulled record: in step with the backend.
RecordBuilder synced(Gen& g, std::int64_t& seq, std::int64_t createdFrom) {
  RecordBuilder b;
  // created_at falls within three years after createdFrom, and modified_at equals it, so a
  // generated record has never been edited.
  const std::string created = g.timestamp(createdFrom, 86'400'000LL * 365 * 3);
  // seq is shared by every caller within one library, so each record gets a distinct, increasing
  // server_seq. _base_seq equals it and _dirty is 0, which marks the row as having no local
  // changes.
  ++seq;
  b.set(field::id, g.uuid())
      .set(field::created_at, created)
      .set(field::modified_at, created)
      .set(field::deleted, false)
      .set(field::server_seq, seq)
      .set(field::writer, "5b0c2f1e-0d7a-4c55-8a8e-3f4f2b9c1d20")
      .set(field::_dirty, 0)
      .set(field::_base_seq, seq);
  return b;
}

}  // namespace

// Maps each kind to its vector, so generic code such as writeLibrary can walk RECORD_KINDS.
const std::vector<RecordPtr>& Library::of(Kind kind) const {
  switch (kind) {
    case Kind::Notebooks:
      return notebooks;
    case Kind::Tags:
      return tags;
    case Kind::Notes:
      return notes;
    case Kind::Attachments:
      return attachments;
    case Kind::SavedSearches:
      return savedSearches;
  }
  // Reached only for a value outside the listed kinds.
  return notes;
}

// Same seed and size always give the same body, independent of any library.
std::string noteHtml(std::uint64_t seed, std::size_t approxBytes) {
  Gen g(seed);
  return bodyHtml(g, approxBytes);
}

// Kinds are generated in a fixed order: notebooks, tags, notes with their attachments, then saved
// searches. Notes need at least one notebook. Notes with tags need at least one tag, since below()
// is called with the list's size.
Library generateLibrary(const LibraryShape& shape) {
  Gen g(shape.seed);
  Library lib;
  std::int64_t seq = 0;
  const std::int64_t start = 1'640'995'200'000;  // 2022-01-01
  for (int i = 0; i < shape.notebooks; ++i) {
    RecordBuilder b = synced(g, seq, start);
    b.set(field::name, g.words(2))
        .set(field::stack,
             i % 3 == 0 ? Value() : Value("Kaudze " + std::to_string(i % shape.stacks)))
        .set(field::is_default, i == 0);
    lib.notebooks.push_back(std::move(b).build());
  }
  for (int i = 0; i < shape.tags; ++i) {
    RecordBuilder b = synced(g, seq, start);
    b.set(field::name, std::string(g.word()) + "-" + std::to_string(i))
        .set(field::parent_id, Value());
    lib.tags.push_back(std::move(b).build());
  }
  lib.notes.reserve(shape.notes);
  for (int i = 0; i < shape.notes; ++i) {
    RecordBuilder b = synced(g, seq, start);
    // Bodies target 1600 to 2399 bytes. content_text is derived from the same HTML, so the two
    // always agree.
    const std::string html = bodyHtml(g, 1600 + g.below(800));
    Value::List tags;
    // Each note gets 0 to 3 tag ids, drawn independently, so the same tag can repeat on a note.
    for (std::size_t t = 0, n = g.below(4); t < n; ++t)
      tags.emplace_back(lib.tags[g.below(lib.tags.size())]->id());
    b.set(field::notebook_id, lib.notebooks[g.below(lib.notebooks.size())]->id())
        .set(field::title, g.words(2 + g.below(5)))
        .set(field::content, html)
        .set(field::content_text, htmlToText(html))
        .set(field::tag_ids, std::move(tags))
        .set(field::is_shortcut, g.below(50) == 0)
        .set(field::reminder_at,
             g.below(30) == 0 ? Value(g.timestamp(start, 86'400'000LL * 1200)) : Value())
        .set(field::reminder_done_at, Value())
        .set(field::source_url, g.below(10) == 0 ? Value("https://example.lv/raksts") : Value())
        .set(field::trashed_at,
             g.below(40) == 0 ? Value(g.timestamp(start, 86'400'000LL * 1000)) : Value())
        .set(field::is_template, g.below(2000) == 0);
    RecordPtr note = std::move(b).build();
    // With attachmentEvery = 10, notes 0, 10, 20 and so on each get one attachment. 0 or less
    // turns attachments off.
    if (shape.attachmentEvery > 0 && i % shape.attachmentEvery == 0) {
      RecordBuilder a = synced(g, seq, start);
      const std::string id = g.uuid();
      // Overrides the id that synced() drew, so storage_path can reuse the same id.
      a.set(field::id, id)
          .set(field::note_id, note->id())
          .set(field::file_name, "attels-" + std::to_string(i) + ".png")
          .set(field::mime, "image/png")
          .set(field::size, static_cast<std::int64_t>(20'000 + g.below(400'000)))
          .set(field::storage_path, "5b0c2f1e-0d7a-4c55-8a8e-3f4f2b9c1d20/" + id)
          .set(field::uploaded, true)
          .set(field::ocr_text, g.below(2) ? Value(g.words(8)) : Value(""));
      lib.attachments.push_back(std::move(a).build());
    }
    lib.notes.push_back(std::move(note));
  }
  // Always exactly eight saved searches, each a tag query on one vocabulary word.
  for (int i = 0; i < 8; ++i) {
    RecordBuilder b = synced(g, seq, start);
    b.set(field::name, g.words(2)).set(field::query, std::string("tag:") + g.word());
    lib.savedSearches.push_back(std::move(b).build());
  }
  return lib;
}

// Runs the task on io and returns once its completion handler has run, whether or not the task
// threw. restart() is needed because a previous run may have left io stopped, and run_one() then
// returns immediately.
void await(asio::io_context& io, Task<void> task) {
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr) { done = true; });
  io.restart();
  while (!done) io.run_one();
}

void writeLibrary(asio::io_context& io, LocalStore& store, const Library& library) {
  for (Kind kind : RECORD_KINDS) {
    const auto& rows = library.of(kind);
    // Batches of at most 1000 rows; 2500 rows go in as 1000, 1000 and 500. The first failing batch
    // throws, and batches written before it stay in the store.
    for (std::size_t i = 0; i < rows.size(); i += 1000) {
      std::vector<RecordPtr> batch(
          rows.begin() + static_cast<std::ptrdiff_t>(i),
          rows.begin() + static_cast<std::ptrdiff_t>(std::min(rows.size(), i + 1000)));
      Status s = await(io, store.putMany(kind, std::move(batch)));
      if (!s) throw std::runtime_error(s.message());
    }
  }
}

// glibc figures: uordblks is the bytes allocated from the arenas, and hblkhd is the bytes in
// separately mmapped blocks. Their sum counts large allocations as well as small ones.
std::size_t heapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace qm::bench
