/*
 * Decides, for each incoming note, whether it is new, a duplicate or a newer version of a note
 * already stored, and then writes those decisions through the repository. planImport compares
 * folded word keys: notes whose title keys match are scored by the Jaccard index of their body
 * word sets, and an exact, long enough body key also counts as a duplicate. Notes planned as new
 * join the index, so later notes of the same import can match them. applyImport then walks the
 * plan in slices, each inside one write batch, using an Applier that caches notebook and tag ids
 * and reads attachment bytes from memory, the spool or a worker. The confirmation, result, error
 * and report texts are built from the plan and the outcome.
 */
#include "interchange/import_merge.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "content/messages.h"
#include "core/ids.h"
#include "core/strings.h"
#include "core/text_utils.h"
#include "interchange/enex_import.h"

namespace qm {
namespace {

// ASCII is tested directly; any other code point is a word character when ICU puts it in a letter
// or number category, so letters and digits of every script make words and everything else
// separates them.
bool isWordChar(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// The words of the text joined by single spaces: the title key or body key.
std::string wordKey(std::string_view text) {
  // Folding comes first so keys compare alike across case and accents. Each UTF-8 character is
  // then decoded: word characters are copied byte for byte, and a run of other characters becomes
  // one space, but only between words, since leading and trailing runs add nothing. Example: " ,,
  // ab -- cd ." gives "ab cd".
  const std::string folded = foldText(text);
  std::string key;
  key.reserve(folded.size());
  bool gap = false;
  for (std::size_t i = 0; i < folded.size();) {
    const std::size_t start = i;
    const char32_t c = decodeUtf8(folded, i);
    if (isWordChar(c)) {
      if (gap && !key.empty()) key += ' ';
      gap = false;
      key.append(folded, start, i - start);
    } else {
      gap = true;
    }
  }
  return key;
}

// Splits a wordKey result at its single spaces and returns the words sorted with repeats removed,
// the form wordSimilarity needs. An empty key gives an empty set. Example: "b a b" gives {a, b}.
std::vector<std::string> wordSet(std::string_view key) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find(' ', start);
    if (end == std::string_view::npos) end = key.size();
    words.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

// Counts UTF-16 code units, the unit of MIN_BODY_KEY_LENGTH: code points above U+FFFF count as two
// and all others as one.
std::size_t utf16Length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) n += decodeUtf8(s, i) > 0xFFFF ? 2 : 1;
  return n;
}

// The match id of a note that is itself part of this import. Such a match is only ever a
// duplicate, which applyNote skips without looking the id up.
std::string placeholder(std::size_t position) {
  return "incoming:" + std::to_string(position);
}

// A note that candidates can match: an existing record, or an incoming note planned as new.
// `words` is the sorted body word set and stays empty for existing notes indexed only by body key.
struct Indexed {
  std::string id;  // record id, or placeholder
  bool incoming = false;
  std::string modifiedAt;
  std::vector<std::string> words;  // filled for notes whose title key some incoming note has
};

}  // namespace

// Unlike wordSet, this keeps the words in text order and keeps repeats.
std::vector<std::string> importWords(std::string_view text) {
  const std::string key = wordKey(text);
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < key.size()) {
    std::size_t end = key.find(' ', start);
    if (end == std::string::npos) end = key.size();
    words.push_back(key.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

std::string importTitleKey(std::string_view title) {
  return wordKey(title);
}

// Both inputs must be sorted and free of repeats. One merge walk counts the shared words, and the
// result is shared over union. Example: {a,b,c} and {b,c,d} share 2 of 4 distinct words, giving
// 0.5. Two empty sets give 1 instead of 0/0. One empty set against a non-empty one gives 0.
double wordSimilarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() && b.empty()) return 1.0;
  std::size_t both = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    const int c = i->compare(*j);
    if (c == 0) {
      ++both;
      ++i;
      ++j;
    } else if (c < 0) {
      ++i;
    } else {
      ++j;
    }
  }
  return double(both) / double(a.size() + b.size() - both);
}

