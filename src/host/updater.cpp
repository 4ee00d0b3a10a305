/*
 * Update checks and installs. readManifest parses the manifest JSON, compares its version with the
 * running one through compareVersions, and picks the entry keyed by updatePlatform's name.
 * installUpdate takes the downloaded bytes with that offer and checks them with verifyMinisign.
 * Only after that check does it write a hidden sibling file, sync it, and rename it over the
 * program.
 */
#include "host/updater.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

namespace qm::host {

namespace fs = std::filesystem;

std::string updatePlatform() {
  struct utsname u {};
  std::string machine = uname(&u) == 0 ? u.machine : "";
  // The alternative machine names are mapped so that "arm64" looks up "linux-aarch64".
  if (machine == "arm64") machine = "aarch64";
  if (machine == "amd64") machine = "x86_64";
  return "linux-" + machine;
}

namespace {

struct Version {
  std::vector<long> parts;
  std::string pre;  // after '-'; empty for a release
};

Version parseVersion(std::string_view v) {
  if (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  Version out;
  // The text after '-' up to any '+' is the pre-release, and build data after '+' is dropped.
  // "v1.2.0-rc1+abc" gives parts [1,2,0] and pre "rc1".
  const auto dash = v.find_first_of("-+");
  std::string_view core = v.substr(0, dash);
  if (dash != std::string_view::npos && v[dash] == '-') {
    auto pre = v.substr(dash + 1);
    out.pre = std::string(pre.substr(0, pre.find('+')));
  }
  std::size_t start = 0;
  while (start <= core.size()) {
    auto dot = core.find('.', start);
    if (dot == std::string_view::npos) dot = core.size();
    long n = 0;
    // Each dotted part reads only its leading digits, so "3a" counts as 3 and "" as 0. Reading
    // stops once the value passes a billion.
    for (char c : core.substr(start, dot - start)) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
      if (n > 1'000'000'000) break;
    }
    out.parts.push_back(n);
    start = dot + 1;
  }
  return out;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  const Version x = parseVersion(a);
  const Version y = parseVersion(b);
  const std::size_t n = std::max(x.parts.size(), y.parts.size());
  // Missing parts count as zero, so "1.2" equals "1.2.0", and "1.0.10" wins over "1.0.9" at the
  // third part (10 > 9).
  for (std::size_t i = 0; i < n; ++i) {
    const long p = i < x.parts.size() ? x.parts[i] : 0;
    const long q = i < y.parts.size() ? y.parts[i] : 0;
    if (p != q) return p < q ? -1 : 1;
  }
  // When the numbers are equal, a release ranks above any pre-release ("1.0" > "1.0-rc1"). Two
  // pre-releases compare as plain strings.
  if (x.pre == y.pre) return 0;
  if (x.pre.empty()) return 1;
  if (y.pre.empty()) return -1;
  return x.pre < y.pre ? -1 : 1;
}

Result<std::optional<UpdateOffer>> readManifest(std::string_view json, std::string_view current,
                                                std::string_view platform) {
  // Parsing without exceptions yields a discarded value on bad JSON; that value is not an object,
  // so it is reported as unreadable.
  const nlohmann::json m = nlohmann::json::parse(json, nullptr, false);
  if (!m.is_object() || !m.contains("version") || !m["version"].is_string()) {
    return Error{"the update manifest is not readable"};
  }
  const std::string version = m["version"];
  // A version that is not newer returns an empty offer before the platforms are read.
  if (compareVersions(version, current) <= 0) return std::optional<UpdateOffer>();
  const auto platforms = m.find("platforms");
  if (platforms == m.end() || !platforms->is_object()) {
    return Error{"the update manifest names no platforms"};
  }
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object() || !(*entry)["url"].is_string() ||
      !(*entry)["signature"].is_string()) {
    return Error{"the update manifest has no entry for " + std::string(platform)};
  }
  UpdateOffer offer{version, m.value("notes", std::string()), (*entry)["url"],
                    (*entry)["signature"]};
  return std::optional<UpdateOffer>(std::move(offer));
}

Status installUpdate(std::string_view archive, const UpdateOffer& offer, const MinisignKey& key,
                     const fs::path& program) {
  if (Status ok = verifyMinisign(archive, offer.signature, key); !ok) {
    return Status::failure("the update was refused: " + ok.message());
  }
  // The file is written in the program's own folder so that the rename stays within one file
  // system; "/opt/q/app" is written as "/opt/q/.app.update".
  const fs::path next = program.parent_path() / ("." + program.filename().string() + ".update");
  std::FILE* f = std::fopen(next.c_str(), "wb");
  if (!f) return Status::failure("cannot write " + next.string() + ": " + std::strerror(errno));
  // fsync before the rename puts the contents on disk, not just in buffers.
  const bool written = std::fwrite(archive.data(), 1, archive.size(), f) == archive.size() &&
                       std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  std::fclose(f);
  if (!written || ::chmod(next.c_str(), 0755) != 0 ||
      std::rename(next.c_str(), program.c_str()) != 0) {
    // errno is read before fs::remove, which may change it.
    const std::string why = std::strerror(errno);
    std::error_code ec;
    fs::remove(next, ec);
    return Status::failure("cannot install the update: " + why);
  }
  return Status();
}

}  // namespace qm::host
