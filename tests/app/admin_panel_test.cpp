// The administration panel's rules: warnings and their thresholds, client descriptions, the
// statistics and filters of the table, and the CSV export byte for byte.
#include "app/admin_panel.h"

#include <gtest/gtest.h>

#include "core/ids.h"

namespace qm::admin {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Every relative time in these tests is measured from this fixed instant, so the warning
// thresholds, the 7 and 30 day statistics and the formatted dates do not depend on the clock of
// the machine running them.
const TimePoint kNow = *parseIso("2026-06-10T12:00:00Z");

// Fractional hours become whole milliseconds, truncated toward zero, and are then formatted like
// the stored timestamps; for example, 25 hours gives 90,000,000 ms before kNow.
std::string hoursAgo(double hours) {
  return formatIso(kNow - Millis(static_cast<std::int64_t>(hours * 3'600'000)));
}

// A confirmed, active account without anything remarkable.
json quietRow(std::string id = "u1") {
  return {{"id", id},
          {"email", id + "@example.test"},
          {"created_at", hoursAgo(24 * 90)},
          {"last_sign_in_at", hoursAgo(2)},
          {"last_seen_at", hoursAgo(1)},
          {"last_activity", hoursAgo(1)},
          {"email_confirmed", true},
          {"providers", {"email"}},
          {"notes", 12},
          {"notebooks", 2},
          {"attachments", 1},
          {"attachment_bytes", 2048},
          {"sessions", 1},
          {"last_ip", "10.0.0.1"},
          {"last_user_agent",
           "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/120.0.0.0 Safari/537.36"},
          {"blocked", false},
          {"is_admin", false}};
}

// Parsing goes through the same reader the panel uses, so cases may pass numbers as JSON text,
// such as "5001", to check that the reader accepts them.
std::vector<AccountRow> rowsOf(const json& rows) {
  return readAccountRows(rows);
}

// The address counts come from this one row alone, so the shared-address warning can never appear
// in results built here.
Strings warningsOf(const json& row) {
  auto rows = rowsOf(json::array({row}));
  return accountWarnings(rows.at(0), addressCounts(rows), kNow);
}

// Each threshold is tested on both sides: 25 versus 23 hours since registration, 96 versus 48
// hours with nothing written, 11 versus 10 sessions, 5001 versus 5000 notes, and 2 GiB plus one
// byte versus exactly 2 GiB. The last case shows that warnings keep a fixed order, whatever the
// order of the changed keys.
TEST(AdminWarnings, ThresholdsAndOrder) {
  struct Case {
    const char* name;
    json change;
    Strings expected;
  };
  // A null registration time is treated as past the 24-hour mark, so an unconfirmed account
  // without one is warned at once.
  const Case cases[] = {
      {"quiet account", json::object(), {}},
      {"created 25 h ago, unconfirmed, never signed in",
       {{"created_at", hoursAgo(25)},
        {"email_confirmed", false},
        {"last_sign_in_at", nullptr},
        {"last_activity", nullptr}},
       {"E-pasts nav apstiprināts", "Nav pieteicies"}},
      {"created 23 h ago, unconfirmed, never signed in",
       {{"created_at", hoursAgo(23)},
        {"email_confirmed", false},
        {"last_sign_in_at", nullptr},
        {"last_activity", nullptr}},
       {}},
      {"no registration time counts as old",
       {{"created_at", nullptr}, {"email_confirmed", false}, {"last_sign_in_at", nullptr}},
       {"E-pasts nav apstiprināts", "Nav pieteicies"}},
      {"signed in, nothing written, 4 days old",
       {{"created_at", hoursAgo(96)}, {"last_activity", nullptr}},
       {"Nav nevienas piezīmes"}},
      {"signed in, nothing written, 2 days old",
       {{"created_at", hoursAgo(48)}, {"last_activity", nullptr}},
       {}},
      {"11 sessions", {{"sessions", 11}}, {"11 aktīvas sesijas"}},
      {"10 sessions", {{"sessions", 10}}, {}},
      {"5001 notes", {{"notes", 5001}}, {"Ļoti daudz piezīmju"}},
      {"5001 notes as text", {{"notes", "5001"}}, {"Ļoti daudz piezīmju"}},
      {"5000 notes", {{"notes", 5000}}, {}},
      {"2 GiB + 1 byte", {{"attachment_bytes", 2147483649LL}}, {"Liels failu apjoms"}},
      {"2 GiB as text", {{"attachment_bytes", "2147483648"}}, {}},
      {"curl", {{"last_user_agent", "curl/8.5.0"}}, {"Automatizēts klients"}},
      {"python", {{"last_user_agent", "Python-urllib/3.11"}}, {"Automatizēts klients"}},
      {"go", {{"last_user_agent", "Go-http-client/2.0"}}, {"Automatizēts klients"}},
      {"java", {{"last_user_agent", "Java/17.0.2"}}, {"Automatizēts klients"}},
      {"headless browser",
       {{"last_user_agent", "Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/120.0.0.0"}},
       {"Automatizēts klients"}},
      {"crawler",
       {{"last_user_agent", "Mozilla/5.0 (compatible; Googlebot/2.1)"}},
       {"Automatizēts klients"}},
      {"scrapy",
       {{"last_user_agent", "Scrapy/2.11 (+https://scrapy.org)"}},
       {"Automatizēts klients"}},
      {"everything at once, in the fixed order",
       {{"created_at", hoursAgo(100)},
        {"email_confirmed", false},
        {"last_sign_in_at", nullptr},
        {"sessions", "12"},
        {"notes", 9000},
        {"attachment_bytes", 3LL << 30},
        {"last_user_agent", "wget/1.21"}},
       {"E-pasts nav apstiprināts", "Nav pieteicies", "12 aktīvas sesijas", "Ļoti daudz piezīmju",
        "Liels failu apjoms", "Automatizēts klients"}},
  };
  // A fresh base row for each case keeps one case's changes out of the next; update replaces only
  // the listed keys, and nullptr stores JSON null to stand for a missing value.
  for (const auto& c : cases) {
    json row = quietRow();
    row.update(c.change);
    EXPECT_EQ(warningsOf(row), c.expected) << c.name;
  }
}

// Shared-address warnings count the accounts among the loaded rows: three on one address all get
// the count, and the account on another address gets nothing.
TEST(AdminWarnings, SharedAddressCountsLoadedAccounts) {
  json three = json::array();
  for (auto id : {"a", "b", "c"}) three.push_back(quietRow(id));
  json other = quietRow("d");
  other["last_ip"] = "10.9.9.9";
  three.push_back(other);
  auto rows = rowsOf(three);
  // The counts are computed once over the whole list and then passed to each per-row check, rather
  // than being recomputed per row.
  const auto addresses = addressCounts(rows);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(accountWarnings(rows[i], addresses, kNow), Strings{"3 konti no vienas IP"});
  EXPECT_EQ(accountWarnings(rows[3], addresses, kNow), Strings{});

  // Two accounts on one address stay below the threshold, so three is the smallest count that is
  // reported.
  auto two = rowsOf(json::array({quietRow("a"), quietRow("b")}));
  EXPECT_EQ(accountWarnings(two[0], addressCounts(two), kNow), Strings{});
}

// Known platforms and browsers get a short description, and a missing or empty agent shows a dash.
// Any other agent is shown cut to 40 characters, counted as characters rather than bytes: the
// Latvian case keeps "pārl", 40 characters that take more than 40 bytes, and so never splits a
// multi-byte letter.
TEST(AdminClient, DescribesUserAgents) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "—"},
      {"", "—"},
      {"okhttp/4.12.0 (Android 14)", "Android lietotne"},
      {"Quillmark/1.4 (Linux; Android 13; Pixel 7)", "Android lietotne"},
      {"Expo/50 ReactNative Android", "Android lietotne"},
      {"Quillmark/1.2 CFNetwork/1494.0.7 Darwin/23.4.0", "iPhone/iPad lietotne"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)",
       "Mac lietotne"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
       "Version/17.4 Safari/605.1.15",
       "Safari · macOS"},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0",
       "Edge · Windows"},
      {"Mozilla/5.0 (X11; Linux x86_64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox · Linux"},
      {"Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Mobile Safari/537.36",
       "Chrome · Android"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/17.4 Mobile/15E148 Safari/604.1",
       "Safari · iOS"},
      {"Mozilla/5.0 (Windows NT 10.0) something", "Windows"},
      {"SomeBrowser chrome/1.0", "SomeBrowser chrome/1.0"},  // browser words are case-sensitive
      {"okhttp/4.12.0", "okhttp/4.12.0"},
      {"quillmark-sync-tool/1.0 (an internal batch runner)",
       "quillmark-sync-tool/1.0 (an internal bat"},
      {"ĀĒĪŪ-rīks-ar-garu-nosaukumu-kas-nav-pārlūks-nekad",
       "ĀĒĪŪ-rīks-ar-garu-nosaukumu-kas-nav-pārl"},
  };
  // On a failure, the agent is printed, or "(missing)" when it is absent.
  for (const auto& [ua, expected] : cases)
    EXPECT_EQ(describeClient(ua), expected) << ua.value_or("(missing)");
}