ImportPlan planImport(const Snapshot& snapshot, std::vector<ImportedNote> notes) {
  ImportPlan plan;
  // The keys of the incoming notes first, so that only existing notes that can match anything
  // keep their words.
  struct Incoming {
    std::string titleKey, bodyKey;
    std::vector<std::string> words;
    bool bodyUsable = false;
  };
  std::vector<Incoming> incoming(notes.size());
  // These are views into strings held by `incoming`. That vector is not resized afterwards, so the
  // views stay valid while existing notes are scanned.
  std::unordered_set<std::string_view> titleKeys, bodyKeys;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    Incoming& in = incoming[i];
    in.titleKey = wordKey(notes[i].title);
    in.bodyKey = wordKey(htmlToText(notes[i].content));
    in.words = wordSet(in.bodyKey);
    // Short bodies are left out of exact body matching. Length is measured in UTF-16 units against
    // MIN_BODY_KEY_LENGTH.
    in.bodyUsable = utf16Length(in.bodyKey) >= MIN_BODY_KEY_LENGTH;
  }
  for (const Incoming& in : incoming) {
    titleKeys.insert(in.titleKey);
    if (in.bodyUsable) bodyKeys.insert(in.bodyKey);
  }

  std::vector<Indexed> index;
  std::unordered_map<std::string, std::vector<std::size_t>> byTitle;
  std::unordered_map<std::string, std::size_t> byBody;
  // Notes in the trash and templates are never matched (templates are not in `notes`).
  for (const RecordPtr& note : snapshot.notes) {
    if (inTrash(*note)) continue;
    std::string titleKey = wordKey(note->str(field::title));
    const bool titleWanted = titleKeys.contains(titleKey);
    // When no title matches and no incoming body is long enough, a body key cannot match either,
    // so folding this note's body is skipped.
    if (!titleWanted && bodyKeys.empty()) continue;
    std::string bodyKey = wordKey(note->str(field::content_text));
    const bool bodyWanted = bodyKeys.contains(bodyKey);
    if (!titleWanted && !bodyWanted) continue;
    // An existing note is indexed only when some incoming note could match it by title or by body.
    Indexed e{std::string(note->id()), false, std::string(note->str(field::modified_at)), {}};
    // Word sets are needed only for title matches, because similarity is scored only there.
    if (titleWanted) e.words = wordSet(bodyKey);
    const std::size_t at = index.size();
    index.push_back(std::move(e));
    // Several existing notes can share a title key. All of them are kept, and the best-scoring one
    // wins below.
    if (titleWanted) byTitle[std::move(titleKey)].push_back(at);
    if (bodyWanted && utf16Length(bodyKey) >= MIN_BODY_KEY_LENGTH)
      byBody.emplace(std::move(bodyKey), at);  // the earliest note keeps a body key
  }

  // Decisions are made in import order. Notes planned as new are added to the index as the loop
  // goes, so a later note of the same import can turn out to be a duplicate of an earlier one.
  plan.decisions.resize(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    Incoming& in = incoming[i];
    std::optional<std::size_t> best;
    // Starting below any possible score means the first title match is always taken. Later matches
    // replace it only when strictly better, so a tie keeps the earlier entry, and existing notes
    // come before incoming ones.
    double bestSimilarity = -1;
    if (auto it = byTitle.find(in.titleKey); it != byTitle.end()) {
      for (std::size_t at : it->second) {
        const double s = wordSimilarity(in.words, index[at].words);
        if (s > bestSimilarity) {
          bestSimilarity = s;
          best = at;
        }
      }
    }
    std::optional<std::size_t> body;
    if (in.bodyUsable) {
      if (auto it = byBody.find(in.bodyKey); it != byBody.end()) body = it->second;
    }
    ImportDecision& d = plan.decisions[i];
    auto duplicateOf = [&](std::size_t at) {
      d.action = ImportAction::Duplicate;
      d.match = index[at].id;
    };
    // The tests run in this order. A title match scoring 0.95 or more is a duplicate. Failing
    // that, an exact long body match is a duplicate. Failing that, a title match scoring at least
    // 0.5 with a non-empty title key is an update candidate. Anything else is new. Example: the
    // same title with bodies {bread, eggs, milk} and {eggs, milk} scores 2/3, so it is an update
    // candidate.
    if (best && bestSimilarity >= DUPLICATE_THRESHOLD) {
      duplicateOf(*best);
    } else if (body) {
      duplicateOf(*body);
    } else if (best && bestSimilarity >= UPDATE_THRESHOLD && !in.titleKey.empty()) {
      // Only a note already here can be updated; an earlier note of this import cannot.
      if (!index[*best].incoming && notes[i].modified_at > index[*best].modifiedAt) {
        d.action = ImportAction::Update;
        d.match = index[*best].id;
      } else {
        duplicateOf(*best);
      }
    } else {
      // A new note joins the index under its placeholder. Its word set is moved in, because this
      // note's words are not read again.
      d.action = ImportAction::New;
      const std::size_t at = index.size();
      index.push_back(Indexed{placeholder(i), true, notes[i].modified_at, std::move(in.words)});
      byTitle[in.titleKey].push_back(at);
      if (in.bodyUsable) byBody.emplace(in.bodyKey, at);
    }
    switch (d.action) {
      case ImportAction::New:
        ++plan.newCount;
        break;
      case ImportAction::Duplicate:
        ++plan.duplicateCount;
        break;
      case ImportAction::Update:
        ++plan.updateCount;
        break;
    }
  }
  // The notes move into the plan only at the end, after all their keys were built. decisions[i]
  // belongs to notes[i].
  plan.notes = std::move(notes);
  return plan;
}

