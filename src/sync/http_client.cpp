/*
 * Sends HTTP/1.1 requests over plain TCP or TLS streams and keeps finished connections in a
 * per-origin idle pool. send parses and checks the URL, then builds the Beast request. It takes a
 * pooled connection or opens one through Impl::connect, runs exchange under one deadline, and
 * turns errors into Error values with failureOf. A reused connection that fails before any answer
 * byte gets one more try on a fresh connection. Impl is shared, so a request in flight keeps the
 * pool and TLS context alive.
 */
#include "sync/http_client.h"

#include "core/async.h"  // <utility> before any Asio header

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>
#include <map>
#include <optional>

#include "sync/tls_setup.h"
#include "sync/url.h"

// GCC 12 takes the frame deallocation of Asio's coroutines for a mismatched delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qm::sync {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The match is exact and case-sensitive. send stores names in lower case, so callers must pass
// lower-case names. For a repeated header the first value wins.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

namespace {

// Lowers ASCII letters only; every other byte is left as it is.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// connect sets plain or tls according to the URL's scheme, and tcp() reaches the underlying socket
// either way for deadlines. buffer keeps any bytes read past one answer for the next exchange on
// the same connection.
struct Connection {
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> tls;
  beast::flat_buffer buffer;
  beast::tcp_stream& tcp() { return plain ? *plain : beast::get_lowest_layer(*tls); }
};

// gotSome tells whether any byte of the answer's header was parsed; send uses it to decide whether
// a failed reused connection may be tried again.
struct Outcome {
  beast::error_code ec;
  bool gotSome = false;
  std::optional<http::response<http::string_body>> response;
};

// Reads the header and the body as separate steps so the declared length can be checked before the
// body is read. Errors land in ec instead of being thrown.
template <class Stream>
Task<Outcome> exchange(Stream& stream, beast::flat_buffer& buffer,
                       const http::request<http::string_body>& request, std::size_t limit) {
  Outcome out;
  co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, out.ec));
  if (out.ec) co_return out;
  http::response_parser<http::string_body> parser;
  // body_limit still guards bodies without a Content-Length, such as chunked ones, while they are
  // read.
  parser.body_limit(limit);
  // Headers over 64 KiB fail with header_limit, which failureOf reports as an answer too large.
  parser.header_limit(64 * 1024);
  co_await http::async_read_header(stream, buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, out.ec));
  // Recorded before ec is checked, so a read that fails after some header bytes arrived is not
  // retried.
  out.gotSome = parser.got_some();
  if (out.ec) co_return out;
  // A declared length over the cap is refused before any of the body is waited for.
  if (auto length = parser.content_length(); length && *length > limit) {
    out.ec = http::error::body_limit;
    co_return out;
  }
  co_await http::async_read(stream, buffer, parser,
                            asio::redirect_error(asio::use_awaitable, out.ec));
  if (!out.ec) out.response = parser.release();
  co_return out;
}

// Sorts a Beast error into three kinds. Size limits become answer_too_large and HTTP parse errors
// become bad_answer. Everything else, including timeouts and early closes, becomes a network
// failure.
Error failureOf(const beast::error_code& ec) {
  if (ec == http::error::body_limit || ec == http::error::header_limit ||
      ec == http::error::buffer_overflow)
    return Error{"The backend's answer is larger than allowed", std::string(kAnswerTooLarge)};
  if (ec == beast::error::timeout) return networkFailure("timed out");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message)
    return networkFailure("the connection closed before the answer was complete");
  // Comparing categories catches every HTTP parser error, not only bad_version.
  if (ec.category() == http::make_error_code(http::error::bad_version).category())
    return Error{"The backend's answer is not valid HTTP (" + ec.message() + ")",
                 std::string(kBadAnswer)};
  return networkFailure(ec.message());
}

}  // namespace

Error networkFailure(std::string_view what) {
  return Error{"Failed to fetch (" + std::string(what) + ")", std::string(kNetworkError)};
}

struct HttpClient::Impl {
  Executor ex;
  HttpClientOptions options;
  ssl::context tls{ssl::context::tls_client};
  Status tlsReady;
  // Keyed by scheme plus Host value. send pops from and pushes to the back, so the most recently
  // used connection is reused first.
  std::map<std::string, std::deque<std::unique_ptr<Connection>>> idle;
  std::size_t opened = 0;
  // Counts requests per target path without its query. std::less<> lets requestsSent search by
  // string_view without building a string.
  std::map<std::string, std::size_t, std::less<>> sentByTarget;

  Impl(Executor e, HttpClientOptions o) : ex(std::move(e)), options(std::move(o)) {
    // A TLS setup failure is kept, not thrown; it refuses only https connections.
    tlsReady = configureTls(tls, options.caFile);
  }

