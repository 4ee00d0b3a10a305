#pragma once
// The operations on one user's records: notes, notebooks, tags, attachments and saved searches,
// with their rules. The tables, write-behind and announcements are RecordTables'; the
// synchronisation side is RepositorySync's.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/record_tables.h"

namespace qm {

inline constexpr std::string_view CONFLICT_SUFFIX = " (pretrunīga kopija)";
inline constexpr std::string_view DEFAULT_NOTEBOOK_NAME = "Mana piezīmju grāmata";
inline constexpr std::string_view COPY_SUFFIX = " (kopija)";
inline constexpr std::string_view EMPTY_NAME = "Bez nosaukuma";

// A file handed to addAttachment.
struct FileData {
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  Bytes data;
};

class Repository : public RecordTables {
 public:
  using BlobFetcher = std::function<Task<std::optional<Bytes>>(RecordPtr attachment)>;

  static std::shared_ptr<Repository> create(std::shared_ptr<LocalStore> store,
                                            Scheduler& scheduler);

  // Notebooks.
  RecordPtr defaultNotebook();
  RecordPtr createNotebook(std::string_view name, std::optional<std::string> stack = std::nullopt,
                           bool isDefault = false);
  RecordPtr updateNotebook(std::string_view id, const Fields& changes);
  void setDefaultNotebook(std::string_view id);
  void deleteNotebook(std::string_view id);
  void renameStack(std::string_view oldName, std::optional<std::string_view> newName);

  // Notes. createNote takes notebook_id, title, content, tag_ids, source_url, is_template.
  RecordPtr createNote(const Fields& fields = {});
  RecordPtr saveAsTemplate(std::string_view id);
  RecordPtr importNote(const Fields& fields, std::optional<std::string> id = std::nullopt);
  RecordPtr updateNote(std::string_view id, const Fields& changes);
  RecordPtr duplicateNote(std::string_view id);
  RecordPtr trashNote(std::string_view id);
  RecordPtr restoreNote(std::string_view id);
  void deleteNotePermanently(std::string_view id);
  void emptyTrash();

  // Tags. Names are the same when sameName says so.
  RecordPtr createTag(std::string_view name, std::optional<std::string> parentId = std::nullopt);
  RecordPtr findTagByName(std::string_view name) const;
  RecordPtr getOrCreateTag(std::string_view name);
  RecordPtr updateTag(std::string_view id, const Fields& changes);
  void deleteTag(std::string_view id);

  // Attachments.
  Task<Result<RecordPtr>> addAttachment(std::string noteId, FileData file,
                                        std::optional<std::string> userId,
                                        std::optional<std::string> id = std::nullopt);
  Task<std::optional<Bytes>> getAttachmentData(std::string id);
  RecordPtr setAttachmentOcr(std::string_view id, std::string_view text);
  void removeAttachment(std::string_view id);

  // Saved searches.
  RecordPtr createSavedSearch(std::string_view name, std::string_view query);
  void deleteSavedSearch(std::string_view id);

  // Where attachment bytes that are not on this device come from (set by synchronisation).
  BlobFetcher remoteBlobFetcher;

 protected:
  void afterLoad() override { repairMissingNotebooks(); }

 private:
  Repository(std::shared_ptr<LocalStore> store, Scheduler& scheduler);
  void repairMissingNotebooks();
  // Marks the notes deleted and empties them, with their attachments; writes within the caller's
  // batch.
  void deleteNotes(std::vector<std::string> ids);
};

}  // namespace qm
