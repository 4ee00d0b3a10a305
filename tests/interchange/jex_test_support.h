#pragma once
// Archives built by hand for the Joplin archive tests, and a look at them with the system's tar.
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "interchange/tar.h"

namespace qm::testing {

inline void appendMember(std::string& out, std::string_view name, std::string_view data) {
  const auto h = tar::fileHeader(name, data.size(), 1'700'000'000);
  out.append(h.data(), h.size());
  out.append(data);
  out.append(tar::padding(data.size()));
}

inline std::string tarOf(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) appendMember(out, name, data);
  out.append(tar::endOfArchive());
  return out;
}

// What `tar -tvf` prints for the archive, and whether it succeeded.
inline std::pair<bool, std::string> tarListing(const std::filesystem::path& dir,
                                               const std::string& archive) {
  const auto file = dir / "listed.tar";
  std::ofstream(file, std::ios::binary) << archive;
  const std::string command = "tar -tvf '" + file.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {false, "popen failed"};
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  const int status = pclose(pipe);
  return {status == 0, out};
}

}  // namespace qm::testing