// The duplicates line is always shown, the updates line only when there are updates, and empty
// extra lines are dropped. `writes` is true when at least one note would be added or updated, and
// it also picks the confirm label.
ImportConfirmation importConfirmation(const ImportPlan& plan,
                                      const std::vector<std::string>& extraLines) {
  ImportConfirmation c;
  c.title = msg::fill(msg::importConfirmTitle, {{"count", std::to_string(plan.notes.size())}});
  c.lines.push_back(msg::fill(msg::importNewLine, {{"count", std::to_string(plan.newCount)}}));
  c.lines.push_back(
      msg::fill(msg::importDuplicatesLine, {{"count", std::to_string(plan.duplicateCount)}}));
  if (plan.updateCount > 0)
    c.lines.push_back(
        msg::fill(msg::importUpdatesLine, {{"count", std::to_string(plan.updateCount)}}));
  for (const std::string& line : extraLines)
    if (!line.empty()) c.lines.push_back(line);
  c.writes = plan.newCount + plan.updateCount > 0;
  c.confirmLabel = std::string(c.writes ? msg::importConfirm : msg::ok);
  return c;
}

std::string importResultText(const ImportOutcome& outcome) {
  return msg::fill(msg::importResult, {{"added", std::to_string(outcome.added)},
                                       {"updated", std::to_string(outcome.updated)},
                                       {"skipped", std::to_string(outcome.skipped)}});
}

std::string importErrorText(const Status& failure) {
  // An empty error message falls back to the general failure text.
  return failure.message().empty() ? std::string(msg::importFailed) : failure.message();
}

std::optional<ImportReport> importReport(const std::vector<ImportIssue>& issues) {
  // No issues means no report. Otherwise there is one line per issue, in the order of the issues.
  if (issues.empty()) return std::nullopt;
  ImportReport r;
  r.title = msg::fill(msg::importReportTitle, {{"count", std::to_string(issues.size())}});
  r.openLabel = std::string(msg::importReportShow);
  for (const ImportIssue& i : issues) r.lines.push_back(i.file + " — " + i.note + ": " + i.reason);
  return r;
}

