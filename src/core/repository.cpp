#include "core/repository.h"

#include <algorithm>
#include <iostream>

#include "core/collation.h"
#include "core/ids.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

namespace {

bool sameAsStored(const Record& current, const Fields& changes) {
  for (const auto& c : changes) {
    const Value* v = current.find(c.name);
    if (!v || !v->sameJson(c.value)) return false;
  }
  return true;
}

const Value* given(const Fields& fields, Name name) {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

}  // namespace

std::shared_ptr<Repository> Repository::create(std::shared_ptr<LocalStore> store,
                                               Scheduler& scheduler) {
  return std::shared_ptr<Repository>(new Repository(std::move(store), scheduler));
}

Repository::Repository(std::shared_ptr<LocalStore> store, Scheduler& scheduler)
    : store_(std::move(store)), scheduler_(scheduler) {
  onStoreError = [](const Error& e) {
    std::cerr << "Quillmark: local save failed " << e.message << "\n";
  };
}

Repository::~Repository() {
  if (retryTimer_) scheduler_.cancel(retryTimer_);
}

std::string Repository::now() const {
  return formatIso(scheduler_.now());
}

// ---------------------------------------------------------------------------------------------
// Reading

Task<Status> Repository::load() {
  auto self = shared_from_this();  // the store answers later; stay alive until then
  for (Kind kind : RECORD_KINDS) {
    auto rows = co_await store_->loadAll(kind);
    if (!rows) co_return Status::failure(rows.message());
    Table& t = table(kind);
    t.rows.reserve(t.rows.size() + rows->size());
    t.index.reserve(t.rows.size() + rows->size());
    for (auto& r : rows.value()) {
      revCounter_ = std::max(revCounter_, r->integer(field::_rev, 0));
      put(kind, std::move(r));
    }
  }
  repairMissingNotebooks();
  changed();
  co_return Status{};
}

// A notebook row that could not be read leaves its notes pointing nowhere (every card would show
// "—" and the note could not be moved or filed): it is made again under the same id, so those
// notes keep their notebook, and it is the default when no other notebook is.
void Repository::repairMissingNotebooks() {
  std::vector<std::string> missing;
  std::unordered_set<std::string_view> seen;
  for (const auto& [note, h, f] : table(Kind::Notes).rows) {
    const std::string_view nb = note->str(field::notebook_id);
    if (nb.empty() || get(Kind::Notebooks, nb) || !seen.insert(nb).second) continue;
    missing.emplace_back(nb);
  }
  if (missing.empty()) return;
  bool haveDefault = false;
  for (const auto& [nb, h, f] : table(Kind::Notebooks).rows)
    haveDefault |= !nb->deleted() && nb->flag(field::is_default);
  std::vector<RecordPtr> made;
  for (const auto& id : missing) {
    RecordBuilder b = base();
    b.set(field::id, id)
        .set(field::name, DEFAULT_NOTEBOOK_NAME)
        .set(field::stack, Value::optional(std::optional<std::string>()))
        .set(field::is_default, !haveDefault);
    haveDefault = true;
    made.push_back(std::move(b).build());
  }
  std::cerr << "[store] made " << made.size() << " missing notebook(s) again for their notes\n";
  writeLocal(Kind::Notebooks, std::move(made));
}

Repository::Unsubscribe Repository::subscribe(Listener listener) {
  const auto id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  std::weak_ptr<Repository> weak = weak_from_this();
  return [weak, id] {
    if (auto self = weak.lock()) self->listeners_.erase(id);
  };
}

Repository::Unsubscribe Repository::onLocalChange(Listener listener) {
  const auto id = nextListenerId_++;
  localChangeListeners_.emplace(id, std::move(listener));
  std::weak_ptr<Repository> weak = weak_from_this();
  return [weak, id] {
    if (auto self = weak.lock()) self->localChangeListeners_.erase(id);
  };
}

SnapshotPtr Repository::getSnapshot() const {
  // The base stays until the next change replaces it: dropping a whole snapshot is not the
  // reader's cost.
  if (!snapshot_) snapshot_ = buildSnapshot();
  return snapshot_;
}

RecordPtr Repository::get(Kind kind, std::string_view id) const {
  const Table& t = table(kind);
  auto it = t.index.find(id);
  return it == t.index.end() ? nullptr : t.rows[it->second].record;
}

RecordPtr Repository::getLive(Kind kind, std::string_view id) const {
  RecordPtr r = get(kind, id);
  return r && !r->deleted() ? r : nullptr;
}

std::vector<RecordPtr> Repository::all(Kind kind) const {
  std::vector<RecordPtr> out;
  out.reserve(table(kind).rows.size());
  for (const auto& row : table(kind).rows) out.push_back(row.record);
  return out;
}

void Repository::put(Kind kind, RecordPtr record) {
  Table& t = table(kind);
  TableRow row = TableRow::of(kind, std::move(record));
  auto it = t.index.find(row.record->id());
  if (it == t.index.end()) {
    t.index.emplace(row.record->id(), t.rows.size());
    t.rows.push_back(std::move(row));
    return;
  }
  const std::size_t pos = it->second;
  auto node = t.index.extract(it);
  node.key() = row.record->id();  // the old record, and the text the key viewed, may go now
  t.index.insert(std::move(node));
  t.rows[pos] = std::move(row);
}

SnapshotPtr Repository::buildSnapshot() const {
  std::array<const TableRows*, RECORD_KINDS.size()> views{};
  for (Kind k : RECORD_KINDS) views[static_cast<std::size_t>(k)] = &table(k).rows;
  return qm::buildSnapshot(views, snapshotBase_.get());
}

// ---------------------------------------------------------------------------------------------
// Write core

void Repository::changed() {
  // The last snapshot is kept as the base of the next one: what a burst left alone is taken
  // over from it instead of read again.
  if (snapshot_) snapshotBase_ = std::move(snapshot_);
  snapshot_.reset();
  if (emitScheduled_) return;
  emitScheduled_ = true;
  std::weak_ptr<Repository> weak = weak_from_this();
  scheduler_.post([weak] {
    if (auto self = weak.lock()) self->emit();
  });
}

void Repository::emit() {
  emitScheduled_ = false;
  std::vector<Listener> calls;
  calls.reserve(listeners_.size());
  for (const auto& [id, l] : listeners_) calls.push_back(l);
  for (const auto& l : calls) l();
}

void Repository::writeLocal(Kind kind, std::vector<RecordPtr> records) {
  if (records.empty()) return;
  std::vector<RecordPtr> written;
  written.reserve(records.size());
  for (const auto& record : records) {
    RecordBuilder b(*record);
    if (RecordPtr prev = get(kind, record->id())) {
      if (prev->flag(field::_dirty)) {
        if (const Value* prevBase = prev->find(field::_base))
          b.set(field::_base, *prevBase);
        else
          b.erase(field::_base);
      } else {
        b.set(field::_base, Value(stripBookkeeping(*prev)));
      }
    }
    b.set(field::_dirty, 1);
    b.set(field::_rev, ++revCounter_);
    if (!b.find(field::_base_seq)) b.set(field::_base_seq, record->integer(field::server_seq, 0));
    RecordPtr built = std::move(b).build();
    put(kind, built);
    written.push_back(std::move(built));
  }

  startWrite(kind, std::move(written));
  // A failed write goes out again with the next one, unless a retry is already on its way.
  if (retryThrough_ == 0 && unpersistedCount() > 0) retryUnpersisted();

  changed();
  std::vector<Listener> calls;
  calls.reserve(localChangeListeners_.size());
  for (const auto& [id, l] : localChangeListeners_) calls.push_back(l);
  for (const auto& l : calls) l();
}

RecordPtr Repository::patch(Kind kind, std::string_view id, const Fields& changes, bool touch) {
  RecordPtr current = get(kind, id);
  if (!current) return nullptr;
  if (sameAsStored(*current, changes)) return current;
  RecordBuilder b(*current);
  b.apply(changes);
  if (touch) b.set(field::modified_at, now());
  writeLocal(kind, {std::move(b).build()});
  return get(kind, id);
}

Task<void> Repository::flushWrites() {
  auto self = shared_from_this();
  while (!pendingWrites_.empty()) co_await writeSettled_.wait();
}

void Repository::startWrite(Kind kind, std::vector<RecordPtr> records) {
  const std::uint64_t writeId = nextWriteId_++;
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const auto& r : records) ids.emplace_back(r->id());
  pendingWrites_.emplace(writeId, records.size());
  pendingRecords_ += records.size();
  std::weak_ptr<Repository> weak = weak_from_this();
  store_->startPutMany(kind, std::move(records),
                       [weak, writeId, kind, ids = std::move(ids)](Status status) {
                         if (auto self = weak.lock()) self->writeDone(writeId, kind, ids, status);
                       });
}

