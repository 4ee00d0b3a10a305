#pragma once
// How attachment bytes leave the core for a view: the type a view may show them as, and the
// name a download is saved under.
#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// Larger files are refused before any of their bytes are taken.
inline constexpr std::int64_t MAX_ATTACHMENT_BYTES = 52'428'800;

// The type the bytes are served as: the record's type when it is one a view can show without
// running anything (pictures, PDF, audio, video, plain text), else application/octet-stream.
// So HTML, SVG and scripts can only ever be downloaded.
std::string safeDisplayType(std::string_view mime);

// Whether bytes of this record type may be shown in place (their safe type is their own).
bool showableInPlace(std::string_view mime);

// A Content-Disposition value ("inline" or "attachment") naming the file: a plain ASCII
// filename for old clients and, when the name needs it, an RFC 5987 filename* in UTF-8.
// Control characters, quotes, backslashes and slashes never reach the header as such.
std::string contentDisposition(bool attachment, std::string_view fileName);

}  // namespace qm
