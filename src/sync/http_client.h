#pragma once
// HTTP/1.1 requests to the backend: TLS with certificate and host-name checks (plain http only
// to this machine), reused connections, a deadline per request and a cap on answer sizes.
// Boost.Beast stays inside http_client.cpp (slow to compile); this header shows none of it.
//
// A failure to reach the server at all (name lookup, connect, TLS, reset, deadline) is an Error
// with code "network" whose message starts "Failed to fetch", as a browser's fetch says it; an
// answer that arrived but cannot be used (too large, not HTTP) is an Error of its own kind.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"

namespace qm::sync {

inline constexpr std::string_view kNetworkError = "network";
inline constexpr std::string_view kAnswerTooLarge = "answer_too_large";
inline constexpr std::string_view kBadAnswer = "bad_answer";

// The error of a server that could not be reached ("Failed to fetch (<what>)", code "network").
Error networkFailure(std::string_view what);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute
  HttpHeaders headers;
  std::string body;
  Millis timeout{0};  // 0: the client's default
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case
  std::string body;
  std::string header(std::string_view name) const;  // empty when absent
};

struct HttpClientOptions {
  Millis connectTimeout{10'000};
  Millis requestTimeout{30'000};  // the whole exchange, from sending to the last byte
  std::size_t maxAnswerBytes = 64u << 20;
  std::size_t maxIdlePerOrigin = 4;
  // Extra trust anchors in PEM (tests and private deployments); the system's store otherwise.
  std::string caFile;
};

class HttpClient {
 public:
  HttpClient(Executor ex, HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Task<Result<HttpResponse>> send(HttpRequest request);
  // Connections opened so far (reuse shows as fewer connections than requests).
  std::size_t connectionsOpened() const;
  // Requests sent so far, and those among them whose target starts with a given path.
  std::size_t requestsSent() const;
  std::size_t requestsSent(std::string_view targetPrefix) const;
  void closeIdle();
  const HttpClientOptions& options() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::sync
