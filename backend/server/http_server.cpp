#include "http_server.h"

// Boost 1.74's awaitable.hpp needs <utility> first.
#include <utility>

#include <libpq-fe.h>
#include <sys/resource.h>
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
#include <filesystem>
#include <functional>
#include <limits>
#include <set>

#include "backend_app.h"
#include "core/json_read.h"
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
using Clock = std::chrono::steady_clock;

namespace {

// Every input is bounded before it is held: header size, body size (by route), time to send
// headers and bodies, WebSocket message size, unsent output, and silence on a socket.
constexpr auto kHeaderTimeout = std::chrono::seconds(30);  // also the keep-alive idle time
constexpr auto kBodyTimeout = std::chrono::seconds(300);
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kMaxFrame = 1u << 20;
constexpr size_t kMaxQueuedBytes = 8u << 20;
// Clients send a heartbeat every 25-30 s; a connection that says nothing for this long is gone.
constexpr auto kSilenceLimit = std::chrono::seconds(60);
constexpr auto kCloseGrace = std::chrono::seconds(5);

// One Realtime connection: the protocol state and the frames waiting to be written.
struct WsConnection : std::enable_shared_from_this<WsConnection> {
  WsConnection(tcp::socket s, const Jwt& jwt, std::string vsn, std::string key)
      : ws(std::move(s)), proto(jwt, std::move(vsn), std::move(key)), wake(ws.get_executor()) {}
  websocket::stream<beast::tcp_stream> ws;
  RealtimeSession proto;
  std::deque<std::string> outbox;
  size_t queuedBytes = 0;
  asio::steady_timer wake;
  bool closed = false;
  bool closing = false;  // a close frame is to follow the queued frames
  websocket::close_reason closeReason;
  Clock::time_point lastMessage = Clock::now();
  Clock::time_point closingSince;

  void send(std::vector<std::string> frames) {
    if (closed || frames.empty()) return;
    for (auto& f : frames) {
      queuedBytes += f.size();
      outbox.push_back(std::move(f));
    }
    // A client that does not read its frames is not kept growing without end.
    if (queuedBytes > kMaxQueuedBytes) {
      std::fprintf(stderr, "[realtime] a client fell too far behind; closing its connection\n");
      drop();
      return;
    }
    wake.cancel();
  }
  // Sends the queued frames, then a close frame.
  void closeWith(websocket::close_code code, const std::string& reason) {
    if (closing || closed) return;
    closing = true;
    closeReason = websocket::close_reason(code, reason);
    closingSince = Clock::now();
    wake.cancel();
  }
  // Ends the connection at once; pending reads and writes fail.
  void drop() {
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
    wake.cancel();
  }
};

HttpRequest toRequest(const http::request_header<>& req, const std::string& peer) {
  HttpRequest r;
  r.method = std::string(req.method_string());
  parseTarget(std::string(req.target()), r.path, r.query);
  for (const auto& f : req) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r.headers[name] = std::string(f.value());
  }
  r.peer = peer;
  return r;
}

bool cleanHeaderText(const std::string& s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == 0; });
}

struct AtExit {
  std::function<void()> fn;
  ~AtExit() { fn(); }
};

// Removes a streamed body's file unless the services moved it away.
struct UploadFile {
  std::string path;
  ~UploadFile() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
};

// Built outside co_await expressions: GCC 12 mishandles initializer lists inside them.
HttpResponse simpleError(int status, const char* message) {
  return HttpResponse::json(status, {{"message", message}});
}

int defaultMaxConnections() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 4096;
  long long usable = (static_cast<long long>(lim.rlim_cur) - 128) / 2;
  return static_cast<int>(std::clamp(usable, 16LL, 4096LL));
}

}  // namespace

struct HttpServer::Impl {
  Impl(BackendApp& a, int threads, int maxConns)
      : app(a),
        maxConnections(maxConns > 0 ? maxConns : defaultMaxConnections()),
        workers(threads),
        acceptor(ioc),
        signals(ioc, SIGINT, SIGTERM) {}

