#include "web/web_server.h"

#include "core/async.h"  // <utility> before any Asio header

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "app/page.h"
#include "app/preferences.h"
#include "web/device_registry.h"
#include "web/http_rules.h"

namespace qm {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::filesystem::path defaultUiDir() {
#ifdef QUILLMARK_UI_DIR
  return QUILLMARK_UI_DIR;
#else
  return "ui";
#endif
}

namespace {

constexpr std::size_t kMaxRequestBody = 64 * 1024;
constexpr std::size_t kMaxMessage = 16 * 1024 * 1024;
constexpr std::size_t kMaxRequestsInFlight = 64;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// One page's socket: the bridge page behind it and the queue of outgoing text frames (frames
// must not be written concurrently).
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::deque<std::string> outgoing;
  bool writing = false;
  bool closed = false;

  void send(std::string text) {
    if (closed) return;
    outgoing.push_back(std::move(text));
    if (writing) return;
    writing = true;
    spawnDetached(ws.get_executor(), drain(shared_from_this()), "web");
  }

  static Task<void> drain(std::shared_ptr<Connection> self) {
    while (!self->outgoing.empty() && !self->closed) {
      std::string text = std::move(self->outgoing.front());
      self->outgoing.pop_front();
      beast::error_code ec;
      self->ws.text(true);
      co_await self->ws.async_write(asio::buffer(text),
                                    asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        self->closed = true;
        break;
      }
    }
    self->writing = false;
  }
};

}  // namespace

