#pragma once
// ENML, the XHTML dialect of Evernote note bodies, turned into note content: checklists of both
// Evernote generations, embedded resources bound to the attachments made from them, and
// encrypted passages replaced by a notice.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qm {

// One resource of a note as its en-media elements refer to it (by the MD5 of its bytes).
struct EnexResourceRef {
  std::string id;  // the attachment's id
  std::string mime;
  std::string name;
  std::int64_t size = 0;
};
using EnexResourceMap = std::unordered_map<std::string, EnexResourceRef>;  // by lower-case MD5

struct EnmlResult {
  std::string content;      // canonical, sanitised; "" when nothing is left
  int unresolvedMedia = 0;  // en-media elements whose hash named no resource (dropped)
};

// The notice that stands where an encrypted passage was.
inline constexpr std::string_view ENCRYPTED_TEXT_NOTICE = "[Šifrēts teksts — nav atbalstīts]";

EnmlResult convertEnml(std::string_view enml, const EnexResourceMap& resources);

// The text as an HTML parser must see it: the first document type declaration removed, and every
// self-closing en-* element written as a start tag followed by its end tag (a parser would
// otherwise let it swallow the text after it).
std::string prepareEnml(std::string_view enml);

}  // namespace qm
