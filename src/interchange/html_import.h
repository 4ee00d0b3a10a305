#pragma once
// Turns an HTML note body from another application (Apple Notes above all: div lines, br for
// empty lines, the title as the first line, pasted pictures as data: addresses) into note
// content: paragraphs, headings, lists, tables, quotes, code, rules, pictures bound to new
// attachments, and simple inline formatting.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interchange/imported_note.h"

namespace qm {

struct ConvertedBody {
  std::string content;                          // canonical and sanitised
  std::vector<ImportedAttachment> attachments;  // the body's Base64 pictures, in order
};

// Fails only when a picture's Base64 data is malformed; the caller counts the note as failed.
Result<ConvertedBody> convertHtmlBody(std::string_view html, std::string_view title);

}  // namespace qm
