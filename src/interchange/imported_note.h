#pragma once
// What every importer produces and the import merge consumes: one note with its attachments,
// content already sanitised.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

struct ImportedAttachment {
  std::string id;  // a UUID chosen by the importer; the content embeds the file under it
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string data;  // the bytes (the same container as the store's Bytes)
  // Where the bytes wait instead, in the import's AttachmentSpool; -1 when `data` holds them.
  std::int64_t spoolOffset = -1;
};

struct ImportedNote {
  std::optional<std::string> id;  // only the JEX importer keeps ids, for links between notes
  std::string title;
  std::string content;                // sanitised note content
  std::vector<std::string> tags;      // tag names; empty names are ignored by the merge
  std::vector<std::string> notebook;  // {notebook} or {stack, notebook}
  std::string created_at;
  std::string modified_at;
  std::optional<std::string> source_url;
  std::optional<std::string> reminder_at;
  std::optional<std::string> reminder_done_at;
  std::vector<ImportedAttachment> attachments;
};

}  // namespace qm
