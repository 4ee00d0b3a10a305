/*
 * Opens one client WebSocket connection over plain TCP or TLS and returns it behind the
 * WebSocketClient interface. connect parses and checks the address, resolves it, and builds a
 * Socket around either a TCP stream or a TLS stream over TCP. It then connects under a deadline,
 * runs the TLS handshake where needed, and finally the WebSocket upgrade. Socket forwards send,
 * read and close to its Beast stream, and failureOf turns every Beast error into the project's
 * Error values. The TLS variant owns its SSL context through a shared pointer, so the context
 * outlives the stream built on it.
 */
#include "sync/websocket_client.h"

#include "core/async.h"  // <utility> before any Asio header

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "sync/http_client.h"
#include "sync/tls_setup.h"
#include "sync/url.h"

// GCC 12 takes the frame deallocation of Asio's coroutines for a mismatched delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qm::sync {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Size errors get their own code so callers can tell an oversized message from a broken line.
// Every other error becomes a network failure that carries Beast's message.
Error failureOf(const beast::error_code& ec) {
  if (ec == websocket::error::message_too_big || ec == websocket::error::buffer_overflow)
    return Error{"A realtime message is larger than allowed", std::string(kAnswerTooLarge)};
  if (ec == websocket::error::closed) return networkFailure("the connection was closed");
  if (ec == beast::error::timeout) return networkFailure("timed out");
  return networkFailure(ec.message());
}

// Next is the layer under the WebSocket stream: a tcp_stream or an ssl_stream over one. The
// constructor passes its arguments straight through to that stream.
template <class Next>
class Socket : public WebSocketClient {
 public:
  template <class... Args>
  explicit Socket(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  websocket::stream<Next>& ws() { return ws_; }

  Task<Status> send(std::string text) override {
    beast::error_code ec;
    // Every frame written is a text frame; this class sends no binary messages.
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failureOf(ec);
    co_return Status{};
  }

  Task<Result<std::string>> read() override {
    beast::error_code ec;
    // Each call gets a new buffer, so a message never mixes with what the last read left. Its size
    // is capped by read_message_max, which connect sets.
    beast::flat_buffer buffer;
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failureOf(ec);
    co_return beast::buffers_to_string(buffer.data());
  }

  void close() override {
    beast::error_code ec;
    // Errors from shutdown and close are ignored: the connection ends either way, and pending
    // reads and writes complete with an error.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  websocket::stream<Next> ws_;
};

}  // namespace

Task<Result<std::unique_ptr<WebSocketClient>>> WebSocketClient::connect(Executor ex,
                                                                        std::string text,
                                                                        WebSocketOptions options) {
  auto url = parseUrl(text);
  if (!url) co_return Error{url.message(), url.code()};
  if (url->scheme != "ws" && url->scheme != "wss")
    co_return Error{"Not a WebSocket address", "bad_url"};
  if (auto s = checkTransportAllowed(*url); !s) co_return Error{s.message(), s.code()};

  beast::error_code ec;
  tcp::resolver resolver(ex);
  auto found = co_await resolver.async_resolve(url->host, std::to_string(url->port),
                                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return networkFailure("cannot resolve " + url->host);
  std::vector<tcp::endpoint> endpoints;
  for (const auto& entry : found)
    if (url->secure() || entry.endpoint().address().is_loopback())
      endpoints.push_back(entry.endpoint());
  if (endpoints.empty())
    co_return Error{"Refusing an unencrypted connection to " + url->host +
                        ": it does not resolve to a loopback address",
                    "insecure_url"};

  // This is applied only after the transport is up. The stream's handshake timeout then bounds the
  // upgrade, and no idle timeout is set.
  auto configure = [&](auto& ws) {
    websocket::stream_base::timeout t =
        websocket::stream_base::timeout::suggested(beast::role_type::client);
    t.handshake_timeout = options.connectTimeout;
    t.idle_timeout = websocket::stream_base::none();  // the caller's heartbeats watch the line
    ws.set_option(t);
    ws.read_message_max(options.maxMessageBytes);
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(beast::http::field::user_agent, "Quillmark");
    }));
  };

  if (!url->secure()) {
    auto socket = std::make_unique<Socket<beast::tcp_stream>>(ex);
    auto& lowest = beast::get_lowest_layer(socket->ws());
    // The TCP deadline covers only the connect. It is cleared before the upgrade because the
    // WebSocket timeout options set by configure take over from there.
    lowest.expires_after(options.connectTimeout);
    co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failureOf(ec);
    lowest.expires_never();
    configure(socket->ws());
    co_await socket->ws().async_handshake(url->hostHeader(), url->target,
                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failureOf(ec);
    co_return std::unique_ptr<WebSocketClient>(std::move(socket));
  }

  // The context lives as long as the connection: it is owned next to the stream.
  struct Secure {
    ssl::context context{ssl::context::tls_client};
  };
  // The ssl_stream only refers to the context. TlsSocket therefore keeps this shared pointer so
  // the context lives at least as long as the socket.
  auto secure = std::make_shared<Secure>();
  if (auto s = configureTls(secure->context, options.caFile); !s)
    co_return Error{s.message(), "tls_setup"};
  class TlsSocket final : public Socket<beast::ssl_stream<beast::tcp_stream>> {
   public:
    TlsSocket(Executor ex, std::shared_ptr<Secure> s)
        : Socket<beast::ssl_stream<beast::tcp_stream>>(ex, s->context), keep_(std::move(s)) {}

   private:
    std::shared_ptr<Secure> keep_;
  };
  auto socket = std::make_unique<TlsSocket>(ex, secure);
  auto& lowest = beast::get_lowest_layer(socket->ws());
  // Here one deadline covers both the TCP connect and the TLS handshake; it is cleared only once
  // TLS is up.
  lowest.expires_after(options.connectTimeout);
  co_await lowest.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failureOf(ec);
  auto& tls = socket->ws().next_layer();
  if (auto s = prepareTlsPeer(tls.native_handle(), url->host); !s)
    co_return networkFailure(s.message());
  // The peer's certificate must verify against the configured trust anchors and name url->host, or
  // the TLS handshake fails.
  tls.set_verify_mode(ssl::verify_peer);
  tls.set_verify_callback(ssl::host_name_verification(url->host));
  co_await tls.async_handshake(ssl::stream_base::client,
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failureOf(ec);
  lowest.expires_never();
  configure(socket->ws());
  co_await socket->ws().async_handshake(url->hostHeader(), url->target,
                                        asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failureOf(ec);
  co_return std::unique_ptr<WebSocketClient>(std::move(socket));
}

}  // namespace qm::sync