namespace {

// Internal links to notes of the same archive follow those notes to their new ids.
void remapLinks(std::string& content, const std::unordered_map<std::string, std::string>& ids) {
  // Each occurrence of the marker is followed by a 36-character id, which is replaced by its new
  // id when it is one of the carried ids. Once fewer than 36 characters follow a marker, no later
  // marker can hold a whole id, so the scan stops.
  static constexpr std::string_view kLink = "#/all?note=";
  for (std::size_t at = content.find(kLink); at != std::string::npos;
       at = content.find(kLink, at + 1)) {
    const std::size_t idAt = at + kLink.size();
    if (idAt + 36 > content.size()) break;
    const auto it = ids.find(content.substr(idAt, 36));
    if (it != ids.end()) content.replace(idAt, 36, it->second);
  }
}

// Holds the state shared by every note of one applyImport run. It caches notebook ids by (stack,
// name) and tag ids by name, so each is resolved or created once per run, and it knows where
// attachment bytes come from.
class Applier {
 public:
  Applier(std::shared_ptr<Repository> repo, std::optional<std::string> userId,
          const ApplyOptions& options, std::shared_ptr<AttachmentSpool> spool)
      : repo_(std::move(repo)),
        userId_(std::move(userId)),
        options_(options),
        spool_(std::move(spool)) {
    // The notebook cache starts from the repository's snapshot taken at construction, keyed by
    // stack (empty when there is none) and name. When two notebooks share a pair, emplace keeps
    // the first.
    SnapshotPtr snapshot = repo_->getSnapshot();
    for (const RecordPtr& nb : snapshot->notebooks) {
      notebooks_.emplace(std::pair(std::string(nb->optStr(field::stack).value_or("")),
                                   std::string(nb->str(field::name))),
                         std::string(nb->id()));
    }
  }

  // A notebook path of one name is that name without a stack; two names are stack and name.
  std::string notebookFor(const std::vector<std::string>& path) {
    // An empty path means the default notebook. Names after the second are ignored.
    if (path.empty()) return std::string(repo_->defaultNotebook()->id());
    std::pair<std::string, std::string> key =
        path.size() >= 2 ? std::pair(path[0], path[1]) : std::pair(std::string(), path[0]);
    if (auto it = notebooks_.find(key); it != notebooks_.end()) {
      // A cached id is reused only while its notebook is still live. Otherwise a new notebook is
      // created and replaces the cached id.
      if (repo_->getLive(Kind::Notebooks, it->second)) return it->second;
    }
    RecordPtr created = repo_->createNotebook(
        key.second, key.first.empty() ? std::nullopt : std::optional<std::string>(key.first));
    std::string id(created->id());
    notebooks_[std::move(key)] = id;
    return id;
  }

  // Resolves tag names to ids and appends them to `ids`, which may already hold a note's tags,
  // without repeats. Blank names are skipped. A cached id is reused only while its tag is live;
  // otherwise getOrCreateTag is asked again.
  std::vector<std::string> tagIds(const std::vector<std::string>& names,
                                  std::vector<std::string> ids = {}) {
    for (const std::string& name : names) {
      if (trimWhitespace(name).empty()) continue;
      std::string id;
      if (auto it = tags_.find(name); it != tags_.end() && repo_->getLive(Kind::Tags, it->second)) {
        id = it->second;
      } else {
        id = std::string(repo_->getOrCreateTag(name)->id());
        tags_[name] = id;
      }
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
    }
    return ids;
  }

  Task<Status> addAttachments(std::string noteId, const std::vector<ImportedAttachment>& list) {
    // Each attachment is read and then added before the next one is read. The first failure
    // returns its message, and attachments added before it stay.
    for (const ImportedAttachment& a : list) {
      Result<std::string> bytes = co_await readBytes(a);
      if (!bytes) co_return Status(Error{bytes.message()});
      FileData file{a.name, a.mime, a.size, std::move(*bytes)};
      Result<RecordPtr> added =
          co_await repo_->addAttachment(noteId, std::move(file), userId_, a.id);
      if (!added) co_return Status(Error{added.message()});
    }
    co_return Status();
  }