// Completions arrive in the order the writes were started, so the last word on a record is the
// outcome of its latest write.
void Repository::writeDone(std::uint64_t writeId, Kind kind, const std::vector<std::string>& ids,
                           const Status& status) {
  if (auto it = pendingWrites_.find(writeId); it != pendingWrites_.end()) {
    pendingRecords_ -= it->second;
    pendingWrites_.erase(it);
  }
  const bool wasFailing = unpersistedCount() > 0;
  auto& missing = unpersisted_[static_cast<std::size_t>(kind)];
  if (status) {
    for (const auto& id : ids) missing.erase(id);
  } else {
    missing.insert(ids.begin(), ids.end());
  }
  if (writeId == retryThrough_) retryThrough_ = 0;
  if (!status) {
    if (onStoreError) onStoreError(Error{status.message()});
    scheduleRetry();
  } else if (wasFailing && unpersistedCount() == 0) {
    if (retryTimer_) scheduler_.cancel(retryTimer_);
    retryTimer_ = 0;
    retryDelay_ = FIRST_RETRY_DELAY;
    std::cerr << "[store] every change is saved again\n";
    if (onStoreRecovered) onStoreRecovered();
  }
  writeSettled_.notifyAll();
}

std::size_t Repository::unpersistedCount() const {
  std::size_t n = 0;
  for (const auto& ids : unpersisted_) n += ids.size();
  return n;
}