struct WebServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, Scheduler& scheduler, WebServerConfig config)
      : io(io),
        scheduler(scheduler),
        config(std::move(config)),
        acceptor(io),
        devices(io.get_executor(), this->config.dataDir) {}

  asio::io_context& io;
  Scheduler& scheduler;
  WebServerConfig config;
  tcp::acceptor acceptor;
  DeviceRegistry devices;
  std::vector<std::string> hosts;
  std::set<std::shared_ptr<Connection>> connections;
  std::set<std::shared_ptr<beast::tcp_stream>> plain;  // HTTP keep-alive sockets
  bool stopping = false;
  std::size_t openPages = 0;
  Waiters pagesClosed;

  Response answer(const Request& req, http::status status, std::string body,
                  std::string_view type = "text/plain; charset=utf-8") {
    Response res{status, req.version()};
    res.set(http::field::server, "quillmark-web");
    res.set(http::field::content_type, std::string(type));
    res.set("Content-Security-Policy", std::string(contentSecurityPolicy()));
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
    res.set(http::field::cache_control, "no-cache");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  Device* deviceOf(const Request& req) {
    auto cookie = req.find(http::field::cookie);
    if (cookie == req.end()) return nullptr;
    auto id = cookieValue(std::string_view(cookie->value().data(), cookie->value().size()),
                          DEVICE_COOKIE);
    return id ? devices.find(*id) : nullptr;
  }

  // Host on every request, Origin whenever the browser sends one.
  bool trusted(const Request& req) {
    auto host = req.find(http::field::host);
    if (host == req.end() ||
        !hostAllowed(hosts, std::string_view(host->value().data(), host->value().size()))) {
      return false;
    }
    auto origin = req.find(http::field::origin);
    if (origin != req.end() &&
        !originAllowed(hosts, std::string_view(origin->value().data(), origin->value().size()))) {
      return false;
    }
    return true;
  }

  Response handleHttp(const Request& req) {
    if (!trusted(req)) return answer(req, http::status::forbidden, "Forbidden\n");
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      Response res = answer(req, http::status::method_not_allowed, "Method not allowed\n");
      res.set(http::field::allow, "GET, HEAD");
      return res;
    }
    const std::string_view target(req.target().data(), req.target().size());
    if (target == "/ws" || target.starts_with("/ws?")) {
      return answer(req, http::status::bad_request, "WebSocket only\n");
    }
    if (target.starts_with("/attachments/")) {
      // Attachment bytes are served here once attachments exist; nothing is stored yet.
      return answer(req, http::status::not_found, "Not found\n");
    }
    auto file = resolveStaticFile(config.uiDir, target);
    if (!file) return answer(req, http::status::not_found, "Not found\n");
    std::ifstream in(*file, std::ios::binary);
    if (!in) return answer(req, http::status::not_found, "Not found\n");
    std::stringstream body;
    body << in.rdbuf();
    std::string bytes = body.str();

    const bool page = file->extension() == ".html";
    Device* device = page ? deviceOf(req) : nullptr;
    std::optional<std::string> newCookie;
    if (page && !device) {
      auto made = devices.create();
      if (made) {
        device = *made;
        newCookie = deviceCookieHeader(device->id);
      } else {
        std::cerr << "[web] " << made.message() << "\n";
      }
    }
    if (page && device && file->filename() == "index.html") {
      if (auto theme = device->storage.get("theme")) bytes = withTheme(std::move(bytes), *theme);
    }
    Response res = answer(req, http::status::ok, std::move(bytes), mimeTypeFor(*file));
    if (newCookie) res.set(http::field::set_cookie, *newCookie);
    if (req.method() == http::verb::head) {
      const auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    }
    return res;
  }

  Task<void> serve(tcp::socket socket) {
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    plain.insert(stream);
    beast::flat_buffer buffer;
    while (!stopping) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kMaxRequestBody);
      parser.header_limit(16 * 1024);
      beast::error_code ec;
      stream->expires_after(std::chrono::seconds(60));
      co_await http::async_read(*stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      Request req = parser.release();
      if (websocket::is_upgrade(req)) {
        plain.erase(stream);
        co_await upgrade(std::move(*stream), std::move(req));
        co_return;
      }
      Response res = handleHttp(req);
      const bool keep = res.keep_alive();
      co_await http::async_write(*stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !keep) break;
    }
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    plain.erase(stream);
  }

  Task<void> refuse(beast::tcp_stream& stream, const Request& req, http::status status) {
    Response res = answer(req, status, "Forbidden\n");
    res.keep_alive(false);
    beast::error_code ec;
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  Task<void> upgrade(beast::tcp_stream stream, Request req) {
    const std::string_view target(req.target().data(), req.target().size());
    auto origin = req.find(http::field::origin);
    // A page's socket must come from the page's own origin: a missing Origin is refused too.
    if (!trusted(req) || origin == req.end()) {
      co_await refuse(stream, req, http::status::forbidden);
      co_return;
    }
    Device* device = deviceOf(req);
    if ((target != "/ws" && !target.starts_with("/ws?")) || !device) {
      co_await refuse(stream, req, http::status::forbidden);
      co_return;
    }
    stream.expires_never();
    auto conn = std::make_shared<Connection>(stream.release_socket());
    conn->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    conn->ws.read_message_max(kMaxMessage);
    beast::error_code ec;
    co_await conn->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    connections.insert(conn);
    ++openPages;

    std::weak_ptr<Connection> weak = conn;
    auto page =
        std::make_shared<Page>(PageEnv{scheduler, device->stores, &device->locks, device->storage},
                               [weak](const nlohmann::json& event) {
                                 if (auto c = weak.lock()) c->send(dumpMessage(event));
                               });

    beast::flat_buffer buffer;
    while (true) {
      co_await conn->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (!conn->ws.got_text()) continue;
      // A client that sends faster than its requests finish waits here: the socket is not read
      // meanwhile, so TCP slows the sender down instead of requests piling up in memory.
      co_await page->roomForRequest(kMaxRequestsInFlight);
      spawnDetached(
          io.get_executor(),
          [](std::shared_ptr<Page> page, std::shared_ptr<Connection> conn,
             std::string text) -> Task<void> {
            std::string reply = co_await page->handle(std::move(text));
            conn->send(std::move(reply));
          }(page, conn, std::move(text)),
          "bridge");
    }
    conn->closed = true;
    connections.erase(conn);
    // The page is gone: its lock is free at once for the same browser's next page, and its
    // writes are awaited.
    co_await page->leave();
    page.reset();
    if (--openPages == 0) pagesClosed.notifyAll();
  }

  Task<void> accept() {
    while (acceptor.is_open()) {
      beast::error_code ec;
      tcp::socket socket =
          co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) break;
        continue;
      }
      spawnDetached(io.get_executor(), serve(std::move(socket)), "web");
    }
  }
};

WebServer::WebServer(asio::io_context& io, Scheduler& scheduler, WebServerConfig config)
    : impl_(std::make_shared<Impl>(io, scheduler, std::move(config))) {}

WebServer::~WebServer() {
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

Result<unsigned short> WebServer::start() {
  beast::error_code ec;
  const auto address = asio::ip::make_address(impl_->config.address, ec);
  if (ec) return Error{"bad listen address " + impl_->config.address};
  const tcp::endpoint endpoint(address, impl_->config.port);
  auto& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error{"cannot listen on " + impl_->config.address + ": " + ec.message()};
  const unsigned short port = a.local_endpoint().port();
  impl_->hosts = servedHosts(impl_->config.address, port);
  spawnDetached(impl_->io.get_executor(), impl_->accept(), "web");
  return port;
}

Task<void> WebServer::stop() {
  auto impl = impl_;
  impl->stopping = true;
  beast::error_code ec;
  impl->acceptor.close(ec);
  for (const auto& s : impl->plain) s->socket().close(ec);
  for (const auto& c : impl->connections) {
    beast::get_lowest_layer(c->ws).socket().close(ec);
  }
  while (impl->openPages > 0) co_await impl->pagesClosed.wait();
}

std::string WebServer::address() const {
  return "http://" + (impl_->hosts.empty() ? std::string() : impl_->hosts.front()) + "/";
}

}  // namespace qm
