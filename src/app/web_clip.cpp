/*
 * Turns a clip address or a kept JSON clip into a WebClip, then builds the note body and the
 * confirmation from it, along with the bookmark script that produces such an address. Both readers
 * finish in limited, so every clip they return has an accepted http(s) url and fields cut to their
 * UTF-16 limits. clipContent escapes the url and each text paragraph before wrapping them in
 * markup.
 */
#include "app/web_clip.h"

#include <nlohmann/json.hpp>

#include "app/route.h"
#include "app/templates.h"
#include "content/messages.h"
#include "core/json_read.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

using json = nlohmann::json;

namespace {

// The fragment must begin with exactly this; anything else is not a clip address at all.
constexpr std::string_view kClipPrefix = "#/clip?";

// Line ends as one line feed: a selection copied on another system may carry CR LF.
std::string withLineFeeds(std::string_view text) {
  // CR LF and a lone CR each become one LF, so "a\r\nb\rc" becomes "a\nb\nc".
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One paragraph of the quote: escaped, its single line feeds kept as line breaks.
std::string quotedParagraph(std::string_view piece) {
  // Escaping comes before the breaks are inserted, so the added <br> tags are not escaped
  // themselves.
  std::string out = "<p>";
  for (char c : escapeHtml(piece)) {
    if (c == '\n')
      out += "<br>";
    else
      out.push_back(c);
  }
  out += "</p>";
  return out;
}

// Letters, digits, dots, hyphens, a port colon and IPv6 brackets are allowed. Anything else, such
// as a slash, quote or space, rejects the origin, because the origin is spliced into a script
// string.
bool originChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == ':' || c == '[' || c == ']';
}

// The url is cut after it has been accepted, and a prefix of at least eight units still starts
// with its http(s) scheme.
WebClip limited(std::string url, std::string_view title, std::string_view text) {
  return {utf16Prefix(url, CLIP_URL_UNITS), utf16Prefix(title, CLIP_TITLE_UNITS),
          utf16Prefix(text, CLIP_TEXT_UNITS)};
}

}  // namespace

bool clipAddressAccepted(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

std::optional<ClipAddress> readClipAddress(std::string_view fragment) {
  if (!fragment.starts_with(kClipPrefix)) return std::nullopt;
  std::string_view query = fragment.substr(kClipPrefix.size());
  // Optionals tell an absent key from one given with an empty value, so only the first occurrence
  // of each key is taken.
  std::optional<std::string> u, t, s;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Without a further '&', this pair is the last one.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" or a trailing '&' are skipped.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    // The key is decoded as well as the value before it is compared.
    const std::string key = decodeFormValue(pair.substr(0, eq));
    std::optional<std::string>* into = key == "u"   ? &u
                                       : key == "t" ? &t
                                       : key == "s" ? &s
                                                    : nullptr;
    // The first value of a key counts, as a query reader's get() gives it.
    if (!into || *into) continue;
    *into = eq == std::string_view::npos ? std::string() : decodeFormValue(pair.substr(eq + 1));
  }
  ClipAddress out;
  // A missing or non-web u still yields a ClipAddress, just with no clip, so the caller knows the
  // fragment was a clip address.
  if (u && clipAddressAccepted(*u)) out.clip = limited(*u, t.value_or(""), s.value_or(""));
  return out;
}

json clipJson(const WebClip& clip) {
  return {{"url", clip.url}, {"title", clip.title}, {"text", clip.text}};
}

std::optional<WebClip> clipFromJson(const json& value) {
  if (!value.is_object()) return std::nullopt;
  // A missing or null field counts as empty, but a field of any other non-string type rejects the
  // whole clip.
  auto field = [&](const char* key) -> std::optional<std::string> {
    auto it = value.find(key);
    if (it == value.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto url = field("url");
  auto title = field("title");
  auto text = field("text");
  if (!url || !title || !text || !clipAddressAccepted(*url)) return std::nullopt;
  // Limits are applied again, so a kept clip longer than allowed is cut on reading.
  return limited(*url, *title, *text);
}

std::optional<WebClip> readKeptClip(std::string_view stored) {
  auto parsed = readJson(stored);
  if (!parsed) return std::nullopt;
  return clipFromJson(*parsed);
}

std::string clipContent(const WebClip& clip) {
  const std::string url = escapeHtml(clip.url);
  // The escaped url serves as both the href and the visible link text.
  std::string out = "<p><a href=\"" + url + "\">" + url + "</a></p>";
  const std::string text = withLineFeeds(clip.text);
  std::string quote;
  std::size_t start = 0;
  // The loop runs while start <= size, so empty text still passes once. For "a\n\n\nb", the first
  // piece is "a", start skips all three line feeds to 'b', and the second piece is "b", which ends
  // at size and breaks the loop.
  while (start <= text.size()) {
    // A paragraph ends at a run of two or more line feeds.
    std::size_t end = text.find("\n\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string_view piece =
        trimWhitespace(std::string_view(text).substr(start, end - start));
    // Pieces that are only whitespace add nothing, so an empty selection leaves out the blockquote
    // below.
    if (!piece.empty()) quote += quotedParagraph(piece);
    if (end == text.size()) break;
    start = end;
    while (start < text.size() && text[start] == '\n') ++start;
  }
  if (!quote.empty()) out += "<blockquote>" + quote + "</blockquote>";
  return out;
}

std::string clipNoteTitle(const WebClip& clip) {
  return clip.title.empty() ? clip.url : clip.title;
}

json clipQuestion(const WebClip& clip) {
  const std::string title = clipNoteTitle(clip);
  return {{"clip", clipJson(clip)},
          {"title", msg::clipAsk},
          {"message", (title.empty() ? displayTitle("") : title) + "\n" + clip.url},
          {"confirm", msg::save}};
}

std::optional<std::string> bookmarkletHref(std::string_view origin) {
  // Only the part after the scheme is checked. It must be non-empty and made of origin characters,
  // so any path, query or quote rejects it.
  const std::string_view rest = origin.starts_with("https://")  ? origin.substr(8)
                                : origin.starts_with("http://") ? origin.substr(7)
                                                                : std::string_view();
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (!originChar(c)) return std::nullopt;
  }
  // The selection is cut without splitting a surrogate pair: a lone half would make the
  // encoding throw and the bookmark do nothing. The new tab gets no handle on the page.
  const std::string script =
      "(function(){var s=String(window.getSelection?getSelection():'').slice(0," +
      std::to_string(CLIP_TEXT_UNITS) +
      ");if(/[\\uD800-\\uDBFF]$/.test(s))s=s.slice(0,-1);var e=encodeURIComponent;window.open('" +
      std::string(origin) +
      "/#/clip?u='+e(location.href)+'&t='+e(document.title)+'&s='+e(s),'_blank','noopener')})()";
  // The whole script is percent-encoded after the scheme so it survives intact as a link's href.
  return "javascript:" + encodeComponent(script);
}

}  // namespace qm
