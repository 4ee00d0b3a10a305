/*
 * Carries out notebook, note, tag, attachment and saved-search operations on top of RecordTables.
 * Each operation builds new record versions with RecordBuilder and hands them to writeLocal, or to
 * patch for single-record edits. Deletion is soft: records are marked deleted and stay in the
 * tables. An operation that changes several records opens a batch, so they are stored in one
 * transaction and announced once. Attachment bytes go to the store's blob storage and are fetched
 * through remoteBlobFetcher when they are not held locally.
 */
#include "core/repository.h"

#include <algorithm>

#include "core/ids.h"
#include "core/log.h"
#include "core/names.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

namespace {

// Returns the first field with that name, or null; later duplicates are ignored.
const Value* given(const Fields& fields, Name name) {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

}  // namespace

std::shared_ptr<Repository> Repository::create(std::shared_ptr<LocalStore> store,
                                               Scheduler& scheduler) {
  // The repository is always held by a shared_ptr, which the shared_from_this and weak_from_this
  // calls in RecordTables need.
  return std::shared_ptr<Repository>(new Repository(std::move(store), scheduler));
}

Repository::Repository(std::shared_ptr<LocalStore> store, Scheduler& scheduler)
    : RecordTables(std::move(store), scheduler) {}

// A notebook row that could not be read leaves its notes pointing nowhere (every card would show
// "—" and the note could not be moved or filed): it is made again under the same id, so those
// notes keep their notebook, and it is the default when no other notebook is.
void Repository::repairMissingNotebooks() {
  // Each missing notebook id is gathered once, in note order. Notes with no notebook id, or with
  // one whose row exists (even deleted), are passed over.
  std::vector<std::string> missing;
  std::unordered_set<std::string_view> seen;
  for (const auto& [note, h, f] : rows(Kind::Notes)) {
    const std::string_view nb = note->str(field::notebook_id);
    if (nb.empty() || get(Kind::Notebooks, nb) || !seen.insert(nb).second) continue;
    missing.emplace_back(nb);
  }
  if (missing.empty()) return;
  // Only a live notebook flagged default counts. When none is, the first remade notebook becomes
  // the default and the rest do not.
  bool haveDefault = false;
  for (const auto& [nb, h, f] : rows(Kind::Notebooks))
    haveDefault |= !nb->deleted() && nb->flag(field::is_default);
  std::vector<RecordPtr> made;
  for (const auto& id : missing) {
    RecordBuilder b = base();
    // The id is set again over base()'s fresh one, so the notes' references resolve.
    b.set(field::id, id)
        .set(field::name, DEFAULT_NOTEBOOK_NAME)
        .set(field::stack, Value::optional(std::optional<std::string>()))
        .set(field::is_default, !haveDefault);
    haveDefault = true;
    made.push_back(std::move(b).build());
  }
  logLine("store",
          "made " + std::to_string(made.size()) + " missing notebook(s) again for their notes");
  // Written as a local write, so the remade notebooks are dirty like any other edit.
  writeLocal(Kind::Notebooks, std::move(made));
}

// ---------------------------------------------------------------------------------------------
// Notebooks

RecordPtr Repository::defaultNotebook() {
  // The choice runs in this order: the first live notebook flagged default in table order, else
  // the live one with the smallest created_at compared as strings, else a newly created default
  // notebook.
  RecordPtr earliest;
  for (const auto& [nb, h, f] : rows(Kind::Notebooks)) {
    if (nb->deleted()) continue;
    if (nb->flag(field::is_default)) return nb;
    if (!earliest || nb->str(field::created_at) < earliest->str(field::created_at)) earliest = nb;
  }
  if (earliest) return earliest;
  return createNotebook(DEFAULT_NOTEBOOK_NAME, std::nullopt, true);
}

RecordPtr Repository::createNotebook(std::string_view name, std::optional<std::string> stack,
                                     bool isDefault) {
  // A blank or whitespace-only name is stored as EMPTY_NAME; otherwise it is trimmed, so "  Work "
  // becomes "Work".
  std::string_view trimmed = trimWhitespace(name);
  RecordBuilder b = base();
  b.set(field::name, trimmed.empty() ? EMPTY_NAME : trimmed)
      .set(field::stack, Value::optional(stack))
      .set(field::is_default, isDefault);
  RecordPtr nb = std::move(b).build();
  const std::string id(nb->id());
  writeLocal(Kind::Notebooks, {std::move(nb)});
  // Returned from the table, so the caller gets the version carrying writeLocal's bookkeeping.
  return get(Kind::Notebooks, id);
}

RecordPtr Repository::updateNotebook(std::string_view id, const Fields& changes) {
  return patch(Kind::Notebooks, id, changes, true);
}

void Repository::setDefaultNotebook(std::string_view id) {
  // Only notebooks whose flag differs are rewritten. With A default and B chosen, A gets false and
  // B true, both with one timestamp. An id that names no live notebook clears every flag, and an
  // empty list is ignored by writeLocal.
  const std::string t = now();
  std::vector<RecordPtr> changedRows;
  for (const auto& [nb, h, f] : rows(Kind::Notebooks)) {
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
  // Only live notes of the notebook not already in the trash are trashed; they keep their
  // notebook_id.
  for (const auto& [note, h, f] : rows(Kind::Notes)) {
    if (note->deleted() || inTrash(*note) || note->str(field::notebook_id) != id) continue;
    trashed.push_back(
        RecordBuilder(*note).set(field::trashed_at, t).set(field::modified_at, t).build());
  }
  WriteBatch together = batch();  // the notebook never goes without its notes going too
  writeLocal(Kind::Notes, std::move(trashed));
  // The batch lives to the end of the function, so both writes are stored together when it is
  // destroyed.
  writeLocal(Kind::Notebooks,
             {RecordBuilder(*nb).set(field::deleted, true).set(field::modified_at, t).build()});
}

void Repository::renameStack(std::string_view oldName, std::optional<std::string_view> newName) {
  // A missing or blank new name leaves stack an empty Value, which takes the notebooks out of the
  // stack.
  Value stack;
  if (newName) {
    std::string_view trimmed = trimWhitespace(*newName);
    if (!trimmed.empty()) stack = Value(trimmed);
  }
  const std::string t = now();
  std::vector<RecordPtr> renamed;
  for (const auto& [nb, h, f] : rows(Kind::Notebooks)) {
    if (nb->deleted()) continue;
    auto current = nb->optStr(field::stack);
    // Notebooks without a stack never match, even when oldName is empty.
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

  // An absent field and an explicit null both give the fallback.
  auto pick = [&](Name name, Value fallback) {
    const Value* v = given(fields, name);
    return v && !v->isNull() ? *v : fallback;
  };
  const Value content = pick(field::content, Value(""));
  RecordBuilder b = base();
  // Only notebook_id, title, content, tag_ids, source_url and is_template come from fields.
  // Anything else given is ignored, and shortcut, reminders and trash start cleared. content_text
  // is derived from the content, and content that is not a string gives the text of an empty
  // string.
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
  // Copies only the fields present on the note. createNote still checks the notebook, so a
  // template of a note in a deleted notebook lands in the default one.
  for (Name n : {field::notebook_id, field::title, field::content, field::tag_ids})
    if (const Value* v = note->find(n)) f.push_back({n, *v});
  f.push_back({field::is_template, true});
  return createNote(f);
}

RecordPtr Repository::importNote(const Fields& fields, std::optional<std::string> id) {
  // Unlike createNote, every given field is applied over the defaults, so timestamps or trash
  // state carried by the source override base(), and the notebook is not checked.
  RecordBuilder b = base();
  b.set(field::is_shortcut, false)
      .set(field::reminder_at, Value())
      .set(field::reminder_done_at, Value())
      .set(field::source_url, Value())
      .set(field::trashed_at, Value());
  b.apply(fields);
  // The id is set after apply, so an id inside fields is always replaced by the given one or a
  // fresh uuid.
  b.set(field::id, id ? *id : newUuid());
  const Value* content = given(fields, field::content);
  // content_text follows the given content. Without content it is the text of an empty string,
  // though no content field is set.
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
  // When content changes, content_text is recomputed and overrides any content_text the caller
  // passed. For example, changes {content, content_text "x"} store the text derived from content.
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
  // A change of is_shortcut alone leaves modified_at as it was.
  const bool starOnly = changes.size() == 1 && changes.front().name == field::is_shortcut;
  return patch(Kind::Notes, id, all, !starOnly);
}

RecordPtr Repository::duplicateNote(std::string_view id) {
  RecordPtr note = get(Kind::Notes, id);
  if (!note) return nullptr;
  Fields f;
  f.push_back({field::notebook_id, note->str(field::notebook_id)});
  // The title gets COPY_SUFFIX appended. Reminders, shortcut, trash and template state are not
  // copied, because createNote resets them.
  f.push_back({field::title, std::string(note->str(field::title)) + std::string(COPY_SUFFIX)});
  f.push_back({field::content, note->str(field::content)});
  if (const Value* tags = note->find(field::tag_ids)) f.push_back({field::tag_ids, *tags});
  if (const Value* url = note->find(field::source_url)) f.push_back({field::source_url, *url});
  return createNote(f);
}

RecordPtr Repository::trashNote(std::string_view id) {
  // Trashing keeps modified_at, the notebook and the record itself; only trashed_at is set.
  return patch(Kind::Notes, id, {{field::trashed_at, now()}}, false);
}

RecordPtr Repository::restoreNote(std::string_view id) {
  RecordPtr note = get(Kind::Notes, id);
  if (!note) return nullptr;
  RecordPtr nb = get(Kind::Notebooks, note->str(field::notebook_id));
  // A note whose notebook is missing or deleted goes back to the default notebook, which may be
  // created for it.
  const std::string notebookId(nb && !nb->deleted() ? nb->id() : defaultNotebook()->id());
  return patch(Kind::Notes, id, {{field::trashed_at, Value()}, {field::notebook_id, notebookId}},
               false);
}

void Repository::deleteNotePermanently(std::string_view id) {
  // An unknown id writes nothing; otherwise the note takes the same path as a bulk deletion.
  if (!get(Kind::Notes, id)) return;
  deleteNotes({std::string(id)});
}

void Repository::emptyTrash() {
  std::vector<std::string> ids;
  // Notes already deleted are left out, so they are not written again.
  for (const auto& [note, h, f] : rows(Kind::Notes))
    if (inTrash(*note) && !note->deleted()) ids.emplace_back(note->id());
  deleteNotes(std::move(ids));
}

void Repository::deleteNotes(std::vector<std::string> ids) {
  if (ids.empty()) return;
  // The set views the strings in ids, which stay in place for the rest of the function.
  const std::unordered_set<std::string_view> going(ids.begin(), ids.end());
  const std::string t = now();
  std::vector<RecordPtr> attachments;
  for (const auto& [a, h, f] : rows(Kind::Attachments)) {
    // The live attachments of every note that goes are deleted with it.
    if (a->deleted() || !going.contains(a->str(field::note_id))) continue;
    attachments.push_back(
        RecordBuilder(*a).set(field::deleted, true).set(field::modified_at, t).build());
  }
  std::vector<RecordPtr> notes;
  notes.reserve(ids.size());
  // Notes are matched by id, including ones already deleted, and their title, content and text are
  // blanked in the stored version. Ids with no note are skipped.
  for (const auto& [note, h, f] : rows(Kind::Notes)) {
    if (!going.contains(note->id())) continue;
    notes.push_back(RecordBuilder(*note)
                        .set(field::deleted, true)
                        .set(field::title, "")
                        .set(field::content, "")
                        .set(field::content_text, "")
                        .set(field::modified_at, t)
                        .build());
  }
  // One transaction and one announcement however many notes go.
  WriteBatch together = batch();
  // The batch opened above closes at the end of the function. If both lists are empty, nothing is
  // stored or announced.
  writeLocal(Kind::Attachments, std::move(attachments));
  writeLocal(Kind::Notes, std::move(notes));
}

// ---------------------------------------------------------------------------------------------
// Tags

RecordPtr Repository::createTag(std::string_view name, std::optional<std::string> parentId) {
  RecordBuilder b = base();
  // The name is trimmed but may end up empty, and no duplicate check happens here; getOrCreateTag
  // does that.
  b.set(field::name, trimWhitespace(name)).set(field::parent_id, Value::optional(parentId));
  RecordPtr tag = std::move(b).build();
  const std::string id(tag->id());
  writeLocal(Kind::Tags, {std::move(tag)});
  return get(Kind::Tags, id);
}

RecordPtr Repository::findTagByName(std::string_view name) const {
  // Names compare by nameKey, and the first live tag in table order with a matching key wins.
  const std::string key = nameKey(name);
  for (const auto& [tag, h, f] : rows(Kind::Tags)) {
    if (tag->deleted()) continue;
    if (nameKey(tag->str(field::name)) == key) return tag;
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
  // Every note carrying the tag, deleted or trashed ones included, loses each occurrence of the id
  // from tag_ids, while entries that are not strings are kept.
  for (const auto& [note, h, f] : rows(Kind::Notes)) {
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
  // The batch covers these note rewrites and the tag writes below.
  WriteBatch together = batch();
  writeLocal(Kind::Notes, std::move(notes));

  // Child tags move up to the deleted tag's parent, or to no parent when it has none.
  const Value parent = tag->isNull(field::parent_id) ? Value() : *tag->find(field::parent_id);
  std::vector<RecordPtr> tags;
  for (const auto& [child, h, f] : rows(Kind::Tags)) {
    // Children are matched by the text of parent_id, and the tag itself is excluded.
    if (child->deleted() || child->id() == id || child->str(field::parent_id) != id) continue;
    tags.push_back(
        RecordBuilder(*child).set(field::parent_id, parent).set(field::modified_at, t).build());
  }
  // The tag itself is written last, in the same write as its children.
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
  // The bytes are stored first. If that fails, no record is written and the error is returned.
  Status stored = co_await store().putBlob(attachmentId, std::move(file.data));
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
  // The local blob is tried first. A remote fetch happens only when the attachment record exists
  // and a fetcher is set.
  if (auto local = co_await store().getBlob(id)) co_return local;
  RecordPtr record = get(Kind::Attachments, id);
  if (!record || !remoteBlobFetcher) co_return std::nullopt;
  auto fetcher = remoteBlobFetcher;  // the engine may remove it while we wait
  std::optional<Bytes> fetched = co_await fetcher(record);
  // An empty fetch counts as missing and is not cached.
  if (!fetched || fetched->empty()) co_return std::nullopt;
  Status stored = co_await store().putBlob(id, *fetched);
  // The bytes are still shown when caching them fails; the next view fetches them again.
  if (!stored) logLine("store", "caching attachment " + id + " failed: " + stored.message());
  co_return fetched;
}

RecordPtr Repository::setAttachmentOcr(std::string_view id, std::string_view text) {
  // The OCR text is stored without touching modified_at.
  return patch(Kind::Attachments, id, {{field::ocr_text, text}}, false);
}

void Repository::removeAttachment(std::string_view id) {
  RecordPtr a = get(Kind::Attachments, id);
  if (!a) return;
  // Only the record is marked deleted; the stored blob is not removed here.
  writeLocal(Kind::Attachments,
             {RecordBuilder(*a).set(field::deleted, true).set(field::modified_at, now()).build()});
}

// ---------------------------------------------------------------------------------------------
// Saved searches

RecordPtr Repository::createSavedSearch(std::string_view name, std::string_view query) {
  RecordBuilder b = base();
  // The name and query are stored as given, without trimming.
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

}  // namespace qm