void Repository::retryUnpersisted() {
  for (Kind kind : RECORD_KINDS) {
    const auto& ids = unpersisted_[static_cast<std::size_t>(kind)];
    if (ids.empty()) continue;
    std::vector<RecordPtr> current;
    current.reserve(ids.size());
    for (const auto& id : ids) {
      if (RecordPtr r = get(kind, id)) current.push_back(std::move(r));
    }
    if (current.empty()) continue;
    startWrite(kind, std::move(current));
    retryThrough_ = lastWriteId();
  }
}

void Repository::scheduleRetry() {
  if (retryTimer_ || unpersistedCount() == 0) return;
  std::weak_ptr<Repository> weak = weak_from_this();
  retryTimer_ = scheduler_.callAfter(retryDelay_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->retryTimer_ = 0;
    if (self->retryThrough_ == 0) self->retryUnpersisted();
  });
  retryDelay_ = std::min(retryDelay_ * 2, MAX_RETRY_DELAY);
}

Task<Status> Repository::writesSettled(std::uint64_t through) {
  auto self = shared_from_this();
  while (!pendingWrites_.empty() && pendingWrites_.begin()->first <= through)
    co_await writeSettled_.wait();
  if (unpersistedCount() > 0) co_return Status::failure("changes are not saved on this device yet");
  co_return Status{};
}

Task<void> Repository::writeRoom() {
  auto self = shared_from_this();
  while (pendingRecords_ > MAX_PENDING_RECORDS) co_await writeSettled_.wait();
}

RecordBuilder Repository::base() const {
  const std::string t = now();
  RecordBuilder b;
  b.set(field::id, newUuid())
      .set(field::created_at, t)
      .set(field::modified_at, t)
      .set(field::deleted, false)
      .set(field::server_seq, 0);
  return b;
}

// ---------------------------------------------------------------------------------------------
// Notebooks

RecordPtr Repository::defaultNotebook() {
  RecordPtr earliest;
  for (const auto& [nb, h, f] : table(Kind::Notebooks).rows) {
    if (nb->deleted()) continue;
    if (nb->flag(field::is_default)) return nb;
    if (!earliest || nb->str(field::created_at) < earliest->str(field::created_at)) earliest = nb;
  }
  if (earliest) return earliest;
  return createNotebook(DEFAULT_NOTEBOOK_NAME, std::nullopt, true);
}

RecordPtr Repository::createNotebook(std::string_view name, std::optional<std::string> stack,
                                     bool isDefault) {
  std::string_view trimmed = trimWhitespace(name);
  RecordBuilder b = base();
  b.set(field::name, trimmed.empty() ? EMPTY_NAME : trimmed)
      .set(field::stack, Value::optional(stack))
      .set(field::is_default, isDefault);
  RecordPtr nb = std::move(b).build();
  const std::string id(nb->id());
  writeLocal(Kind::Notebooks, {std::move(nb)});
  return get(Kind::Notebooks, id);
}

RecordPtr Repository::updateNotebook(std::string_view id, const Fields& changes) {
  return patch(Kind::Notebooks, id, changes, true);
}

