// Raw record access for test code (registered only with test methods on): seeding a library
// with notes of any shape, reading what is stored, writing as another device would, and the
// device's raw key-value storage.
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"

namespace qm::api {

namespace {

// 1 << 20 is 1,048,576. It is compared against the value string's size().
constexpr std::size_t kMaxStorageValue = 1 << 20;

// A key must be 1 to 64 characters of lowercase ASCII letters, digits or '-'. For example
// "draft-1" passes, while "Draft", "a_b" and "" fail.
bool validStorageKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

}  // namespace

// Only the options that newNoteOptions filled in become fields, so an empty object creates a note
// with whatever defaults repo.createNote applies. The content option has already been
// canonicalised.
Result<Json> createNote(Page&, Repository& repo, const CreateNoteParams& p) {
  const NewNoteOptions o = newNoteOptions(p.fields);
  Fields fields;
  if (o.notebookId) fields.push_back({field::notebook_id, *o.notebookId});
  if (o.title) fields.push_back({field::title, *o.title});
  if (o.content) fields.push_back({field::content, *o.content});
  if (o.tagIds) fields.push_back({field::tag_ids, Value::strings(*o.tagIds)});
  if (o.sourceUrl) fields.push_back({field::source_url, *o.sourceUrl});
  if (o.isTemplate) fields.push_back({field::is_template, *o.isTemplate});
  return noteJson(repo.createNote(fields));
}

// A note that is missing or not live comes back as null through noteJson.
Result<Json> getNote(Page&, Repository& repo, const GetNoteParams& p) {
  return noteJson(repo.getLive(Kind::Notes, p.id));
}

Result<Json> updateNote(Page&, Repository& repo, const UpdateNoteParams& p) {
  auto changes = noteChanges(p.changes);
  if (!changes) return Error{changes.message(), changes.code()};
  return noteJson(repo.updateNote(p.id, *changes));
}

Result<Json> storageGet(Page& page, const StorageGetParams& p) {
  if (!validStorageKey(p.key)) return Error{"invalid key", "badParams"};
  auto v = page.storage().get(p.key);
  return v ? Json(*v) : Json(nullptr);
}

// A null value removes the key and never reaches the size check. Size is checked only for values
// that would be stored, and a storage failure's message is passed on with the code "failed".
Result<Json> storageSet(Page& page, const StorageSetParams& p) {
  if (!validStorageKey(p.key)) return Error{"invalid key", "badParams"};
  if (!p.value) {
    Status s = page.storage().remove(p.key);
    if (!s) return Error{s.message(), "failed"};
    return Json(nullptr);
  }
  if (p.value->size() > kMaxStorageValue) return Error{"value too large", "failed"};
  Status s = page.storage().set(p.key, *p.value);
  if (!s) return Error{s.message(), "failed"};
  return Json(nullptr);
}

}  // namespace qm::api