  BackendApp& app;
  // Declared before the io_context, so they outlive it: coroutines still suspended when the
  // server goes are destroyed with the io_context, and their clean-up (forgetting a
  // connection, counting it out) still finds these.
  std::set<std::shared_ptr<WsConnection>> sockets;
  int maxConnections;
  int active = 0;
  asio::io_context ioc;
  asio::thread_pool workers;
  tcp::acceptor acceptor;
  asio::signal_set signals;

  awaitable<void> pause(std::chrono::milliseconds ms) {
    asio::steady_timer t(ioc);
    t.expires_after(ms);
    beast::error_code ec;
    co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
  }

  awaitable<void> accept() {
    Clock::time_point lastComplaint;
    for (;;) {
      // Over the limit, new connections wait in the kernel's queue until one ends.
      while (active >= maxConnections && acceptor.is_open())
        co_await pause(std::chrono::milliseconds(50));
      beast::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (!acceptor.is_open()) co_return;
        // Out of descriptors (or a similar passing failure): back off instead of spinning.
        if (Clock::now() - lastComplaint > std::chrono::seconds(10)) {
          std::fprintf(stderr, "[backend] accept failed: %s; backing off\n", ec.message().c_str());
          lastComplaint = Clock::now();
        }
        co_await pause(std::chrono::milliseconds(100));
        continue;
      }
      ++active;
      // Answers leave in several writes (head and body, WebSocket frames): without this the
      // last small one waits for the client's delayed acknowledgement, ~40 ms each time.
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(ioc, serveHttp(std::move(socket)), [this](std::exception_ptr e) {
        --active;
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& x) {
          std::fprintf(stderr, "[backend] a connection failed: %s\n", x.what());
        } catch (...) {
          std::fprintf(stderr, "[backend] a connection failed\n");
        }
      });
    }
  }

  awaitable<void> write(beast::tcp_stream& stream, const HttpResponse& response, unsigned version,
                        bool keepAlive, bool head, beast::error_code& ec) {
    http::response<http::string_body> res{static_cast<http::status>(response.status), version};
    res.set(http::field::server, "quillmark-backend");
    for (const auto& [k, v] : response.headers) {
      // A value with a line break would start a header of its own.
      if (!cleanHeaderText(k) || !cleanHeaderText(v)) {
        std::fprintf(stderr, "[backend] dropped a response header with a line break\n");
        continue;
      }
      res.insert(k, v);
    }
    res.body() = response.body;
    res.keep_alive(keepAlive);
    if (head) {
      auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    } else if (response.status != 204 && response.status != 304) {
      res.prepare_payload();
    }
    stream.expires_after(kHeaderTimeout);
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  }

  // Answers without reading the body, then closes: the rest of the body is read and thrown
  // away for a moment first, so that the close does not reset the connection before the client
  // has read the answer.
  awaitable<void> refuse(beast::tcp_stream& stream, const HttpResponse& response, unsigned version,
                         bool head) {
    beast::error_code ec;
    co_await write(stream, response, version, false, head, ec);
    if (ec) co_return;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    std::vector<char> sink(16 * 1024);
    for (size_t total = 0; total < (4u << 20);) {
      size_t n = co_await stream.async_read_some(asio::buffer(sink),
                                                 asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      total += n;
    }
  }

  awaitable<HttpResponse> dispatch(HttpRequest& request) {
    if (app.answersAtOnce(request)) co_return app.handle(request);
    // The services block on the database: run them on the worker threads.
    co_return co_await asio::co_spawn(
        workers, [this, &request]() -> awaitable<HttpResponse> { co_return app.handle(request); },
        use_awaitable);
  }

  awaitable<void> serveHttp(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::error_code ec;
    std::string peer = stream.socket().remote_endpoint(ec).address().to_string();
    beast::flat_buffer buffer;
    for (;;) {
      // The request line and headers first: the key, the route and the size are checked before
      // a byte of the body is read.
      http::request_parser<http::empty_body> head;
      head.header_limit(kHeaderLimit);
      // The body's size is judged by route below, not by the parser's default.
      head.body_limit(std::numeric_limits<std::uint64_t>::max());
      stream.expires_after(kHeaderTimeout);
      co_await http::async_read_header(stream, buffer, head,
                                       asio::redirect_error(use_awaitable, ec));
      if (ec == http::error::header_limit) {
        HttpResponse r = simpleError(431, "Request header fields too large");
        co_await refuse(stream, r, 11, false);
        co_return;
      }
      if (ec) {
        if (ec.category() == beast::error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
          HttpResponse r = simpleError(400, "Bad request");
          co_await refuse(stream, r, 11, false);
        }
        break;
      }
      const auto& h = head.get();
      if (websocket::is_upgrade(h) && h.target().starts_with("/realtime/v1/websocket")) {
        stream.expires_never();
        co_await serveWebSocket(stream.release_socket(), head.release());
        co_return;
      }
      HttpRequest request = toRequest(h, peer);
      unsigned version = h.version();
      bool keepAlive = h.keep_alive();
      bool isHead = h.method() == http::verb::head;
      auto plan = app.bodyPlan(request);
      std::optional<HttpResponse> early = app.refuseBeforeBody(request);
      if (!early && head.content_length() && *head.content_length() > plan.limit)
        early = app.payloadTooLarge(request);
      if (early) {
        // Without a body to skip, the connection can carry the next request.
        if (head.is_done()) {
          co_await write(stream, *early, version, keepAlive, isHead, ec);
          if (ec || !keepAlive) break;
          continue;
        }
        co_await refuse(stream, *early, version, isHead);
        co_return;
      }
      if (h[http::field::expect] == "100-continue" && !head.is_done()) {
        http::response<http::empty_body> cont{http::status::continue_, version};
        co_await http::async_write(stream, cont, asio::redirect_error(use_awaitable, ec));
        if (ec) break;
      }
      UploadFile upload;
      bool tooLarge = false;
      if (plan.toFile) {
        // Uploads go to a file as they arrive, never whole into memory.
        upload.path = app.newUploadPath();
        http::request_parser<http::file_body> parser{std::move(head)};
        parser.body_limit(plan.limit);
        parser.get().body().open(upload.path.c_str(), beast::file_mode::write, ec);
        if (ec) {
          std::fprintf(stderr, "[backend] cannot store an upload: %s\n", ec.message().c_str());
          HttpResponse r = simpleError(500, "Internal server error");
          co_await refuse(stream, r, version, false);
          co_return;
        }
        if (!parser.is_done()) {
          stream.expires_after(kBodyTimeout);
          co_await http::async_read(stream, buffer, parser,
                                    asio::redirect_error(use_awaitable, ec));
        }
        parser.get().body().close();
        tooLarge = ec == http::error::body_limit;
        request.bodyFile = upload.path;
      } else {
        http::request_parser<http::string_body> parser{std::move(head)};
        parser.body_limit(plan.limit);
        if (!parser.is_done()) {
          stream.expires_after(kBodyTimeout);
          co_await http::async_read(stream, buffer, parser,
                                    asio::redirect_error(use_awaitable, ec));
        }
        tooLarge = ec == http::error::body_limit;
        request.body = std::move(parser.get().body());
      }
      if (tooLarge) {
        HttpResponse r = app.payloadTooLarge(request);
        co_await refuse(stream, r, version, isHead);
        co_return;
      }
      if (ec) break;
      HttpResponse response = co_await dispatch(request);
      co_await write(stream, response, version, keepAlive, isHead, ec);
      if (ec || !keepAlive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  awaitable<void> serveWebSocket(tcp::socket socket, http::request<http::empty_body> req) {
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
      beast::tcp_stream stream(std::move(socket));
      HttpResponse r = simpleError(401, "Invalid API key");
      co_await refuse(stream, r, req.version(), false);
      co_return;
    }
    auto conn = std::make_shared<WsConnection>(std::move(socket), app.jwt(), vsn, key);
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = kSilenceLimit;
    timeouts.keep_alive_pings = true;
    conn->ws.set_option(timeouts);
    conn->ws.read_message_max(kMaxFrame);
    co_await conn->ws.async_accept(req, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    // Whatever ends this connection (an error, a close, an exception), it is closed and
    // forgotten, so that no descriptor stays behind.
    AtExit forget{[this, conn] {
      conn->closed = true;
      conn->drop();
      sockets.erase(conn);
    }};
    sockets.insert(conn);
    asio::co_spawn(ioc, writeLoop(conn), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      co_await conn->ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      if (conn->closing) {
        buffer.consume(buffer.size());
        continue;
      }
      if (!conn->ws.got_text()) {
        buffer.consume(buffer.size());
        conn->closeWith(websocket::close_code::unknown_data, "binary frames are not supported");
        continue;
      }
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      conn->lastMessage = Clock::now();
      try {
        conn->send(conn->proto.onFrame(text, unixNow()));
        if (!conn->proto.failure().empty())
          conn->closeWith(websocket::close_code::bad_payload, conn->proto.failure());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[realtime] a frame failed: %s\n", e.what());
        conn->closeWith(websocket::close_code::internal_error, "internal error");
      }
    }
  }

  awaitable<void> writeLoop(std::shared_ptr<WsConnection> conn) {
    beast::error_code ec;
    while (!conn->closed) {
      if (conn->outbox.empty()) {
        if (conn->closing) {
          co_await conn->ws.async_close(conn->closeReason, asio::redirect_error(use_awaitable, ec));
          break;
        }
        conn->wake.expires_at(asio::steady_timer::time_point::max());
        co_await conn->wake.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      std::string frame = std::move(conn->outbox.front());
      conn->outbox.pop_front();
      conn->queuedBytes -= frame.size();
      conn->ws.text(true);
      co_await conn->ws.async_write(asio::buffer(frame), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
    }
  }

  // Once a second: closes channels whose token has run out (a client that only pings or says
  // nothing still loses them on time), connections silent too long, and closes not answered.
  awaitable<void> sweep() {
    asio::steady_timer tick(ioc);
    while (acceptor.is_open()) {
      tick.expires_after(std::chrono::seconds(1));
      beast::error_code ec;
      co_await tick.async_wait(asio::redirect_error(use_awaitable, ec));
      auto now = Clock::now();
      long long unix = unixNow();
      std::vector<std::shared_ptr<WsConnection>> all(sockets.begin(), sockets.end());
      for (const auto& conn : all) {
        if (conn->closing) {
          if (now - conn->closingSince > kCloseGrace) conn->drop();
          continue;
        }
        conn->send(conn->proto.expire(unix));
        if (now - conn->lastMessage > kSilenceLimit)
          conn->closeWith(websocket::close_code::going_away, "heartbeat timeout");
      }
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
            // Nobody listening: nothing to decode (a large first push brings thousands).
            if (sockets.empty()) {
              PQfreemem(n);
              continue;
            }
            auto change = readJson(n->extra);
            PQfreemem(n);
            if (!change || !change->is_object()) continue;
            long long now = unixNow();
            for (const auto& conn : sockets) conn->send(conn->proto.onChange(*change, now));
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

HttpServer::HttpServer(BackendApp& app, int workerThreads, int maxConnections)
    : impl_(std::make_unique<Impl>(app, workerThreads, maxConnections)) {}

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
  asio::co_spawn(impl_->ioc, impl_->sweep(), asio::detached);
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