void Repository::setDefaultNotebook(std::string_view id) {
  const std::string t = now();
  std::vector<RecordPtr> changedRows;
  for (const auto& [nb, h, f] : table(Kind::Notebooks).rows) {
    if (nb->deleted()) continue;
    const bool shouldBe = nb->id() == id;
    if (nb->flag(field::is_default) == shouldBe) continue;
    changedRows.push_back(
        RecordBuilder(*nb).set(field::is_default, shouldBe).set(field::modified_at, t).build());
  }
  writeLocal(Kind::Notebooks, std::move(changedRows));
}

void Repository::deleteNotebook(std::string_view id) {
  RecordPtr nb = get(Kind::Notebooks, id);
  if (!nb) return;
  const std::string t = now();
  std::vector<RecordPtr> trashed;
  for (const auto& [note, h, f] : table(Kind::Notes).rows) {
    if (note->deleted() || inTrash(*note) || note->str(field::notebook_id) != id) continue;
    trashed.push_back(
        RecordBuilder(*note).set(field::trashed_at, t).set(field::modified_at, t).build());
  }
  writeLocal(Kind::Notes, std::move(trashed));
  writeLocal(Kind::Notebooks,
             {RecordBuilder(*nb).set(field::deleted, true).set(field::modified_at, t).build()});
}

void Repository::renameStack(std::string_view oldName, std::optional<std::string_view> newName) {
  Value stack;
  if (newName) {
    std::string_view trimmed = trimWhitespace(*newName);
    if (!trimmed.empty()) stack = Value(trimmed);
  }
  const std::string t = now();
  std::vector<RecordPtr> renamed;
  for (const auto& [nb, h, f] : table(Kind::Notebooks).rows) {
    if (nb->deleted()) continue;
    auto current = nb->optStr(field::stack);
    if (!current || *current != oldName) continue;
    renamed.push_back(
        RecordBuilder(*nb).set(field::stack, stack).set(field::modified_at, t).build());
  }
  writeLocal(Kind::Notebooks, std::move(renamed));
}

// ---------------------------------------------------------------------------------------------
// Notes

RecordPtr Repository::createNote(const Fields& fields) {
  // A note always lands in a live notebook: an unknown or deleted one gives the default.
  std::string notebookId;
  if (const Value* v = given(fields, field::notebook_id);
      v && v->isString() && getLive(Kind::Notebooks, v->asString()))
    notebookId = v->asString();
  else
    notebookId = std::string(defaultNotebook()->id());

  auto pick = [&](Name name, Value fallback) {
    const Value* v = given(fields, name);
    return v && !v->isNull() ? *v : fallback;
  };
  const Value content = pick(field::content, Value(""));
  RecordBuilder b = base();
  b.set(field::notebook_id, notebookId)
      .set(field::title, pick(field::title, Value("")))
      .set(field::content, content)
      .set(field::content_text, htmlToText(content.isString() ? content.asString() : std::string()))
      .set(field::tag_ids, pick(field::tag_ids, Value(Value::List{})))
      .set(field::is_shortcut, false)
      .set(field::reminder_at, Value())
      .set(field::reminder_done_at, Value())
      .set(field::source_url, pick(field::source_url, Value()))
      .set(field::trashed_at, Value())
      .set(field::is_template, pick(field::is_template, Value(false)));
  RecordPtr note = std::move(b).build();
  const std::string id(note->id());
  writeLocal(Kind::Notes, {std::move(note)});
  return get(Kind::Notes, id);
}

RecordPtr Repository::saveAsTemplate(std::string_view id) {
  RecordPtr note = get(Kind::Notes, id);
  if (!note) return nullptr;
  Fields f;
  for (Name n : {field::notebook_id, field::title, field::content, field::tag_ids})
    if (const Value* v = note->find(n)) f.push_back({n, *v});
  f.push_back({field::is_template, true});
  return createNote(f);
}

RecordPtr Repository::importNote(const Fields& fields, std::optional<std::string> id) {
  RecordBuilder b = base();
  b.set(field::is_shortcut, false)
      .set(field::reminder_at, Value())
      .set(field::reminder_done_at, Value())
      .set(field::source_url, Value())
      .set(field::trashed_at, Value());
  b.apply(fields);
  b.set(field::id, id ? *id : newUuid());
  const Value* content = given(fields, field::content);
  b.set(field::content_text,
        htmlToText(content && content->isString() ? content->asString() : std::string()));
  RecordPtr note = std::move(b).build();
  const std::string noteId(note->id());
  writeLocal(Kind::Notes, {std::move(note)});
  return get(Kind::Notes, noteId);
}