  Task<Result<std::string>> readBytes(const ImportedAttachment& a) {
    // A negative offset means `data` already holds the bytes.
    if (a.spoolOffset < 0) co_return a.data;
    std::shared_ptr<AttachmentSpool> spool = spool_;
    // Without a worker, the spool is read on the calling executor.
    if (!options_.worker) co_return attachmentBytes(a, spool.get());
    const std::int64_t offset = a.spoolOffset, size = a.size;
    // The lambda copies the spool pointer, offset and size. It therefore needs nothing from `a` or
    // from this Applier while it runs on the worker, and the spool stays alive until the lambda
    // finishes.
    auto read = [spool, offset, size]() -> Result<std::string> {
      if (!spool) return Error{"temporary import file: missing"};
      return spool->read(offset, size);
    };
    Result<std::string> bytes = co_await runOnWorker(*options_.worker, std::move(read));
    co_return std::move(bytes);
  }

  Repository& repo() { return *repo_; }

 private:
  std::shared_ptr<Repository> repo_;
  std::optional<std::string> userId_;
  // This is a reference to applyImport's own options, which live as long as the Applier created
  // there.
  const ApplyOptions& options_;
  std::shared_ptr<AttachmentSpool> spool_;
  // The key is (stack, name), with an empty stack for notebooks that have none.
  std::map<std::pair<std::string, std::string>, std::string> notebooks_;
  std::unordered_map<std::string, std::string> tags_;
};

Value stringList(const std::vector<std::string>& items) {
  return Value::strings(items);
}

// One incoming note by its decision; counts it in `out`.
Task<Status> applyNote(Applier& applier, ImportedNote& note, const ImportDecision& d,
                       const std::unordered_map<std::string, std::string>& carried,
                       ImportOutcome& out) {
  Repository& repo = applier.repo();
  // Duplicates write nothing; they are only counted as skipped.
  if (d.action == ImportAction::Duplicate) {
    ++out.skipped;
    co_return Status();
  }
  // An update whose matched note is no longer live falls through and is written as a new note
  // below.
  RecordPtr existing =
      d.action == ImportAction::Update ? repo.getLive(Kind::Notes, d.match) : nullptr;
  if (existing) {
    // The previous version keeps its content, tags and dates in a notebook of its own.
    const std::string_view modified = existing->str(field::modified_at);
    // The copy goes to the previous-versions notebook, which is found or created by name like any
    // other notebook. It is titled with the old title plus the first ten characters of its
    // modified_at, and it keeps the old content, dates and tag ids. No attachments are added to
    // it.
    Fields copy{
        {field::notebook_id, applier.notebookFor({std::string(PREVIOUS_VERSIONS_NOTEBOOK)})},
        {field::is_template, false},
        {field::title, std::string(existing->str(field::title)) + " (līdz " +
                           std::string(modified.substr(0, 10)) + ")"},
        {field::content, existing->str(field::content)},
        {field::created_at, existing->str(field::created_at)},
        {field::modified_at, modified}};
    if (const Value* tags = existing->find(field::tag_ids)) copy.push_back({field::tag_ids, *tags});
    repo.importNote(copy);
    const std::string id(existing->id());
    // Incoming attachments are added to the existing note before its text changes. If one fails,
    // the run stops here with the copy already written and the note's title, content and tags
    // unchanged.
    Status added = co_await applier.addAttachments(id, note.attachments);
    if (!added) co_return added;
    std::vector<std::string> tags;
    // The note keeps its current tags, and incoming tag names are appended after them without
    // repeats.
    for (std::string_view t : existing->stringList(field::tag_ids)) tags.emplace_back(t);
    tags = applier.tagIds(note.tags, std::move(tags));
    repo.updateNote(
        id,
        {{field::title, note.title.empty() ? std::string(existing->str(field::title)) : note.title},
         {field::content, note.content},
         {field::tag_ids, stringList(tags)}});
    ++out.updated;
    co_return Status();
  }
  // New, or an update whose note vanished since planning.
  const std::string notebookId = applier.notebookFor(note.notebook);
  // A note with a carried id uses the fresh id applyImport chose for it, which links in other
  // notes were remapped to. at() cannot miss, because every carried id was entered there.
  const std::string id = note.id ? carried.at(*note.id) : newUuid();
  repo.importNote({{field::notebook_id, notebookId},
                   {field::is_template, false},
                   {field::title, note.title},
                   {field::content, note.content},
                   {field::tag_ids, stringList(applier.tagIds(note.tags))},
                   {field::created_at, note.created_at},
                   {field::modified_at, note.modified_at},
                   {field::source_url, Value::optional(note.source_url)},
                   {field::reminder_at, Value::optional(note.reminder_at)},
                   {field::reminder_done_at, Value::optional(note.reminder_done_at)}},
                  id);
  // Only the first note added in the run sets this.
  if (!out.firstNotebookId) out.firstNotebookId = notebookId;
  // Attachments are added after the note exists, so they can be attached to its id.
  Status added = co_await applier.addAttachments(id, note.attachments);
  if (!added) co_return added;
  ++out.added;
  co_return Status();
}

// Notes [start, end) as one batch: one transaction, one change notification. A failure ends the
// batch with what was written before it.
Task<Status> applySlice(Applier& applier, ImportPlan& plan, std::size_t start, std::size_t end,
                        const std::unordered_map<std::string, std::string>& carried,
                        ImportOutcome& out) {
  // The batch stays open until this coroutine returns, on success or failure. Every note of the
  // slice therefore shares one transaction and one change notification.
  WriteBatch together = applier.repo().batch();
  for (std::size_t i = start; i < end; ++i) {
    Status s = co_await applyNote(applier, plan.notes[i], plan.decisions[i], carried, out);
    if (!s) co_return s;
    // What this note held is no longer needed.
    plan.notes[i].content = std::string();
    plan.notes[i].attachments = {};
  }
  co_return Status();
}

}  // namespace