// The description and the automated-client warning are decided separately, so an okhttp agent is
// both named as the Android app and warned about.
TEST(AdminClient, AndroidAppThroughOkHttpIsAlsoAutomated) {
  json row = quietRow();
  row["last_user_agent"] = "okhttp/4.12.0 Android";
  auto rows = rowsOf(json::array({row}));
  EXPECT_EQ(describeClient(rows[0].lastUserAgent), "Android lietotne");
  EXPECT_EQ(warningsOf(row), Strings{"Automatizēts klients"});
}

// The defaults show every account with no search and up to 100 rows from the first; the UTC zone
// makes the formatted times the same on any machine.
json panel(const json& rows, Filter filter = Filter::All, std::string_view search = "",
           std::size_t offset = 0, std::size_t limit = 100) {
  return panelModel(rowsOf(rows), filter, search, offset, limit, kNow, TimeZone::named("UTC"));
}

// The ids come back in display order, so the comparisons below also check row order.
Strings shownIds(const json& model) {
  Strings ids;
  for (const auto& r : model["rows"]) ids.push_back(r["id"]);
  return ids;
}

// The tiles are worked from these four rows. Notes total 12 + 7 + 12 + 3 = 34, and file bytes
// total 2048 + 2048 + 1024 + 2048 = 7168, shown as 7 KB. Only "fresh" is newer than 7 days.
// "plain" and "fresh" are active within 7 days; all four are active within 30 days, "blocked"
// through its sign-in 10 days ago alone.
TEST(AdminPanel, StatisticsOverAllRowsAndFilters) {
  json rows = json::array();
  json fresh = quietRow("fresh");  // created 2 days ago, unconfirmed: suspicious
  fresh.update({{"created_at", hoursAgo(48)},
                {"email_confirmed", false},
                {"notes", "7"},
                {"last_ip", "10.0.0.2"}});
  json blocked = quietRow("blocked");  // warned, but blocked: not suspicious
  blocked.update({{"blocked", true},
                  {"last_user_agent", "curl/8"},
                  {"last_seen_at", nullptr},
                  {"last_activity", nullptr},
                  {"last_sign_in_at", hoursAgo(24 * 10)},
                  {"attachment_bytes", 1024},
                  {"last_ip", "10.0.0.3"}});
  json old = quietRow("old");  // active 20 days ago only
  old.update({{"last_seen_at", hoursAgo(24 * 20)},
              {"last_activity", hoursAgo(24 * 22)},
              {"last_sign_in_at", hoursAgo(24 * 25)},
              {"notes", 3},
              {"last_ip", "192.168.7.20"}});
  // The input order is kept: the panel shows rows in the order they were loaded.
  rows = {quietRow("plain"), fresh, blocked, old};

  const json all = panel(rows);
  Strings tiles;
  for (const auto& t : all["tiles"])
    tiles.push_back(t["label"].get<std::string>() + "=" + t["value"].get<std::string>() +
                    (t["warn"].get<bool>() ? "!" : ""));
  EXPECT_EQ(tiles, (Strings{"Lietotāji=4", "Jauni 7 / 30 d.=1 / 1", "Aktīvi 7 / 30 d.=2 / 4",
                            "Nav apstiprināts e-pasts=1", "Aizdomīgi=1!", "Bloķēti=1",
                            "Piezīmes kopā=34", "Faili kopā=7 KB"}));
  EXPECT_EQ(shownIds(all), (Strings{"plain", "fresh", "blocked", "old"}));
  EXPECT_TRUE(all["empty"].is_null());

  // "blocked" carries warnings but is left out of the suspicious filter, which matches the
  // Suspicious tile value of 1.
  EXPECT_EQ(shownIds(panel(rows, Filter::Suspicious)), Strings{"fresh"});
  EXPECT_EQ(shownIds(panel(rows, Filter::Blocked)), Strings{"blocked"});
  EXPECT_EQ(shownIds(panel(rows, Filter::Unconfirmed)), Strings{"fresh"});
  // A part of an address finds every account whose last address contains it; e-mails ignore case.
  EXPECT_EQ(shownIds(panel(rows, Filter::All, " 10.0.0 ")), (Strings{"plain", "fresh", "blocked"}));
  EXPECT_EQ(shownIds(panel(rows, Filter::All, "OLD@EXAMPLE")), Strings{"old"});
  // The filter and the search must both match. When nothing is left, total is 0 and the empty
  // message is set, while the tiles still describe all loaded rows.
  const json none = panel(rows, Filter::Blocked, "fresh");
  EXPECT_EQ(none["total"], 0);
  EXPECT_EQ(none["empty"], "Nav atbilstošu kontu.");
  // Statistics stay those of every loaded row.
  EXPECT_EQ(none["tiles"][0]["value"], "4");

  // Tile 4 is Suspicious; its warn flag stays off when no account is suspicious.
  const json quiet = panel(json::array({quietRow()}));
  EXPECT_FALSE(quiet["tiles"][4]["warn"].get<bool>());
}