RecordPtr Repository::updateNote(std::string_view id, const Fields& changes) {
  if (!get(Kind::Notes, id)) return nullptr;
  Fields all = changes;
  if (const Value* content = given(changes, field::content)) {
    const std::string text = htmlToText(content->isString() ? content->asString() : std::string());
    bool replaced = false;
    for (auto& f : all) {
      if (f.name == field::content_text) {
        f.value = text;
        replaced = true;
      }
    }
    if (!replaced) all.push_back({field::content_text, text});
  }
  const bool starOnly = changes.size() == 1 && changes.front().name == field::is_shortcut;
  return patch(Kind::Notes, id, all, !starOnly);
}

RecordPtr Repository::duplicateNote(std::string_view id) {
  RecordPtr note = get(Kind::Notes, id);
  if (!note) return nullptr;
  Fields f;
  f.push_back({field::notebook_id, note->str(field::notebook_id)});
  f.push_back({field::title, std::string(note->str(field::title)) + std::string(COPY_SUFFIX)});
  f.push_back({field::content, note->str(field::content)});
  if (const Value* tags = note->find(field::tag_ids)) f.push_back({field::tag_ids, *tags});
  if (const Value* url = note->find(field::source_url)) f.push_back({field::source_url, *url});
  return createNote(f);
}

RecordPtr Repository::trashNote(std::string_view id) {
  return patch(Kind::Notes, id, {{field::trashed_at, now()}}, false);
}

RecordPtr Repository::restoreNote(std::string_view id) {
  RecordPtr note = get(Kind::Notes, id);
  if (!note) return nullptr;
  RecordPtr nb = get(Kind::Notebooks, note->str(field::notebook_id));
  const std::string notebookId(nb && !nb->deleted() ? nb->id() : defaultNotebook()->id());
  return patch(Kind::Notes, id, {{field::trashed_at, Value()}, {field::notebook_id, notebookId}},
               false);
}

void Repository::deleteNotePermanently(std::string_view id) {
  RecordPtr note = get(Kind::Notes, id);
  if (!note) return;
  const std::string t = now();
  std::vector<RecordPtr> attachments;
  for (const auto& [a, h, f] : table(Kind::Attachments).rows) {
    if (a->deleted() || a->str(field::note_id) != id) continue;
    attachments.push_back(
        RecordBuilder(*a).set(field::deleted, true).set(field::modified_at, t).build());
  }
  writeLocal(Kind::Attachments, std::move(attachments));
  writeLocal(Kind::Notes, {RecordBuilder(*note)
                               .set(field::deleted, true)
                               .set(field::title, "")
                               .set(field::content, "")
                               .set(field::content_text, "")
                               .set(field::modified_at, t)
                               .build()});
}

void Repository::emptyTrash() {
  std::vector<std::string> ids;
  for (const auto& [note, h, f] : table(Kind::Notes).rows)
    if (inTrash(*note) && !note->deleted()) ids.emplace_back(note->id());
  for (const auto& id : ids) deleteNotePermanently(id);
}

// ---------------------------------------------------------------------------------------------
// Tags

RecordPtr Repository::createTag(std::string_view name, std::optional<std::string> parentId) {
  RecordBuilder b = base();
  b.set(field::name, trimWhitespace(name)).set(field::parent_id, Value::optional(parentId));
  RecordPtr tag = std::move(b).build();
  const std::string id(tag->id());
  writeLocal(Kind::Tags, {std::move(tag)});
  return get(Kind::Tags, id);
}

RecordPtr Repository::findTagByName(std::string_view name) const {
  const std::string needle = lowerCase(trimWhitespace(name));
  for (const auto& [tag, h, f] : table(Kind::Tags).rows) {
    if (tag->deleted()) continue;
    if (lowerCase(tag->str(field::name)) == needle) return tag;
  }
  return nullptr;
}

RecordPtr Repository::getOrCreateTag(std::string_view name) {
  if (RecordPtr found = findTagByName(name)) return found;
  return createTag(name);
}

RecordPtr Repository::updateTag(std::string_view id, const Fields& changes) {
  return patch(Kind::Tags, id, changes, true);
}

