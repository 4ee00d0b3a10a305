/*
 * Turns the JSON answer of an account listing into the administrator's account panel.
 * readAccountRows reads each row loosely and treats missing, empty or ill-typed fields as absent.
 * deriveAll then computes every row's warnings and suspicious flag, counting shared addresses
 * across the whole list it is given. panelModel builds what the view shows: summary tiles,
 * filters, one page of filtered rows and block or unblock actions. accountsCsv writes the same
 * rows and their warnings as a spreadsheet export, and viewModel chooses between error, loading
 * and list. Both panelModel and accountsCsv depend on the derived results staying index-aligned
 * with the rows.
 */
#include "app/admin_panel.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "content/messages.h"
#include "core/ids.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm::admin {

using nlohmann::json;

namespace {

// One day in milliseconds; the warning ages and the 7- and 30-day tiles are multiples of it.
constexpr std::int64_t kDayMs = 86'400'000;
// 2 GiB of attachment bytes; more than this raises the large-files warning.
constexpr std::int64_t kLargeFiles = 2LL * 1024 * 1024 * 1024;
constexpr std::int64_t kManyNotes = 5000;
// More notes than kManyNotes or more sessions than kManySessions raise a warning; kSharedAddress
// is reached when that many rows, the row itself included, share one last address.
constexpr std::int64_t kManySessions = 10;
constexpr std::int64_t kSharedAddress = 3;
// Age given to a missing or unreadable time, so it counts as older than every threshold.
constexpr std::int64_t kInfiniteAge = std::numeric_limits<std::int64_t>::max();

// A string field; an empty string is treated the same as a missing one.
std::optional<std::string> readText(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// Accepts an integer, a float within about ±9e18 truncated toward zero (NaN fails the range test),
// or a string holding only an integer with optional spaces or tabs around it; "12abc", a leading
// plus sign or any other type give nullopt. Example: " 42\t" gives 42.
std::optional<std::int64_t> readCount(const json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double v = it->get<double>();
    if (!(v >= -9.0e18 && v <= 9.0e18)) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  const auto first = text.find_first_not_of(" \t");
  const auto last = text.find_last_not_of(" \t");
  // A blank string has no first non-space character and is refused here; whenever first is found,
  // last is found too.
  if (first == std::string::npos) return std::nullopt;
  std::int64_t value = 0;
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// Only a JSON true counts; the string "true", the number 1 or a missing field all read as false.
bool readFlag(const json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_boolean() && it->get<bool>();
}

// Milliseconds from the time to now; a future time gives a negative age, which counts as new and
// active.
std::int64_t ageMs(const std::optional<std::string>& when, TimePoint now) {
  if (!when) return kInfiniteAge;
  auto t = parseIso(*when);
  if (!t) return kInfiniteAge;
  return std::chrono::duration_cast<Millis>(now - *t).count();
}

// Lowercases ASCII letters only and leaves every other byte as it is, so the length and byte
// offsets stay the same.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool containsAny(const std::string& lowered, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The first n characters (code points), never cutting one in two.
std::string firstCharacters(std::string_view text, std::size_t n) {
  // Each step passes one lead byte and then every continuation byte (10xxxxxx) after it. Example:
  // "ēa" with n = 1 returns the two bytes of "ē".
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string number(std::int64_t n) {
  return std::to_string(n);
}

std::string orMissing(const std::optional<std::string>& text) {
  return text ? *text : std::string(msg::adminMissing);
}

// Falls back to the raw ISO text when formatDateTime gives an empty result.
std::string dateText(const std::optional<std::string>& iso, const TimeZone& zone) {
  if (!iso) return std::string(msg::adminMissing);
  std::string shown = formatDateTime(*iso, zone);
  return shown.empty() ? *iso : shown;
}

// Providers other than these three are shown under their raw name.
std::string providerLabel(const std::string& provider) {
  if (provider == "email") return std::string(msg::adminProviderEmail);
  if (provider == "google") return std::string(msg::adminProviderGoogle);
  if (provider == "apple") return std::string(msg::adminProviderApple);
  return provider;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// A spreadsheet would run a cell that starts like a formula; user agents and e-mail addresses
// are chosen by whoever signs up, so such a cell gets a leading apostrophe (shown as text).
std::string csvField(const std::optional<std::string>& value) {
  // Every field is quoted and each inner quote doubled, so commas and newlines stay inside the
  // cell. Example: a"b becomes "a""b", =1+2 becomes "'=1+2", and a missing value becomes an empty
  // quoted cell.
  std::string out = "\"";
  if (value) {
    if (!value->empty() && std::string_view("=+-@\t\r").find(value->front()) != std::string::npos)
      out += '\'';
    for (char c : *value) {
      if (c == '"') out += '"';
      out += c;
    }
  }
  out += '"';
  return out;
}

// A missing count stays missing, which csvField writes as an empty cell.
std::optional<std::string> countText(const std::optional<std::int64_t>& n) {
  if (!n) return std::nullopt;
  return number(*n);
}

std::string yesNo(bool value) {
  return std::string(value ? msg::adminYes : msg::adminNo);
}

// Per-row results, in the same order as the rows they came from.
struct Derived {
  std::vector<std::string> warnings;
  bool suspicious = false;
};

std::vector<Derived> deriveAll(const std::vector<AccountRow>& rows, TimePoint now) {
  // Address counts come from the whole list given, so the shared-address warning depends on which
  // rows are loaded together.
  const AddressCount addresses = addressCounts(rows);
  std::vector<Derived> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    Derived d{accountWarnings(row, addresses, now)};
    d.suspicious = isSuspicious(row, d.warnings);
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

// Anything but an array gives no rows; items that are not objects are skipped, a missing id
// becomes an empty string, and providers that are not strings are dropped.
std::vector<AccountRow> readAccountRows(const json& answer) {
  std::vector<AccountRow> rows;
  if (!answer.is_array()) return rows;
  rows.reserve(answer.size());
  for (const auto& item : answer) {
    if (!item.is_object()) continue;
    AccountRow r;
    r.id = readText(item, "id").value_or("");
    r.email = readText(item, "email");
    r.createdAt = readText(item, "created_at");
    r.lastSignInAt = readText(item, "last_sign_in_at");
    r.lastSeenAt = readText(item, "last_seen_at");
    r.lastActivity = readText(item, "last_activity");
    r.emailConfirmed = readFlag(item, "email_confirmed");
    if (auto p = item.find("providers"); p != item.end() && p->is_array())
      for (const auto& provider : *p)
        if (provider.is_string()) r.providers.push_back(provider.get<std::string>());
    r.notes = readCount(item, "notes");
    r.notebooks = readCount(item, "notebooks");
    r.attachments = readCount(item, "attachments");
    r.attachmentBytes = readCount(item, "attachment_bytes");
    r.sessions = readCount(item, "sessions");
    r.lastIp = readText(item, "last_ip");
    r.lastUserAgent = readText(item, "last_user_agent");
    r.blocked = readFlag(item, "blocked");
    r.isAdmin = readFlag(item, "is_admin");
    rows.push_back(std::move(r));
  }
  return rows;
}

// Rows without a last address are left out of the counts.
AddressCount addressCounts(const std::vector<AccountRow>& rows) {
  AddressCount counts;
  for (const auto& row : rows)
    if (row.lastIp) ++counts[*row.lastIp];
  return counts;
}

std::vector<std::string> accountWarnings(const AccountRow& row, const AddressCount& addresses,
                                         TimePoint now) {
  std::vector<std::string> out;
  // A missing or unreadable creation time gives the infinite age, so the age-gated warnings below
  // do fire for it.
  const std::int64_t created = ageMs(row.createdAt, now);
  if (!row.emailConfirmed && created > kDayMs) out.emplace_back(msg::adminWarnUnconfirmed);
  if (!row.lastSignInAt && created > kDayMs) out.emplace_back(msg::adminWarnNeverSignedIn);
  // Signed in at some point, but with no activity recorded, more than three days after creation.
  if (row.lastSignInAt && !row.lastActivity && created > 3 * kDayMs)
    out.emplace_back(msg::adminWarnNoNotes);
  // More than 10, so 11 sessions warn and 10 do not; the test passes only when sessions holds a
  // value, so it is present when formatted.
  if (row.sessions.value_or(0) > kManySessions)
    out.push_back(msg::fill(msg::adminWarnSessions, {{"count", number(*row.sessions)}}));
  if (row.notes.value_or(0) > kManyNotes) out.emplace_back(msg::adminWarnManyNotes);
  if (row.attachmentBytes.value_or(0) > kLargeFiles) out.emplace_back(msg::adminWarnLargeFiles);
  if (row.lastIp) {
    auto it = addresses.find(*row.lastIp);
    // The count includes the row itself: three rows sharing one address each get the warning with
    // count 3.
    if (it != addresses.end() && it->second >= kSharedAddress)
      out.push_back(msg::fill(msg::adminWarnSharedAddress, {{"count", number(it->second)}}));
  }
  // Substring match on the lowercased agent, so "bot" also matches any agent that merely contains
  // those letters.
  if (row.lastUserAgent && containsAny(asciiLower(*row.lastUserAgent),
                                       {"curl", "python", "wget", "httpie", "go-http", "java/",
                                        "okhttp", "headless", "bot", "spider", "scrapy"}))
    out.emplace_back(msg::adminWarnAutomated);
  return out;
}

// A blocked account is never suspicious, whatever its warnings.
bool isSuspicious(const AccountRow& row, const std::vector<std::string>& warnings) {
  return !row.blocked && !warnings.empty();
}

// Recognises the app clients first, then composes browser and system names; the order of the tests
// decides the result.
std::string describeClient(const std::optional<std::string>& userAgent) {
  if (!userAgent || userAgent->empty()) return std::string(msg::adminMissing);
  const std::string& ua = *userAgent;
  const std::string lower = asciiLower(ua);
  // An Android app client needs one of these marks together with android.
  if (containsAny(lower, {"quillmark", "okhttp", "expo", "reactnative"}) && has(lower, "android"))
    return std::string(msg::adminClientAndroid);
  // darwin or cfnetwork without mozilla selects the iOS client rather than a browser.
  if ((has(lower, "darwin") || has(lower, "cfnetwork")) && !has(lower, "mozilla"))
    return std::string(msg::adminClientIos);
  // A Mac WebKit agent that names neither Chrome nor Safari selects the Mac client.
  if (has(lower, "macintosh") && has(lower, "applewebkit") && !has(lower, "chrome") &&
      !has(lower, "safari/"))
    return std::string(msg::adminClientMac);
  std::string browser;
  // Browser marks are matched case-sensitively on the original text: Edge before Chrome, because
  // an Edge agent also names Chrome, and Chrome before Safari for the same reason.
  if (has(ua, "Edg/"))
    browser = "Edge";
  else if (has(ua, "Firefox/"))
    browser = "Firefox";
  else if (has(ua, "Chrome/"))
    browser = "Chrome";
  else if (has(ua, "Safari/"))
    browser = "Safari";
  // Android is tested before linux, since an agent can name both.
  std::string system;
  if (has(lower, "android"))
    system = "Android";
  else if (has(lower, "iphone") || has(lower, "ipad"))
    system = "iOS";
  else if (has(lower, "macintosh") || has(lower, "mac os"))
    system = "macOS";
  else if (has(lower, "windows"))
    system = "Windows";
  else if (has(lower, "linux"))
    system = "Linux";
  // Example: "Mozilla/5.0 (Windows NT 10.0) ... Chrome/120 Safari/537.36" gives "Chrome ·
  // Windows"; an agent with neither kind of mark, such as "curl/8.0", is shown as its first 40
  // characters.
  if (browser.empty() && system.empty()) return firstCharacters(ua, 40);
  if (browser.empty()) return system;
  if (system.empty()) return browser;
  return browser + " · " + system;
}

// Accepts the same ids panelModel gives its filters; any other name gives nullopt.
std::optional<Filter> filterFromName(std::string_view name) {
  if (name == "all") return Filter::All;
  if (name == "suspicious") return Filter::Suspicious;
  if (name == "unconfirmed") return Filter::Unconfirmed;
  if (name == "blocked") return Filter::Blocked;
  return std::nullopt;
}

std::string accountsCsv(const std::vector<AccountRow>& rows, TimePoint now) {
  const std::vector<Derived> derived = deriveAll(rows, now);
  std::string out = "\xEF\xBB\xBF";
  auto line = [&](std::initializer_list<std::optional<std::string>> fields) {
    bool first = true;
    for (const auto& f : fields) {
      if (!first) out += ',';
      first = false;
      out += csvField(f);
    }
  };
  auto s = [](std::string_view text) { return std::optional<std::string>(std::string(text)); };
  // The header row; every data row below lists its fields in this same order.
  line({s(msg::adminCsvEmail), s(msg::adminCsvRegistered), s(msg::adminCsvLastSignIn),
        s(msg::adminCsvLastActivity), s(msg::adminCsvConfirmed), s(msg::adminCsvProviders),
        s(msg::adminCsvNotes), s(msg::adminCsvNotebooks), s(msg::adminCsvFiles),
        s(msg::adminCsvFileBytes), s(msg::adminCsvSessions), s(msg::adminCsvAddress),
        s(msg::adminCsvDevice), s(msg::adminCsvBlocked), s(msg::adminCsvWarnings)});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AccountRow& r = rows[i];
    // Each data row starts on a new line, so the text ends without a trailing newline.
    out += '\n';
    // Times are written as their raw ISO text, not formatted in a zone; providers are joined with
    // "+" and warnings with "; ".
    line({r.email, r.createdAt, r.lastSignInAt, r.lastActivity, yesNo(r.emailConfirmed),
          joined(r.providers, "+"), countText(r.notes), countText(r.notebooks),
          countText(r.attachments), countText(r.attachmentBytes), countText(r.sessions), r.lastIp,
          r.lastUserAgent, yesNo(r.blocked), joined(derived[i].warnings, "; ")});
  }
  return out;
}

std::string csvFileName(TimePoint now) {
  // The first ten characters of the ISO time, its date part, go into the file name.
  return "quillmark-lietotaji-" + formatIso(now).substr(0, 10) + ".csv";
}

json panelModel(const std::vector<AccountRow>& rows, Filter filter, std::string_view search,
                std::size_t offset, std::size_t limit, TimePoint now, const TimeZone& zone) {
  const std::vector<Derived> derived = deriveAll(rows, now);

  // The tiles count every row, whatever the filter and the search.
  std::int64_t new7 = 0, new30 = 0, active7 = 0, active30 = 0, unconfirmed = 0, suspicious = 0,
               blocked = 0, notes = 0, bytes = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AccountRow& r = rows[i];
    const std::int64_t created = ageMs(r.createdAt, now);
    // Each comparison adds 0 or 1.
    new7 += created < 7 * kDayMs;
    new30 += created < 30 * kDayMs;
    // Activity is the most recent of last seen, last activity and last sign-in; with none of them
    // the age stays infinite and the row counts as inactive.
    const std::int64_t active = std::min(
        {ageMs(r.lastSeenAt, now), ageMs(r.lastActivity, now), ageMs(r.lastSignInAt, now)});
    active7 += active < 7 * kDayMs;
    active30 += active < 30 * kDayMs;
    unconfirmed += !r.emailConfirmed;
    suspicious += derived[i].suspicious;
    blocked += r.blocked;
    notes += r.notes.value_or(0);
    bytes += r.attachmentBytes.value_or(0);
  }
  auto tile = [](std::string_view label, std::string value, bool warn = false) {
    return json{{"label", label}, {"value", std::move(value)}, {"warn", warn}};
  };
  json tiles = json::array({
      tile(msg::adminUsers, number(static_cast<std::int64_t>(rows.size()))),
      tile(msg::adminTileNew, number(new7) + " / " + number(new30)),
      tile(msg::adminTileActive, number(active7) + " / " + number(active30)),
      tile(msg::adminTileUnconfirmed, number(unconfirmed)),
      tile(msg::adminTileSuspicious, number(suspicious), suspicious > 0),
      tile(msg::adminTileBlocked, number(blocked)),
      tile(msg::adminTileNotes, number(notes)),
      tile(msg::adminTileFiles, formatBytes(bytes)),
  });

  json filters = json::array();
  // Each filter's active flag marks the one now in use; two labels reuse the tile texts.
  for (auto [id, value, label] :
       std::initializer_list<std::tuple<std::string_view, Filter, std::string_view>>{
           {"all", Filter::All, msg::adminFilterAll},
           {"suspicious", Filter::Suspicious, msg::adminTileSuspicious},
           {"unconfirmed", Filter::Unconfirmed, msg::adminFilterUnconfirmed},
           {"blocked", Filter::Blocked, msg::adminTileBlocked}})
    filters.push_back({{"id", id}, {"label", label}, {"active", value == filter}});

  // The search is trimmed of whitespace and lowercased; if nothing is left, every row passes the
  // search.
  std::string needle(search);
  {
    const auto first = needle.find_first_not_of(" \t\r\n");
    const auto last = needle.find_last_not_of(" \t\r\n");
    needle = first == std::string::npos ? std::string() : needle.substr(first, last - first + 1);
    needle = lowerCase(needle);
  }

  json shown = json::array();
  std::size_t total = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const AccountRow& r = rows[i];
    if (!needle.empty()) {
      const bool inEmail = r.email && lowerCase(*r.email).find(needle) != std::string::npos;
      // The address is compared as stored with the lowercased needle.
      const bool inAddress = r.lastIp && r.lastIp->find(needle) != std::string::npos;
      if (!inEmail && !inAddress) continue;
    }
    const bool passes = filter == Filter::All ||
                        (filter == Filter::Suspicious && derived[i].suspicious) ||
                        (filter == Filter::Blocked && r.blocked) ||
                        (filter == Filter::Unconfirmed && !r.emailConfirmed);
    if (!passes) continue;
    // total counts every row that passes search and filter, including rows outside the page.
    const std::size_t index = total++;
    // Keeps matches offset through offset + limit − 1; index < offset is tested first so index −
    // offset never wraps. Example: offset 50 and limit 25 show matches 50 to 74.
    if (index < offset || index - offset >= limit) continue;

    std::vector<std::string> labels;
    for (const auto& p : r.providers) labels.push_back(providerLabel(p));
    std::string kinds = labels.empty() ? std::string(msg::adminMissing) : joined(labels, ", ");
    if (!r.emailConfirmed) kinds += std::string(" · ") + std::string(msg::adminMarkUnconfirmed);
    if (r.isAdmin) kinds += std::string(" · ") + std::string(msg::adminMarkAdmin);

    std::string address = orMissing(r.lastIp);
    // The session count is appended only when it is present and nonzero.
    if (r.sessions.value_or(0) != 0)
      address += " · " + msg::fill(msg::adminSessionsShort, {{"count", number(*r.sessions)}});

    json badges = json::array();
    if (r.blocked) badges.push_back({{"text", msg::adminBlockedBadge}, {"kind", "blocked"}});
    for (const auto& w : derived[i].warnings) badges.push_back({{"text", w}, {"kind", "warning"}});

    // Admin accounts get no action; others get block or unblock with a confirmation, and blocking
    // is marked as dangerous.
    json action = nullptr;
    if (!r.isAdmin) {
      const std::string email = orMissing(r.email);
      if (r.blocked)
        action = {{"label", msg::adminUnblock},
                  {"block", false},
                  {"danger", false},
                  {"confirm",
                   {{"title", msg::adminUnblockTitle},
                    {"message", msg::fill(msg::adminUnblockMessage, {{"email", email}})},
                    {"confirm", msg::adminUnblock},
                    {"danger", false}}}};
      else
        action = {{"label", msg::adminBlock},
                  {"block", true},
                  {"danger", true},
                  {"confirm",
                   {{"title", msg::adminBlockTitle},
                    {"message", msg::fill(msg::adminBlockMessage, {{"email", email}})},
                    {"confirm", msg::adminBlock},
                    {"danger", true}}}};
    }

    // lastSeen falls back to the last sign-in when no last-seen time exists; lastChange is null
    // without any activity.
    shown.push_back({
        {"id", r.id},
        {"email", orMissing(r.email)},
        {"kinds", kinds},
        {"registered", dateText(r.createdAt, zone)},
        {"lastSeen", dateText(r.lastSeenAt ? r.lastSeenAt : r.lastSignInAt, zone)},
        {"lastChange", r.lastActivity ? json(msg::fill(msg::adminChanges,
                                                       {{"time", dateText(r.lastActivity, zone)}}))
                                      : json(nullptr)},
        {"notes", number(r.notes.value_or(0))},
        {"notebooks",
         msg::fill(msg::adminNotebooksShort, {{"count", number(r.notebooks.value_or(0))}})},
        {"files", number(r.attachments.value_or(0))},
        {"fileBytes", formatBytes(r.attachmentBytes.value_or(0))},
        {"client", describeClient(r.lastUserAgent)},
        {"userAgent", r.lastUserAgent ? json(*r.lastUserAgent) : json(nullptr)},
        {"address", address},
        {"badges", std::move(badges)},
        {"blocked", r.blocked},
        {"suspicious", derived[i].suspicious},
        {"action", std::move(action)},
    });
  }

  json columns = json::array();
  // Eight columns, the last with an empty label; only the notes and files columns are flagged
  // right.
  for (auto [label, right] :
       std::initializer_list<std::pair<std::string_view, bool>>{{msg::adminColAccount, false},
                                                                {msg::adminColRegistered, false},
                                                                {msg::adminColLastSeen, false},
                                                                {msg::adminColNotes, true},
                                                                {msg::adminColFiles, true},
                                                                {msg::adminColDevice, false},
                                                                {msg::adminColSigns, false},
                                                                {"", false}})
    columns.push_back({{"label", label}, {"right", right}});

  // empty carries the no-matches text only when no row passes; offset is returned as requested.
  return {{"tiles", std::move(tiles)},
          {"filters", std::move(filters)},
          {"searchPlaceholder", msg::adminSearch},
          {"note", msg::adminPrivacyNote},
          {"columns", std::move(columns)},
          {"total", total},
          {"offset", offset},
          {"rows", std::move(shown)},
          {"empty", total == 0 ? json(msg::adminNoMatches) : json(nullptr)}};
}

json viewModel(const AdminPanelState& state, Filter filter, std::string_view search,
               std::size_t offset, std::size_t limit, TimePoint now, const TimeZone& zone) {
  json out = {{"title", msg::adminUsers},
              {"refresh", msg::adminRefresh},
              {"download", msg::adminDownloadCsv},
              {"canDownload", false},
              {"error", nullptr},
              {"loading", nullptr},
              {"list", nullptr}};
  // An error wins over loading, and loading over the list; downloading is offered only once rows
  // have loaded and at least one exists.
  if (state.error) {
    out["error"] = *state.error;
  } else if (!state.loaded) {
    out["loading"] = msg::loading;
  } else {
    out["canDownload"] = !state.rows.empty();
    out["list"] = panelModel(state.rows, filter, search, offset, limit, now, zone);
  }
  return out;
}

std::string loadErrorText(std::string_view code) {
  // This one code selects the not-admin text; any other code gives the general load failure.
  return std::string(code == "42501" ? msg::adminNotAdmin : msg::adminLoadFailed);
}

std::string blockFailureText(std::string_view message) {
  // A message mentioning admins selects the admins reason; any other message selects the retry
  // reason.
  const std::string_view reason = message.find("admins") != std::string_view::npos
                                      ? msg::adminFailedAdmins
                                      : msg::adminFailedRetry;
  return msg::fill(msg::adminFailed, {{"reason", reason}});
}

}  // namespace qm::admin
