#pragma once
// The web clipper: a bookmark that sends a page's address, title and selected text to the web
// app, the address it opens, the clip kept in the tab until the application appears, and the note
// the clip becomes. Lengths are UTF-16 code units, as the interface counts them.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

inline constexpr std::size_t CLIP_URL_UNITS = 2000;
inline constexpr std::size_t CLIP_TITLE_UNITS = 300;
inline constexpr std::size_t CLIP_TEXT_UNITS = 8000;

struct WebClip {
  std::string url;
  std::string title;
  std::string text;
  bool operator==(const WebClip&) const = default;
};

// Only pages of the web are clipped: the address starts with "http://" or "https://", written
// in lower case as browsers give it.
bool clipAddressAccepted(std::string_view url);

// A clip address (`#/clip?u=…&t=…&s=…`) as the tab opens it. Nothing when the fragment is not
// one; otherwise the clip it carries, cut to the limits, or nothing inside when `u` is missing
// or not a web address. Either way the tab's address then goes back to all notes.
struct ClipAddress {
  std::optional<WebClip> clip;
};
std::optional<ClipAddress> readClipAddress(std::string_view fragment);

// The clip as the tab keeps it: {"url", "title", "text"}.
nlohmann::json clipJson(const WebClip& clip);
// A kept clip read back: anything unreadable, without a web address, or with fields that are not
// strings is nothing; the limits hold whatever was kept.
std::optional<WebClip> readKeptClip(std::string_view stored);
std::optional<WebClip> clipFromJson(const nlohmann::json& value);

// The note's body (before the canonical form every body takes): the link paragraph, then the
// selected text as a block quote of its paragraphs.
std::string clipContent(const WebClip& clip);
// The page's title, or its address when it has none.
std::string clipNoteTitle(const WebClip& clip);

// The confirmation before the note is made: {"clip", "title", "message", "confirm"}.
nlohmann::json clipQuestion(const WebClip& clip);

// The bookmark's link: a script that opens `origin` + "/#/clip?…" for the page it runs on.
// Nothing for an origin that is not a plain http(s) origin.
std::optional<std::string> bookmarkletHref(std::string_view origin);

}  // namespace qm
