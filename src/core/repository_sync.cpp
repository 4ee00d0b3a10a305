/*
 * Carries synchronisation through the Repository's tables. dirtyRows picks the rows to push,
 * markSynced folds backend acknowledgements into them, and applyRemote takes backend rows after
 * normalizeRemoteRow, sending any row that meets a dirty local edit through resolveConflict. Each
 * record keeps its sync state in bookkeeping fields: _dirty, _rev, _base_seq (the server_seq the
 * local edit builds on) and _base (the fields the backend is known to hold), which the merge
 * compares field by field. Conflict copies, attachment restores and the repairs of repairAfterSync
 * go through writeLocal like any user change, while acknowledged and applied rows are put and
 * stored as they are.
 */
#include "core/repository_sync.h"

#include <algorithm>
#include <map>

#include "core/ids.h"
#include "core/names.h"

namespace qm {

namespace {

// Suffix test for timestamp fields: "created_at" matches, while "at" is too short and does not.
bool endsWithAt(std::string_view name) {
  return name.size() >= 3 && name.substr(name.size() - 3) == "_at";
}

// Field equality for merges: same JSON form, absent counting as null.
bool sameField(const Record& a, const Record& b, Name name) {
  // Shared null that stands in for an absent field, so a missing field and an explicit null
  // compare equal.
  static const Value null;
  const Value* va = a.find(name);
  const Value* vb = b.find(name);
  return (va ? *va : null).sameJson(vb ? *vb : null);
}

// A note counts as changed in text when its content or title differs; other fields, content_text
// included, are not looked at.
bool textChanged(const Record& a, const Record& b) {
  return !sameField(a, b, field::content) || !sameField(a, b, field::title);
}

// Reads server_seq whether it arrives as a number or a string: 17 and "17" give 17, a number is
// truncated toward zero, and a string stoll cannot parse at all, such as "abc", gives 0 instead of
// throwing.
std::int64_t seqOf(const Value* v) {
  if (!v) return 0;
  if (v->isNumber()) return static_cast<std::int64_t>(v->asNumber());
  if (v->isString()) {
    try {
      return std::stoll(v->asString());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

// Declared ahead so the members can hand off to them; the shared_ptr is taken by value, so the
// coroutine frame owns a reference for as long as it is suspended.
Task<Status> markSyncedIn(std::shared_ptr<Repository> repo, Kind kind,
                          std::vector<Acknowledgement> acks);
Task<Status> applyRemoteIn(std::shared_ptr<Repository> repo, Kind kind,
                           std::vector<RecordPtr> rows);

}  // namespace

// Fields keep their order; a *_at string that parseIso rejects is kept unchanged, and a missing
// server_seq is appended last.
RecordPtr normalizeRemoteRow(const Record& row) {
  Fields out;
  out.reserve(row.fields().size());
  bool sawSeq = false;
  for (const auto& f : row.fields()) {
    if (f.name == field::user_id || f.name == field::server_updated_at) continue;
    if (f.name == field::server_seq) {
      out.push_back({f.name, seqOf(&f.value)});
      sawSeq = true;
      continue;
    }
    if (endsWithAt(f.name.str()) && f.value.isString()) {
      if (auto t = parseIso(f.value.asString())) {
        out.push_back({f.name, formatIso(*t)});
        continue;
      }
    }
    out.push_back(f);
  }
  if (!sawSeq) out.push_back({field::server_seq, std::int64_t{0}});
  return std::make_shared<const Record>(std::move(out));
}

std::vector<RecordPtr> RepositorySync::dirtyRows(Kind kind) const {
  std::vector<RecordPtr> out;
  for (const auto& [r, h, f] : repo_->rows(kind))
    if (r->flag(field::_dirty)) out.push_back(r);
  return out;
}

Task<Status> RepositorySync::markSynced(Kind kind, std::vector<Acknowledgement> acks) {
  // The coroutine runs when awaited; it holds the tables itself, not through this object.
  return markSyncedIn(repo_, kind, std::move(acks));
}

namespace {

// An acknowledgement for an id no longer in the table is skipped; every other one moves server_seq
// and _base_seq to the backend's number.
Task<Status> markSyncedIn(std::shared_ptr<Repository> repo, Kind kind,
                          std::vector<Acknowledgement> acks) {
  std::vector<RecordPtr> stored;
  for (const auto& ack : acks) {
    RecordPtr current = repo->get(kind, ack.id);
    if (!current) continue;
    RecordBuilder b(*current);
    b.set(field::server_seq, ack.serverSeq).set(field::_base_seq, ack.serverSeq);
    // The has() check keeps a record without _rev from matching an ack whose rev is -1, the
    // default read back. With rev 7 pushed and the record still at 7, it becomes clean and drops
    // _base; if it has reached 8 since, it stays dirty.
    if (current->integer(field::_rev, -1) == ack.rev && current->has(field::_rev)) {
      b.set(field::_dirty, 0).erase(field::_base);
    } else {
      // Edited again since the push: stays dirty; what the backend holds now is at least the
      // pushed fields, so the base takes the current fields under the older base.
      RecordBuilder base(*stripBookkeeping(*current));
      // Fields of the older base overwrite the current ones, so a field still pending from before
      // the push keeps its older value in the base.
      if (RecordPtr previous = current->record(field::_base))
        for (const auto& f : previous->fields()) base.set(f.name, f.value);
      b.set(field::_base, Value(std::move(base).build()));
    }
    RecordPtr next = std::move(b).build();
    repo->putAsIs(kind, next);
    stored.push_back(std::move(next));
  }
  co_return co_await repo->storeAsIs(kind, std::move(stored));
}

}  // namespace

Task<Status> RepositorySync::applyRemote(Kind kind, std::vector<RecordPtr> rows) {
  return applyRemoteIn(repo_, kind, std::move(rows));
}

namespace {

// A row whose record is missing or clean simply replaces it; only a dirty local record is merged.
Task<Status> applyRemoteIn(std::shared_ptr<Repository> repo, Kind kind,
                           std::vector<RecordPtr> rows) {
  std::vector<RecordPtr> stored;
  for (const auto& raw : rows) {
    RecordPtr remote = normalizeRemoteRow(*raw);
    const std::int64_t seq = remote->integer(field::server_seq, 0);
    RecordPtr local = repo->get(kind, remote->id());
    if (local && local->flag(field::_dirty)) {
      // With _base_seq 5 a remote row at seq 5 or lower is skipped, while seq 6 goes to the merge.
      if (seq <= local->integer(field::_base_seq, 0)) continue;  // the local edit builds on it
      if (RecordPtr merged = RepositorySync(repo).resolveConflict(kind, local, remote)) {
        // Conflict handling may have written through writeLocal: take the record as it is now.
        RecordBuilder b(*merged);
        // The merged record stays dirty under a fresh revision, and its base becomes the remote
        // row, which is what the backend now holds.
        b.set(field::_dirty, 1)
            .set(field::_rev, repo->nextRev())
            .set(field::_base_seq, seq)
            .set(field::_base, Value(stripBookkeeping(*remote)));
        RecordPtr next = std::move(b).build();
        repo->putAsIs(kind, next);
        stored.push_back(std::move(next));
        continue;
      }
    }
    RecordBuilder b(*remote);
    b.set(field::_dirty, 0).set(field::_base_seq, seq);
    // A nullptr from resolveConflict lands here too: the remote row overwrites the local edit,
    // whose text may survive only as a conflict copy.
    if (local && local->has(field::_rev))
      b.set(field::_rev, *local->find(field::_rev));
    else
      b.erase(field::_rev);
    b.erase(field::_base);
    RecordPtr next = std::move(b).build();
    repo->putAsIs(kind, next);
    stored.push_back(std::move(next));
  }
  co_return co_await repo->storeAsIs(kind, std::move(stored));
}

}  // namespace

// Returns nullptr when the remote row should be taken as it is, or a merged record that keeps
// local changes. A local deletion loses to a live remote row, and a remote deletion wins; without
// a base the remote row wins whole.
RecordPtr RepositorySync::resolveConflict(Kind kind, const RecordPtr& local,
                                          const RecordPtr& remote) {
  const bool notes = kind == Kind::Notes;
  if (local->deleted()) {
    if (notes && !remote->deleted())
      undeleteAttachmentsOf(local->id(), local->str(field::modified_at));
    return nullptr;
  }
  RecordPtr base = local->record(field::_base);
  if (remote->deleted()) {
    if (notes && textChanged(*local, base ? *base : *remote)) keepConflictCopy(*local, false);
    return nullptr;
  }
  if (!base) {
    if (notes && textChanged(*local, *remote)) keepConflictCopy(*local, true);
    return nullptr;
  }

  RecordBuilder merged(*remote);
  bool changedHere = false, textConflict = false;
  for (const auto& f : local->fields()) {
    const Name name = f.name;
    if (name.isBookkeeping() || name == field::id || name == field::server_seq ||
        name == field::modified_at || name == field::writer)
      continue;
    // Only fields of the local record are visited; a field changed here and untouched there is
    // taken from local.
    if (sameField(*local, *base, name)) continue;    // not changed here
    if (sameField(*local, *remote, name)) continue;  // both sides agree
    const bool changedThere = !sameField(*remote, *base, name);
    // Example: base title "A", local "B", remote "C" gives the note title "C" and a copy titled
    // "B"; other kinds take "B".
    if (changedThere && notes &&
        (name == field::title || name == field::content || name == field::content_text)) {
      textConflict = true;  // the remote text stays; ours survives as a copy
      continue;
    }
    merged.set(name, f.value);
    changedHere = true;
  }
  if (textConflict) {
    // The copy goes where the merged note ends up: into the trash with it, whichever side
    // trashed it.
    const Value* trashed = merged.find(field::trashed_at);
    writeConflictCopy(*local, trashed ? *trashed : Value());
  }
  // A text conflict with no other local change still returns nullptr: the remote row is applied
  // and the copy holds the local text.
  if (!changedHere) return nullptr;
  const std::string_view lm = local->str(field::modified_at);
  const std::string_view rm = remote->str(field::modified_at);
  // The later of the two modified_at values, compared as strings.
  merged.set(field::modified_at, lm > rm ? lm : rm);
  return std::move(merged).build();
}

RecordPtr RepositorySync::keepConflictCopy(const Record& note, bool keepTrashed) {
  const Value* trashed = note.find(field::trashed_at);
  return writeConflictCopy(note, keepTrashed && trashed ? *trashed : Value());
}

// Clears every sync field so the copy is a new record that writeLocal pushes on its own; an empty
// title becomes EMPTY_NAME before CONFLICT_SUFFIX is added.
RecordPtr RepositorySync::writeConflictCopy(const Record& note, Value trashedAt) {
  RecordBuilder b(note);
  const std::string_view title = note.str(field::title);
  b.set(field::id, newUuid())
      .set(field::deleted, false)
      .set(field::server_seq, 0)
      .set(field::_base_seq, 0)
      .erase(field::_base)
      .erase(field::_dirty)
      .erase(field::_rev)
      .set(field::trashed_at, std::move(trashedAt))
      .set(field::title,
           std::string(title.empty() ? EMPTY_NAME : title) + std::string(CONFLICT_SUFFIX));
  RecordPtr copy = std::move(b).build();
  const std::string id(copy->id());
  repo_->writeLocal(Kind::Notes, {std::move(copy)});
  // Read back so the caller gets the version writeLocal stored rather than the one built here.
  return repo_->get(Kind::Notes, id);
}

void RepositorySync::undeleteAttachmentsOf(std::string_view noteId, std::string_view timestamp) {
  const std::string t = repo_->now();
  std::vector<RecordPtr> restored;
  for (const auto& [a, h, f] : repo_->rows(Kind::Attachments)) {
    if (!a->deleted() || a->str(field::note_id) != noteId ||
        a->str(field::modified_at) != timestamp)
      continue;
    // Restored attachments get a fresh modified_at, so they no longer match the note's deletion
    // timestamp.
    restored.push_back(
        RecordBuilder(*a).set(field::deleted, false).set(field::modified_at, t).build());
  }
  repo_->writeLocal(Kind::Attachments, std::move(restored));
}

void RepositorySync::repairAfterSync() {
  WriteBatch together = repo_->batch();  // every repair in one transaction, announced once
  // 1. One default notebook: the earliest-created flagged one keeps the flag.
  std::vector<RecordPtr> flagged;
  // Stable sort keeps table order among notebooks with the same created_at; with zero or one
  // flagged, nothing changes.
  for (const auto& [nb, h, f] : repo_->rows(Kind::Notebooks))
    if (!nb->deleted() && nb->flag(field::is_default)) flagged.push_back(nb);
  std::stable_sort(flagged.begin(), flagged.end(), [](const RecordPtr& a, const RecordPtr& b) {
    return a->str(field::created_at) < b->str(field::created_at);
  });
  std::vector<RecordPtr> unflagged;
  for (std::size_t i = 1; i < flagged.size(); ++i)
    unflagged.push_back(RecordBuilder(*flagged[i]).set(field::is_default, false).build());
  repo_->writeLocal(Kind::Notebooks, std::move(unflagged));

  // 2. No live note in a deleted notebook.
  std::vector<RecordPtr> moved;
  std::string fallback;
  for (const auto& [note, h, f] : repo_->rows(Kind::Notes)) {
    if (note->deleted()) continue;
    RecordPtr nb = repo_->get(Kind::Notebooks, note->str(field::notebook_id));
    if (!nb || !nb->deleted()) continue;
    // Looked up once, on the first note that needs moving, and reused for every later one.
    if (fallback.empty()) fallback = std::string(repo_->defaultNotebook()->id());
    moved.push_back(RecordBuilder(*note).set(field::notebook_id, fallback).build());
  }
  repo_->writeLocal(Kind::Notes, std::move(moved));

  // 3. No two tags of the same name under one parent.
  std::vector<std::vector<RecordPtr>> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> groupOf;
  for (const auto& [tag, h, f] : repo_->rows(Kind::Tags)) {
    if (tag->deleted()) continue;
    auto key =
        std::make_pair(std::string(tag->str(field::parent_id)), nameKey(tag->str(field::name)));
    // Groups appear in first-seen table order; each maps its later tags to the earliest-created
    // one.
    auto [it, inserted] = groupOf.emplace(std::move(key), groups.size());
    if (inserted) groups.emplace_back();
    groups[it->second].push_back(tag);
  }
  std::map<std::string, std::string, std::less<>> replacement;  // duplicate id -> remaining id
  std::vector<RecordPtr> duplicates;
  for (auto& group : groups) {
    if (group.size() < 2) continue;
    std::stable_sort(group.begin(), group.end(), [](const RecordPtr& a, const RecordPtr& b) {
      return a->str(field::created_at) < b->str(field::created_at);
    });
    for (std::size_t i = 1; i < group.size(); ++i) {
      replacement.emplace(std::string(group[i]->id()), std::string(group[0]->id()));
      duplicates.push_back(group[i]);
    }
  }
  // Without duplicates the tag steps below have nothing to do.
  if (replacement.empty()) return;

  std::vector<RecordPtr> retagged;
  // Deleted notes are retagged too. With y replacing x, tag_ids [x, y, z] become [y, z]: x maps to
  // y and the repeated y is dropped.
  for (const auto& [note, h, f] : repo_->rows(Kind::Notes)) {
    const auto ids = note->stringList(field::tag_ids);
    bool touched = false;
    Value::List next;
    std::vector<std::string> seen;
    for (std::string_view id : ids) {
      auto r = replacement.find(id);
      std::string mapped(r == replacement.end() ? id : std::string_view(r->second));
      touched |= r != replacement.end();
      if (std::find(seen.begin(), seen.end(), mapped) != seen.end()) {
        touched = true;
        continue;
      }
      seen.push_back(mapped);
      next.emplace_back(mapped);
    }
    if (touched)
      retagged.push_back(RecordBuilder(*note).set(field::tag_ids, std::move(next)).build());
  }
  repo_->writeLocal(Kind::Notes, std::move(retagged));

  std::vector<RecordPtr> reparented;
  // A duplicate whose parent is itself a duplicate is re-parented here before it is marked deleted
  // below.
  for (const auto& [tag, h, f] : repo_->rows(Kind::Tags)) {
    if (tag->deleted()) continue;
    auto r = replacement.find(tag->str(field::parent_id));
    if (r == replacement.end()) continue;
    reparented.push_back(RecordBuilder(*tag).set(field::parent_id, r->second).build());
  }
  repo_->writeLocal(Kind::Tags, std::move(reparented));

  std::vector<RecordPtr> removed;
  for (const auto& d : duplicates) {
    RecordPtr current = repo_->get(Kind::Tags, d->id());  // may have been re-parented just now
    removed.push_back(RecordBuilder(*current).set(field::deleted, true).build());
  }
  repo_->writeLocal(Kind::Tags, std::move(removed));
}

}  // namespace qm
