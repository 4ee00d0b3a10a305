#pragma once
// The administration panel: the account list the backend gives administrators, read into rows,
// the warnings that mark an account as suspicious, the short client description, the statistics,
// the filtered table as the view draws it, and the CSV export. Nothing here talks to the network;
// the bridge loads the rows and keeps them per page (AdminPanelState).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/local_time.h"

namespace qm::admin {

// One account as `admin_users` answers it. Counts may arrive as numbers or numeric text; a
// missing or unreadable count stays missing (it is 0 in sums and comparisons).
struct AccountRow {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> createdAt;
  std::optional<std::string> lastSignInAt;
  std::optional<std::string> lastSeenAt;
  std::optional<std::string> lastActivity;
  bool emailConfirmed = false;
  std::vector<std::string> providers;
  std::optional<std::int64_t> notes;
  std::optional<std::int64_t> notebooks;
  std::optional<std::int64_t> attachments;
  std::optional<std::int64_t> attachmentBytes;
  std::optional<std::int64_t> sessions;
  std::optional<std::string> lastIp;
  std::optional<std::string> lastUserAgent;
  bool blocked = false;
  bool isAdmin = false;
};

// The rows of an answer in its order; anything that is not an object is left out. An answer that
// is not an array (null) gives no rows.
std::vector<AccountRow> readAccountRows(const nlohmann::json& answer);

// How many loaded accounts share each non-empty last address.
using AddressCount = std::unordered_map<std::string, std::int64_t>;
AddressCount addressCounts(const std::vector<AccountRow>& rows);

// The row's warnings in their fixed order.
std::vector<std::string> accountWarnings(const AccountRow& row, const AddressCount& addresses,
                                         TimePoint now);
// Not blocked and at least one warning.
bool isSuspicious(const AccountRow& row, const std::vector<std::string>& warnings);

// "Android lietotne", "Chrome · Windows", … or the first 40 characters; "—" when missing.
std::string describeClient(const std::optional<std::string>& userAgent);

enum class Filter { All, Suspicious, Unconfirmed, Blocked };
std::optional<Filter> filterFromName(std::string_view name);

// The CSV of every row in its order: byte order mark, the header row, one row per account.
std::string accountsCsv(const std::vector<AccountRow>& rows, TimePoint now);
// "quillmark-lietotaji-YYYY-MM-DD.csv" with today's UTC date.
std::string csvFileName(TimePoint now);

// The view model of a loaded list: statistics over all rows, the rows that pass the filter and
// the search (`total` of them; `rows` from `offset`, at most `limit`).
nlohmann::json panelModel(const std::vector<AccountRow>& rows, Filter filter,
                          std::string_view search, std::size_t offset, std::size_t limit,
                          TimePoint now, const TimeZone& zone);

// What a page keeps of the panel: the rows of the last successful load (for the user who loaded
// them) or the error text of the last failed one.
struct AdminPanelState {
  std::string userId;
  bool loaded = false;
  std::vector<AccountRow> rows;
  std::optional<std::string> error;
  std::uint64_t loads = 0;  // the latest load started; an older one that ends later is dropped
};

// The whole model the view draws for a state: "Ielādē…" before the first load, the error text
// after a failed one, else panelModel plus the header's texts.
nlohmann::json viewModel(const AdminPanelState& state, Filter filter, std::string_view search,
                         std::size_t offset, std::size_t limit, TimePoint now,
                         const TimeZone& zone);

// The texts of a finished load: the error text for a backend error code.
std::string loadErrorText(std::string_view code);
// The toast after admin_set_blocked failed with this message.
std::string blockFailureText(std::string_view message);

}  // namespace qm::admin