void Repository::deleteTag(std::string_view id) {
  RecordPtr tag = get(Kind::Tags, id);
  if (!tag) return;
  const std::string t = now();
  std::vector<RecordPtr> notes;
  for (const auto& [note, h, f] : table(Kind::Notes).rows) {
    const Value* tags = note->find(field::tag_ids);
    if (!tags || !tags->isList()) continue;
    const auto& list = tags->asList();
    const bool carries = std::any_of(list.begin(), list.end(), [&](const Value& v) {
      return v.isString() && v.asString() == id;
    });
    if (!carries) continue;
    Value::List kept;
    for (const auto& v : list)
      if (!(v.isString() && v.asString() == id)) kept.push_back(v);
    notes.push_back(RecordBuilder(*note).set(field::tag_ids, std::move(kept)).build());
  }
  writeLocal(Kind::Notes, std::move(notes));

  const Value parent = tag->isNull(field::parent_id) ? Value() : *tag->find(field::parent_id);
  std::vector<RecordPtr> tags;
  for (const auto& [child, h, f] : table(Kind::Tags).rows) {
    if (child->deleted() || child->id() == id || child->str(field::parent_id) != id) continue;
    tags.push_back(
        RecordBuilder(*child).set(field::parent_id, parent).set(field::modified_at, t).build());
  }
  tags.push_back(RecordBuilder(*tag).set(field::deleted, true).set(field::modified_at, t).build());
  writeLocal(Kind::Tags, std::move(tags));
}

// ---------------------------------------------------------------------------------------------
// Attachments

Task<Result<RecordPtr>> Repository::addAttachment(std::string noteId, FileData file,
                                                  std::optional<std::string> userId,
                                                  std::optional<std::string> id) {
  auto self = shared_from_this();
  const std::string attachmentId = id ? *id : newUuid();
  Status stored = co_await store_->putBlob(attachmentId, std::move(file.data));
  if (!stored) co_return Error{stored.message()};
  RecordBuilder b = base();
  b.set(field::id, attachmentId)
      .set(field::note_id, noteId)
      .set(field::file_name, file.name)
      .set(field::mime, file.mime.empty() ? std::string("application/octet-stream") : file.mime)
      .set(field::size, file.size)
      .set(field::storage_path, (userId ? *userId : std::string("local")) + "/" + attachmentId)
      .set(field::uploaded, false);
  writeLocal(Kind::Attachments, {std::move(b).build()});
  co_return get(Kind::Attachments, attachmentId);
}

Task<std::optional<Bytes>> Repository::getAttachmentData(std::string id) {
  auto self = shared_from_this();
  if (auto local = co_await store_->getBlob(id)) co_return local;
  RecordPtr record = get(Kind::Attachments, id);
  if (!record || !remoteBlobFetcher) co_return std::nullopt;
  auto fetcher = remoteBlobFetcher;  // the engine may remove it while we wait
  std::optional<Bytes> fetched = co_await fetcher(record);
  if (!fetched || fetched->empty()) co_return std::nullopt;
  Status stored = co_await store_->putBlob(id, *fetched);
  // The bytes are still shown when caching them fails; the next view fetches them again.
  if (!stored)
    std::cerr << "[store] caching attachment " << id << " failed: " << stored.message() << "\n";
  co_return fetched;
}

RecordPtr Repository::setAttachmentOcr(std::string_view id, std::string_view text) {
  return patch(Kind::Attachments, id, {{field::ocr_text, text}}, false);
}

void Repository::removeAttachment(std::string_view id) {
  RecordPtr a = get(Kind::Attachments, id);
  if (!a) return;
  writeLocal(Kind::Attachments,
             {RecordBuilder(*a).set(field::deleted, true).set(field::modified_at, now()).build()});
}

// ---------------------------------------------------------------------------------------------
// Saved searches

RecordPtr Repository::createSavedSearch(std::string_view name, std::string_view query) {
  RecordBuilder b = base();
  b.set(field::name, name).set(field::query, query);
  RecordPtr s = std::move(b).build();
  const std::string id(s->id());
  writeLocal(Kind::SavedSearches, {std::move(s)});
  return get(Kind::SavedSearches, id);
}

void Repository::deleteSavedSearch(std::string_view id) {
  RecordPtr s = get(Kind::SavedSearches, id);
  if (!s) return;
  writeLocal(Kind::SavedSearches,
             {RecordBuilder(*s).set(field::deleted, true).set(field::modified_at, now()).build()});
}

// ---------------------------------------------------------------------------------------------
// Synchronisation support

std::vector<RecordPtr> Repository::dirtyRows(Kind kind) const {
  std::vector<RecordPtr> out;
  for (const auto& [r, h, f] : table(kind).rows)
    if (r->flag(field::_dirty)) out.push_back(r);
  return out;
}

}  // namespace qm
