#include "http_server.h"

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <libpq-fe.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <set>

#include "backend_app.h"
#include "jwt.h"
#include "pg.h"
#include "realtime_session.h"

namespace qm::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// One Realtime connection: the protocol state and the frames waiting to be written.
struct WsConnection : std::enable_shared_from_this<WsConnection> {
  WsConnection(tcp::socket s, const Jwt& jwt, std::string vsn, std::string key)
      : ws(std::move(s)), proto(jwt, std::move(vsn), std::move(key)), wake(ws.get_executor()) {}
  websocket::stream<beast::tcp_stream> ws;
  RealtimeSession proto;
  std::deque<std::string> outbox;
  asio::steady_timer wake;
  bool closed = false;

  void send(std::vector<std::string> frames) {
    for (auto& f : frames) outbox.push_back(std::move(f));
    if (!frames.empty()) wake.cancel();
  }
};

HttpRequest toRequest(const http::request<http::string_body>& req, const std::string& peer) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  parseTarget(std::string(req.target()), r.path, r.query);
  for (const auto& f : req) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(f.value());
  }
  r.body = req.body();
  r.peer = peer;
  return r;
}

}  // namespace

struct HttpServer::Impl {
  Impl(BackendApp& a, int threads)
      : app(a), workers(threads), acceptor(ioc), signals(ioc, SIGINT, SIGTERM) {}

  BackendApp& app;
  asio::io_context ioc;
  asio::thread_pool workers;
  tcp::acceptor acceptor;
  asio::signal_set signals;
  std::set<std::shared_ptr<WsConnection>> sockets;

  awaitable<void> accept() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(ioc, serveHttp(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> serveHttp(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::error_code ec;
    std::string peer = stream.socket().remote_endpoint(ec).address().to_string();
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(app.config().maxUploadBytes + (1u << 20));
      stream.expires_after(std::chrono::seconds(120));
      co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      auto req = parser.release();
      if (websocket::is_upgrade(req)) {
        std::string target(req.target());
        if (target.rfind("/realtime/v1/websocket", 0) == 0) {
          stream.expires_never();
          co_await serveWebSocket(stream.release_socket(), std::move(req));
          co_return;
        }
      }
      HttpRequest request = toRequest(req, peer);
      // The services block on the database: run them on the worker threads.
      HttpResponse response = co_await asio::co_spawn(
          workers, [this, &request]() -> awaitable<HttpResponse> { co_return app.handle(request); },
          use_awaitable);
      http::response<http::string_body> res{static_cast<http::status>(response.status),
                                            req.version()};
      res.set(http::field::server, "quillmark-backend");
      for (const auto& [k, v] : response.headers) res.insert(k, v);
      res.body() = std::move(response.body);
      res.keep_alive(req.keep_alive());
      if (req.method() == http::verb::head) {
        auto size = res.body().size();
        res.body().clear();
        res.content_length(size);
      } else if (response.status != 204 && response.status != 304) {
        res.prepare_payload();
      }
      co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
      if (ec || !res.keep_alive()) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  awaitable<void> serveWebSocket(tcp::socket socket, http::request<http::string_body> req) {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    parseTarget(std::string(req.target()), path, query);
    std::string vsn = "1.0.0", key;
    for (const auto& [k, v] : query) {
      if (k == "vsn") vsn = v;
      if (k == "apikey") key = v;
    }
    if (key.empty()) key = std::string(req["x-api-key"]);
    beast::error_code ec;
    if (!app.validApiKey(key)) {
      http::response<http::string_body> res{http::status::unauthorized, req.version()};
      res.set(http::field::content_type, "application/json");
      res.body() = R"({"message":"Invalid API key"})";
      res.prepare_payload();
      beast::tcp_stream stream(std::move(socket));
      co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
      co_return;
    }
    auto conn = std::make_shared<WsConnection>(std::move(socket), app.jwt(), vsn, key);
    conn->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    co_await conn->ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    sockets.insert(conn);
    asio::co_spawn(ioc, writeLoop(conn), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      co_await conn->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      conn->send(conn->proto.onFrame(text, unixNow()));
    }
    conn->closed = true;
    conn->wake.cancel();
    sockets.erase(conn);
  }

  awaitable<void> writeLoop(std::shared_ptr<WsConnection> conn) {
    beast::error_code ec;
    while (!conn->closed) {
      if (conn->outbox.empty()) {
        conn->wake.expires_at(asio::steady_timer::time_point::max());
        co_await conn->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      std::string frame = std::move(conn->outbox.front());
      conn->outbox.pop_front();
      conn->ws.text(true);
      co_await conn->ws.async_write(asio::buffer(frame), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
  }

  // Follows the change notifications of the database and hands them to every connection.
  awaitable<void> listenForChanges() {
    asio::steady_timer retry(ioc);
    for (;;) {
      auto db = PgConnection::open(app.conninfo());
      if (db && (*db)->exec("LISTEN quillmark_changes").ok()) {
        asio::posix::stream_descriptor fd(ioc, ::dup(PQsocket((*db)->raw())));
        beast::error_code ec;
        for (;;) {
          co_await fd.async_wait(asio::posix::stream_descriptor::wait_read,
                                 asio::redirect_error(use_awaitable, ec));
          if (ec || PQconsumeInput((*db)->raw()) != 1) break;
          while (PGnotify* n = PQnotifies((*db)->raw())) {
            auto change = nlohmann::json::parse(n->extra, nullptr, false);
            PQfreemem(n);
            if (!change.is_object()) continue;
            for (const auto& conn : sockets) conn->send(conn->proto.onChange(change));
          }
        }
        if (!acceptor.is_open()) co_return;
      }
      std::fprintf(stderr, "[realtime] lost the database notifications; reconnecting\n");
      retry.expires_after(std::chrono::seconds(1));
      beast::error_code ec;
      co_await retry.async_wait(asio::redirect_error(use_awaitable, ec));
      if (!acceptor.is_open()) co_return;
    }
  }
};

HttpServer::HttpServer(BackendApp& app, int workerThreads)
    : impl_(std::make_unique<Impl>(app, workerThreads)) {}

HttpServer::~HttpServer() {
  stop();
  impl_->workers.join();
}

Result<unsigned short> HttpServer::listen(const std::string& address, unsigned short port) {
  beast::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return Error{"bad listen address " + address};
  tcp::endpoint ep(addr, port);
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return Error{"cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message()};
  return impl_->acceptor.local_endpoint().port();
}

void HttpServer::run() {
  impl_->signals.async_wait([this](const beast::error_code&, int) { stop(); });
  asio::co_spawn(impl_->ioc, impl_->accept(), asio::detached);
  asio::co_spawn(impl_->ioc, impl_->listenForChanges(), asio::detached);
  impl_->ioc.run();
}

void HttpServer::stop() {
  asio::post(impl_->ioc, [this] {
    beast::error_code ec;
    impl_->acceptor.close(ec);
    impl_->ioc.stop();
  });
}

}  // namespace qm::backend
