/*
 * Converts between UTC instants counted in milliseconds and wall-clock fields in an ICU zone, and
 * formats those fields as Latvian text for the user. localFields shifts the instant by the zone's
 * offset and splits the result into a day number and a time of day. localToInstant runs the same
 * arithmetic backwards and asks ICU for the offset of that local time. relativeTime and
 * formatDateTime read fields through localFields and find day boundaries through localToInstant.
 */
#include "core/local_time.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "core/ids.h"

namespace qm {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// Indexed by month - 1, so a 1–12 month from LocalFields picks one of the twelve entries.
constexpr const char* kMonths[] = {"janv.", "febr.", "marts", "apr.", "maijs", "jūn.",
                                   "jūl.",  "aug.",  "sept.", "okt.", "nov.",  "dec."};

// Rounds toward negative infinity, unlike C++ division, so instants before 1970 land on the
// earlier day: floorDiv(-1, kDayMs) has q = 0 and a nonzero remainder with mixed signs, so it
// returns -1.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Milliseconds to add to UTC for the wall time at that instant.
std::int64_t offsetAt(const TimeZone& zone, std::int64_t utcMs) {
  std::int32_t raw = 0, dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  // false marks the date as UTC; a failed lookup yields offset 0, so the time then reads as UTC.
  zone.icu().getOffset(static_cast<UDate>(utcMs), false, raw, dst, status);
  return U_FAILURE(status) ? 0 : std::int64_t{raw} + dst;
}

std::string twoDigits(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// The hour is unpadded and the minute is padded, giving 9:07 rather than 09:07.
std::string hourMinute(const LocalFields& f) {
  return std::to_string(f.hour) + ":" + twoDigits(f.minute);
}

// Pads to at least four digits, so year 987 prints as 0987; wider years print in full.
std::string fourDigitYear(int year) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", year);
  return buf;
}

}  // namespace

TimeZone TimeZone::system() {
  return TimeZone(std::shared_ptr<const icu::TimeZone>(icu::TimeZone::createDefault()));
}

TimeZone TimeZone::named(std::string_view id) {
  const icu::UnicodeString uid =
      icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  return TimeZone(std::shared_ptr<const icu::TimeZone>(icu::TimeZone::createTimeZone(uid)));
}

// A zone built from an unrecognised id reports ICU's unknown-zone id; the -1 length reads that
// constant up to its terminator.
bool TimeZone::known() const {
  icu::UnicodeString zoneId;
  zone_->getID(zoneId);
  return zoneId != icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID, -1, US_INV);
}

std::string TimeZone::id() const {
  icu::UnicodeString zoneId;
  zone_->getID(zoneId);
  std::string out;
  zoneId.toUTF8String(out);
  return out;
}

LocalFields localFields(TimePoint t, const TimeZone& zone) {
  const std::int64_t utc = t.time_since_epoch().count();
  const std::int64_t local = utc + offsetAt(zone, utc);
  // Example: local = -1 gives days = -1 and rem = 86399999, which is 23:59:59.999 on 1969-12-31.
  const std::int64_t days = floorDiv(local, kDayMs);
  const std::int64_t rem = local - days * kDayMs;
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  LocalFields f;
  f.year = static_cast<int>(y);
  f.month = static_cast<int>(m);
  f.day = static_cast<int>(d);
  f.hour = static_cast<int>(rem / 3'600'000);
  f.minute = static_cast<int>(rem / 60'000 % 60);
  f.second = static_cast<int>(rem / 1000 % 60);
  f.millisecond = static_cast<int>(rem % 1000);
  // Adding 7 after % keeps negative day numbers in 0–6: days = -1 gives 3, a Wednesday.
  f.weekday = static_cast<int>(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  return f;
}

TimePoint localToInstant(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, const TimeZone& zone) {
  // The month is normalised first because daysFromCivil takes a month in 1–12: month 13 gives y =
  // year + 1, m = 1; month 0 gives y = year - 1, m = 12. Day, hour, minute and second are added as
  // plain offsets, so they roll over too.
  const std::int64_t month0 = std::int64_t{month} - 1;
  const std::int64_t y = year + floorDiv(month0, 12);
  const auto m = static_cast<unsigned>(month0 - floorDiv(month0, 12) * 12 + 1);
  const std::int64_t days = daysFromCivil(y, m, 1) + (std::int64_t{day} - 1);
  const std::int64_t local = days * kDayMs + std::int64_t{hour} * 3'600'000 +
                             std::int64_t{minute} * 60'000 + std::int64_t{second} * 1000 +
                             millisecond;
  std::int64_t offset;
  // Zones with transition data resolve both repeated and skipped wall times by the former-offset
  // rule passed here.
  if (const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(&zone.icu())) {
    std::int32_t raw = 0, dst = 0;
    UErrorCode status = U_ZERO_ERROR;
    basic->getOffsetFromLocal(static_cast<UDate>(local), UCAL_TZ_LOCAL_FORMER, UCAL_TZ_LOCAL_FORMER,
                              raw, dst, status);
    offset = U_FAILURE(status) ? 0 : std::int64_t{raw} + dst;
  } else {
    // Zones without transition data: settle on the offset in force at the result.
    offset = offsetAt(zone, local - offsetAt(zone, local));
  }
  return TimePoint{Millis{local - offset}};
}

TimePoint startOfLocalDay(TimePoint t, const TimeZone& zone) {
  const LocalFields f = localFields(t, zone);
  return localToInstant(f.year, f.month, f.day, 0, 0, 0, 0, zone);
}

std::string relativeTime(TimePoint when, TimePoint now, const TimeZone& zone) {
  const std::int64_t ageMs = (now - when).count();
  if (ageMs < 60'000) return "tikko";  // also any time in the future
  if (ageMs < 3'600'000) return "pirms " + std::to_string(ageMs / 60'000) + " min";
  const LocalFields then = localFields(when, zone);
  const LocalFields today = localFields(now, zone);
  // Today's local midnight comes through localToInstant, so the boundary follows the zone's offset
  // on that day.
  if (when >= localToInstant(today.year, today.month, today.day, 0, 0, 0, 0, zone))
    return "šodien " + hourMinute(then);
  // The calendar's yesterday, not a fixed 24 hours: the day after a clock change has a 23- or
  // 25-hour yesterday.
  if (when >= localToInstant(today.year, today.month, today.day - 1, 0, 0, 0, 0, zone))
    return "vakar " + hourMinute(then);
  // Only the same calendar year shows day and month name; an earlier year, even last December seen
  // in January, shows dd.mm.yyyy.
  if (then.year == today.year) return std::to_string(then.day) + ". " + kMonths[then.month - 1];
  return twoDigits(then.day) + "." + twoDigits(then.month) + "." + fourDigitYear(then.year);
}

std::string relativeTime(std::string_view iso, TimePoint now, const TimeZone& zone) {
  const auto when = parseIso(iso);
  return when ? relativeTime(*when, now, zone) : std::string();
}

std::string formatDateTime(TimePoint when, const TimeZone& zone) {
  const LocalFields f = localFields(when, zone);
  return std::to_string(f.day) + ". " + kMonths[f.month - 1] + " " + fourDigitYear(f.year) + ", " +
         hourMinute(f);
}

std::string formatDateTime(std::string_view iso, const TimeZone& zone) {
  const auto when = parseIso(iso);
  return when ? formatDateTime(*when, zone) : std::string();
}

}  // namespace qm
