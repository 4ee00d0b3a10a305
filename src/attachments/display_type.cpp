/*
 * Decides how attachment bytes are served. showableInPlace compares the lowercased type with a
 * fixed list or an audio/video pattern, and safeDisplayType falls back to application/octet-stream
 * for everything else. contentDisposition builds a header from a cleaned file name: a quoted ASCII
 * filename and, when that form loses characters, a percent-encoded UTF-8 filename*.
 */
#include "attachments/display_type.h"

#include <array>
#include <cctype>

namespace qm {

namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool subtypeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '+' ||
         c == '-';
}

// "audio/x" or "video/x" with a subtype of letters, digits and _ . + - only: no parameters.
bool mediaType(std::string_view t) {
  // Parameters such as ";codecs=…" bring ';', '=' or spaces into the subtype, which fails the
  // character check, so such types are not shown in place.
  for (std::string_view prefix : {std::string_view("audio/"), std::string_view("video/")}) {
    if (!t.starts_with(prefix)) continue;
    std::string_view sub = t.substr(prefix.size());
    if (sub.empty()) return false;
    for (char c : sub) {
      if (!subtypeChar(c)) return false;
    }
    return true;
  }
  return false;
}

// The name as one line without path: what a saved file may be called.
std::string cleanName(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes are dropped, and both kinds of slash become '_'.
    if (u < 0x20 || u == 0x7f) continue;
    out += (c == '/' || c == '\\') ? '_' : c;
  }
  while (!out.empty() && (out.front() == ' ' || out.front() == '.')) out.erase(0, 1);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  // A name that cleans down to nothing is saved as "file".
  return out.empty() ? std::string("file") : out;
}

bool attrChar(unsigned char c) {
  // RFC 5987 attr-char: ALPHA / DIGIT / "!" / "#" / "$" / "&" / "+" / "-" / "." / "^" / "_" /
  // "`" / "|" / "~"
  return std::isalnum(c) ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool showableInPlace(std::string_view mime) {
  static constexpr std::array<std::string_view, 8> exact = {
      "image/png",  "image/jpeg", "image/gif",       "image/webp",
      "image/heic", "image/avif", "application/pdf", "text/plain"};
  // Matching ignores case, so "IMAGE/PNG" is accepted and served as "image/png".
  const std::string t = lowered(mime);
  for (std::string_view e : exact) {
    if (t == e) return true;
  }
  return mediaType(t);
}

std::string safeDisplayType(std::string_view mime) {
  return showableInPlace(mime) ? lowered(mime) : std::string("application/octet-stream");
}

std::string contentDisposition(bool attachment, std::string_view fileName) {
  const std::string name = cleanName(fileName);
  std::string ascii;
  bool plain = true;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // For "é.txt" (bytes C3 A9), the lead byte C3 adds one '_' and the continuation A9 adds
    // nothing, giving "_.txt"; the filename* below then carries "%C3%A9.txt".
    if (u >= 0x80 || c == '"' || c == '%') {
      plain = false;
      // A multi-byte character becomes one stand-in; its continuation bytes add nothing.
      if (u < 0x80 || (u & 0xC0) != 0x80) ascii += '_';
      continue;
    }
    ascii += c;
  }
  std::string out = attachment ? "attachment" : "inline";
  out += "; filename=\"" + ascii + "\"";
  if (!plain) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // filename* appears only when the ASCII form had to replace something.
    out += "; filename*=UTF-8''";
    for (char c : name) {
      const auto u = static_cast<unsigned char>(c);
      // Bytes outside attr-char, spaces and multi-byte characters among them, become %XX with
      // uppercase hex, so a space becomes "%20".
      if (attrChar(u)) {
        out += c;
      } else {
        out += '%';
        out += hex[u >> 4];
        out += hex[u & 0xF];
      }
    }
  }
  return out;
}

}  // namespace qm
