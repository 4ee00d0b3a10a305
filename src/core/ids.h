#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace qm {

// A version-4 UUID in canonical lower-case form, from OpenSSL's secure random source.
std::string newUuid();

// "YYYY-MM-DDTHH:MM:SS.sssZ", always 24 characters.
std::string formatIso(TimePoint t);
std::string nowIso(const Clock& clock);

// Reads an ISO-8601 date-time with optional fraction and a "Z" or ±HH[:MM] offset (a missing
// offset means UTC). Nothing on malformed input.
std::optional<TimePoint> parseIso(std::string_view text);

// Days since 1970-01-01 for a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d);
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace qm