Task<Result<ImportOutcome>> applyImport(std::shared_ptr<Repository> repo, ImportPlan plan,
                                        std::optional<std::string> userId, ApplyOptions options) {
  // On the heap: with it in the coroutine frame GCC 12 warns falsely of a mismatched delete.
  auto applierHeld = std::make_unique<Applier>(repo, std::move(userId), options, plan.spool);
  Applier& applier = *applierHeld;
  ImportOutcome out;

  // Carried ids (JEX) are never record ids: each gets a fresh one, and links follow.
  std::unordered_map<std::string, std::string> carried;
  for (const ImportedNote& n : plan.notes)
    if (n.id) carried.emplace(*n.id, newUuid());
  if (!carried.empty())
    for (ImportedNote& n : plan.notes) remapLinks(n.content, carried);

  const std::size_t total = plan.notes.size();
  // A slice size of 0 is treated as 1. Example: 600 notes in slices of 250 are written as [0,250),
  // [250,500) and [500,600), and progress reports done as 250, 500 and 600.
  const std::size_t slice = std::max<std::size_t>(1, options.sliceSize);
  for (std::size_t start = 0; start < total; start += slice) {
    // Cancel is checked before each slice, the first one included, so a cancelled run stops only
    // between whole slices.
    if (options.cancel && options.cancel->load()) {
      out.cancelled = true;
      break;
    }
    co_await repo->writeRoom();
    const std::size_t end = std::min(total, start + slice);
    Status written = co_await applySlice(applier, plan, start, end, carried, out);
    // A failure returns only the error. The counts in `out` are lost, while notes already written
    // stay.
    if (!written) co_return Error{written.message()};
    if (options.progress) options.progress({end, total, out.added, out.updated, out.skipped});
    // Others are served between slices.
    const Executor ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
  }
  co_return std::move(out);
}

}  // namespace qm
