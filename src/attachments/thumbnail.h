#pragma once
// The small square picture a note card shows for the note's first picture.
#include <string_view>

#include "core/local_store.h"
#include "core/result.h"

namespace qm {

inline constexpr int THUMBNAIL_SIDE = 64;
// Pictures with more pixels than this are not decoded for a thumbnail (a small file can claim
// an enormous picture).
inline constexpr long long MAX_THUMBNAIL_SOURCE_PIXELS = 100'000'000;

// A side×side PNG of the picture, scaled to cover the square and cropped in its middle. An
// error for bytes that are no picture leptonica can read. Pure work: run it off the interface
// thread.
Result<Bytes> makeThumbnail(std::string_view picture, int side = THUMBNAIL_SIDE);

}  // namespace qm
