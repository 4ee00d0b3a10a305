#pragma once
// Requests and responses as the services see them, independent of the network layer.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::backend {

struct HttpRequest {
  std::string method;                                      // upper case
  std::string path;                                        // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::map<std::string, std::string> headers;              // names in lower case
  std::string body;
  // Large uploads are streamed to this file instead of `body` (which then stays empty); whoever
  // keeps the bytes moves the file away, the network layer removes what is left.
  std::string bodyFile;
  std::string peer;  // client address

  std::optional<std::string> header(const std::string& lowerName) const;
  std::optional<std::string> param(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  HttpResponse& set(std::string name, std::string value);
  static HttpResponse json(int status, const nlohmann::json& body);
  static HttpResponse empty(int status);
};

// Splits a request target into decoded path and query pairs ('+' is a space in the query).
void parseTarget(const std::string& target, std::string& path,
                 std::vector<std::pair<std::string, std::string>>& query);
std::string percentDecode(std::string_view text, bool plusIsSpace);
std::string percentEncode(std::string_view text);

}  // namespace qm::backend