// Known sign-in providers are shown by name and unknown ones such as "github" as they are. With no
// last-seen time, the sign-in time is shown instead. A byte size uses 1024-based units: 1288490189
// / 2^30 is about 1.2, so "1.2 GB", just as 7168 bytes gave "7 KB".
TEST(AdminPanel, RowCells) {
  json admin = quietRow("admin");
  admin.update({{"email_confirmed", false},
                {"providers", {"email", "google", "github"}},
                {"is_admin", true},
                {"last_seen_at", nullptr},
                {"last_sign_in_at", "2026-06-01T08:30:00Z"},
                {"last_activity", nullptr},
                {"sessions", 0},
                {"last_ip", nullptr},
                {"notebooks", "3"},
                {"attachments", 4},
                {"attachment_bytes", 1288490189}});
  // A null email and an empty provider list both show a dash. The dash also appears in the unblock
  // confirmation message, and the address cell adds the session count.
  json user = quietRow("user");
  user.update({{"email", nullptr},
               {"providers", json::array()},
               {"blocked", true},
               {"sessions", 2},
               {"last_activity", "2026-06-09T07:05:00Z"},
               {"last_seen_at", "2026-06-09T10:00:00Z"}});
  const json model = panel(json::array({admin, user}));
  const json& a = model["rows"][0];
  EXPECT_EQ(a["kinds"], "E-pasts, Google, github · neapstiprināts · administrators");
  EXPECT_EQ(a["lastSeen"], "1. jūn. 2026, 8:30");
  EXPECT_TRUE(a["lastChange"].is_null());
  EXPECT_EQ(a["notebooks"], "3 grām.");
  EXPECT_EQ(a["files"], "4");
  EXPECT_EQ(a["fileBytes"], "1.2 GB");
  EXPECT_EQ(a["address"], "—");
  EXPECT_TRUE(a["action"].is_null());  // administrators get no button

  const json& u = model["rows"][1];
  EXPECT_EQ(u["email"], "—");
  EXPECT_EQ(u["kinds"], "—");
  EXPECT_EQ(u["lastSeen"], "9. jūn. 2026, 10:00");
  EXPECT_EQ(u["lastChange"], "izmaiņas 9. jūn. 2026, 7:05");
  EXPECT_EQ(u["address"], "10.0.0.1 · 2 ses.");
  EXPECT_EQ(u["client"], "Chrome · Linux");
  EXPECT_EQ(u["badges"], json::parse(R"([{"text":"Bloķēts","kind":"blocked"}])"));
  EXPECT_EQ(u["action"]["label"], "Atbloķēt");
  EXPECT_FALSE(u["action"]["block"].get<bool>());
  EXPECT_EQ(u["action"]["confirm"]["title"], "Atbloķēt kontu?");
  EXPECT_EQ(u["action"]["confirm"]["message"], "—: konts atkal varēs pieteikties.");

  // Only blocking is marked dangerous; its confirmation message names the account's email.
  const json plain = panel(json::array({quietRow()}))["rows"][0];
  EXPECT_EQ(plain["action"]["label"], "Bloķēt");
  EXPECT_TRUE(plain["action"]["danger"].get<bool>());
  EXPECT_EQ(plain["action"]["confirm"]["message"],
            "u1@example.test: konts nevarēs pieteikties, un visas tā sesijas tiks pārtrauktas "
            "uzreiz. Dati netiek dzēsti.");
}

