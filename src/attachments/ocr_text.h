#pragma once
// What is kept of the text the recognition engine reads in a picture. Engines read noise (edges,
// textures, lone glyphs) as short fragments; only text with real words is worth searching.
#include <string>
#include <string_view>

namespace qm {

// The engine's mean confidence (0 to 100) must exceed this for its text to be kept.
inline constexpr int OCR_MIN_CONFIDENCE = 50;

// Lines with spaces and tabs collapsed and trimmed; a line is kept when it holds a run of three
// or more letters (of any script). The kept lines, joined by line feeds, are the result when
// together they hold at least two such runs; otherwise the result is empty.
std::string cleanOcrText(std::string_view text);

// The text stored for a picture: the cleaned text when the confidence exceeds the threshold,
// else the empty string ("recognised, nothing usable").
std::string ocrTextToStore(std::string_view text, int confidence);

}  // namespace qm