  // Resolves the host, filters the endpoints, connects under the connect deadline and, for https,
  // handshakes with peer and host-name verification. opened counts only connections that got
  // through every step.
  Task<Result<std::unique_ptr<Connection>>> connect(const Url& url) {
    if (url.secure() && !tlsReady) co_return Error{tlsReady.message(), "tls_setup"};
    beast::error_code ec;
    tcp::resolver resolver(ex);
    auto found = co_await resolver.async_resolve(url.host, std::to_string(url.port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return networkFailure("cannot resolve " + url.host);
    std::vector<tcp::endpoint> endpoints;
    for (const auto& entry : found) {
      // A name that resolves off this machine must not carry a plain connection.
      if (!url.secure() && !entry.endpoint().address().is_loopback()) continue;
      endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty())
      co_return Error{"Refusing an unencrypted connection to " + url.host +
                          ": it does not resolve to a loopback address",
                      "insecure_url"};
    auto conn = std::make_unique<Connection>();
    if (url.secure())
      conn->tls = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ex, tls);
    else
      conn->plain = std::make_unique<beast::tcp_stream>(ex);
    conn->tcp().expires_after(options.connectTimeout);
    // Tries the kept endpoints in order until one connects.
    co_await conn->tcp().async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return networkFailure(ec == beast::error::timeout ? "timed out" : ec.message());
    if (conn->tls) {
      if (auto s = prepareTlsPeer(conn->tls->native_handle(), url.host); !s)
        co_return networkFailure(s.message());
      conn->tls->set_verify_mode(ssl::verify_peer);
      conn->tls->set_verify_callback(ssl::host_name_verification(url.host));
      co_await conn->tls->async_handshake(ssl::stream_base::client,
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return networkFailure(ec == beast::error::timeout ? "timed out" : ec.message());
    }
    // Cleared so a pooled connection waits with no deadline; send arms its own per request.
    conn->tcp().expires_never();
    ++opened;
    co_return std::move(conn);
  }
};

HttpClient::HttpClient(Executor ex, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(std::move(ex), std::move(options))) {}

HttpClient::~HttpClient() = default;

std::size_t HttpClient::connectionsOpened() const {
  return impl_->opened;
}
void HttpClient::closeIdle() {
  impl_->idle.clear();
}
std::size_t HttpClient::requestsSent() const {
  return requestsSent("");
}
std::size_t HttpClient::requestsSent(std::string_view targetPrefix) const {
  std::size_t n = 0;
  // Keys are sorted, so every key starting with the prefix follows lower_bound in one run; an
  // empty prefix counts all requests.
  for (auto it = impl_->sentByTarget.lower_bound(targetPrefix);
       it != impl_->sentByTarget.end() && it->first.starts_with(targetPrefix); ++it)
    n += it->second;
  return n;
}
const HttpClientOptions& HttpClient::options() const {
  return impl_->options;
}

Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) {
  auto impl = impl_;  // outlives this client if it goes away mid-request
  auto url = parseUrl(request.url);
  if (!url) co_return Error{url.message(), url.code()};
  if (auto s = checkTransportAllowed(*url); !s) co_return Error{s.message(), s.code()};
  http::verb verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown)
    co_return Error{"Unknown method " + request.method, "bad_request"};

  http::request<http::string_body> req{verb, url->target, 11};
  req.set(http::field::host, url->hostHeader());
  req.set(http::field::user_agent, "Quillmark");
  // map::set replaces, so a caller header named Host or User-Agent overrides the defaults above.
  for (const auto& [k, v] : request.headers) req.set(k, v);
  req.body() = std::move(request.body);
  // Sets Content-Length (or chunking) to match the body.
  req.prepare_payload();

  const Millis timeout =
      request.timeout.count() > 0 ? request.timeout : impl->options.requestTimeout;
  const std::string key = url->scheme + "://" + url->hostHeader();
  // Counted once per send, before any retry, under the path without its query;
  // /rest/v1/notes?select=* counts as /rest/v1/notes.
  ++impl->sentByTarget[url->target.substr(0, url->target.find('?'))];
  // At most two attempts. Only the first may take a pooled connection, and the second happens only
  // after a reused one failed before any answer.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<Connection> conn;
    bool reused = false;
    auto& pool = impl->idle[key];
    if (attempt == 0 && !pool.empty()) {
      conn = std::move(pool.back());
      pool.pop_back();
      reused = true;
    } else {
      auto made = co_await impl->connect(*url);
      if (!made) co_return Error{made.message(), made.code()};
      conn = std::move(made.value());
    }
    // One deadline covers writing the request and reading the whole answer.
    conn->tcp().expires_after(timeout);
    // (Not a conditional expression: GCC 12 miscompiles co_await inside ?:.)
    Outcome out;
    if (conn->plain)
      out = co_await exchange(*conn->plain, conn->buffer, req, impl->options.maxAnswerBytes);
    else
      out = co_await exchange(*conn->tls, conn->buffer, req, impl->options.maxAnswerBytes);
    if (out.ec) {
      // A kept connection the server closed meanwhile: the request never reached it.
      if (reused && !out.gotSome && out.ec != beast::error::timeout) continue;
      // The failed connection is destroyed here and never returns to the pool.
      co_return failureOf(out.ec);
    }
    conn->tcp().expires_never();
    HttpResponse answer;
    answer.status = static_cast<int>(out.response->result_int());
    for (const auto& f : *out.response)
      answer.headers.emplace_back(lower(std::string(f.name_string())), std::string(f.value()));
    bool keep = out.response->keep_alive();
    answer.body = std::move(out.response->body());
    // Only connections the answer allows to stay open are pooled, up to maxIdlePerOrigin; others
    // close when conn is destroyed.
    if (keep && impl->idle[key].size() < impl->options.maxIdlePerOrigin)
      impl->idle[key].push_back(std::move(conn));
    co_return answer;
  }
  co_return networkFailure("no connection");
}

}  // namespace qm::sync