TEST(AdminPanel, WindowOfALongList) {
  json rows = json::array();
  for (int i = 0; i < 10'000; ++i) rows.push_back(quietRow("u" + std::to_string(i)));
  const json model = panel(rows, Filter::All, "", 9'990, 50);
  EXPECT_EQ(model["total"], 10'000);
  EXPECT_EQ(model["rows"].size(), 10u);
  EXPECT_EQ(model["rows"][0]["id"], "u9990");
  // Ten thousand accounts on one address all carry the count.
  EXPECT_EQ(model["rows"][0]["badges"][0]["text"], "10000 konti no vienas IP");
}

// Downloading is offered only once rows are loaded and the list is not empty. The error code 42501
// gets its own admin-only message, while any other code, including an empty one, gets the generic
// text. While there is an error, no list is built. blockFailureText turns a known backend message
// into a specific text and any other into a generic one.
TEST(AdminPanel, StatesBeforeAndAfterLoading) {
  AdminPanelState state;
  json m = viewModel(state, Filter::All, "", 0, 10, kNow, TimeZone::named("UTC"));
  EXPECT_EQ(m["loading"], "Ielādē…");
  EXPECT_FALSE(m["canDownload"].get<bool>());
  state.loaded = true;
  m = viewModel(state, Filter::All, "", 0, 10, kNow, TimeZone::named("UTC"));
  EXPECT_FALSE(m["canDownload"].get<bool>());  // an empty list has nothing to download
  EXPECT_EQ(m["list"]["empty"], "Nav atbilstošu kontu.");
  state.rows = rowsOf(json::array({quietRow()}));
  EXPECT_TRUE(
      viewModel(state, Filter::All, "", 0, 10, kNow, TimeZone::named("UTC"))["canDownload"]);
  state.error = loadErrorText("42501");
  m = viewModel(state, Filter::All, "", 0, 10, kNow, TimeZone::named("UTC"));
  EXPECT_EQ(m["error"], "Šī lapa pieejama tikai administratoram.");
  EXPECT_TRUE(m["list"].is_null());
  EXPECT_EQ(loadErrorText("PGRST301"), "Neizdevās ielādēt lietotājus.");
  EXPECT_EQ(loadErrorText(""), "Neizdevās ielādēt lietotājus.");
  EXPECT_EQ(blockFailureText("cannot block admins"), "Neizdevās: administratoru nevar bloķēt");
  EXPECT_EQ(blockFailureText("no such account"), "Neizdevās: mēģini vēlreiz");
}

// Every cell is quoted, and inner quotes are doubled. A newline stays inside its quoted cell. Null
// values become empty cells. Providers are joined with "+", flags become yes or no words, and
// warnings are joined with "; ". Timestamps are copied as stored, not reformatted. Lines end with
// "\n", and nothing follows the last row.
TEST(AdminCsv, ExactBytes) {
  json first = quietRow("a");
  first.update({{"email", "ja\"nis\"@example.test"},
                {"created_at", "2026-01-02 03:04:05.123456+00"},
                {"last_sign_in_at", nullptr},
                {"last_activity", nullptr},
                {"email_confirmed", false},
                {"providers", {"email", "google"}},
                {"notes", "42"},
                {"notebooks", nullptr},
                {"attachments", 0},
                {"attachment_bytes", 0},
                {"sessions", 0},
                {"last_ip", nullptr},
                {"last_user_agent", "Mozilla/5.0, \"quoted\"\nnext line"}});
  json second = quietRow("b");
  second.update({{"created_at", "2026-06-01T00:00:00Z"},
                 {"last_sign_in_at", "2026-06-02T00:00:00Z"},
                 {"last_activity", "2026-06-03T00:00:00Z"},
                 {"providers", json::array()},
                 {"blocked", true},
                 {"sessions", 11},
                 {"last_ip", "10.1.1.1"},
                 {"last_user_agent", "curl/8"}});
  const std::string csv = accountsCsv(rowsOf(json::array({first, second})), kNow);
  const std::string expected =
      "\xEF\xBB\xBF"
      R"("E-pasts","Reģistrēts","Pēdējā pieteikšanās","Pēdējā aktivitāte","Apstiprināts","Veids",)"
      R"("Piezīmes","Grāmatas","Faili","Failu baiti","Sesijas","IP","Ierīce","Bloķēts","Brīdinājumi")"
      "\n"
      R"("ja""nis""@example.test","2026-01-02 03:04:05.123456+00","","","nē","email+google",)"
      R"("42","","0","0","0","","Mozilla/5.0, ""quoted"")"
      "\nnext line"
      R"(","nē","E-pasts nav apstiprināts; Nav pieteicies")"
      "\n"
      R"("b@example.test","2026-06-01T00:00:00Z","2026-06-02T00:00:00Z","2026-06-03T00:00:00Z",)"
      R"("jā","","12","2","1","2048","11","10.1.1.1","curl/8","jā",)"
      R"("11 aktīvas sesijas; Automatizēts klients")";
  EXPECT_EQ(csv, expected);
  // The file name uses the UTC date: 01:30 at +03:00 is 22:30 UTC on the day before.
  EXPECT_EQ(csvFileName(*parseIso("2026-03-31T23:59:59+00:00")),
            "quillmark-lietotaji-2026-03-31.csv");
  // The UTC date, not the local one.
  EXPECT_EQ(csvFileName(*parseIso("2026-04-01T01:30:00+03:00")),
            "quillmark-lietotaji-2026-03-31.csv");
}

// A cell starting with =, +, -, @ or a tab gets an apostrophe inside its quotes, so a spreadsheet
// reads it as text; an "=" later in the value is left alone.
TEST(AdminCsv, CellsThatLookLikeFormulasAreText) {
  const std::pair<std::string, std::string> cases[] = {
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1+1", "\"'+1+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tcmd", "\"'\tcmd\""},
      {"a=b", "\"a=b\""},
  };
  for (const auto& [agent, cell] : cases) {
    json row = quietRow();
    row["last_user_agent"] = agent;
    row["email"] = agent;
    const std::string csv = accountsCsv(rowsOf(json::array({row})), kNow);
    // The header line is skipped. The email is the first cell, so it is checked as a prefix, while
    // the user agent is found as a comma-delimited cell further along the line.
    const std::string line = csv.substr(csv.find('\n') + 1);
    EXPECT_EQ(line.substr(0, cell.size()), cell) << agent;
    EXPECT_NE(line.find("," + cell + ","), std::string::npos) << agent;
  }
}

}  // namespace
}  // namespace qm::admin
