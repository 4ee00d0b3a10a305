#pragma once
// A loopback server that answers each HTTP request with bytes a test chooses (or nothing), so
// the client's handling of broken, huge, slow and closed answers can be shown. Optionally TLS.
#include "core/async.h"  // <utility> before any Asio header

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <memory>
#include <string>

namespace qm::testing {

struct FakeAnswer {
  std::string bytes;   // written as is
  bool close = false;  // close the connection after writing
  bool hang = false;   // write nothing and keep the connection open
};

class FakeServer {
 public:
  using Handler = std::function<FakeAnswer(const std::string& head)>;

  // certFile/keyFile: serve TLS with this certificate.
  FakeServer(asio::io_context& io, Handler handler, std::string certFile = {},
             std::string keyFile = {})
      : state_(std::make_shared<State>(io, std::move(handler))) {
    if (!certFile.empty()) {
      state_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      state_->tls->use_certificate_chain_file(certFile);
      state_->tls->use_private_key_file(keyFile, asio::ssl::context::pem);
    }
    spawnDetached(io.get_executor(), acceptLoop(state_), "test");
  }
  // The loops may still run after this (their io_context lives on): they share the state.
  ~FakeServer() {
    boost::system::error_code ec;
    state_->acceptor.close(ec);
  }
  unsigned short port() const { return state_->acceptor.local_endpoint().port(); }
  int connections() const { return state_->connections; }
  int requests() const { return state_->requests; }

 private:
  struct State {
    State(asio::io_context& io, Handler h)
        : io(io), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}), handler(std::move(h)) {}
    asio::io_context& io;
    asio::ip::tcp::acceptor acceptor;
    Handler handler;
    std::unique_ptr<asio::ssl::context> tls;
    int connections = 0, requests = 0;
  };

  static Task<void> acceptLoop(std::shared_ptr<State> st) {
    for (;;) {
      boost::system::error_code ec;
      asio::ip::tcp::socket s(st->io);
      co_await st->acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++st->connections;
      if (st->tls) {
        auto stream =
            std::make_shared<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(s), *st->tls);
        spawnDetached(st->io.get_executor(), serveTls(stream, st), "test");
      } else {
        auto sock = std::make_shared<asio::ip::tcp::socket>(std::move(s));
        spawnDetached(st->io.get_executor(), answerLoop(sock, st), "test");
      }
    }
  }
  template <class Stream>
  static Task<void> answerLoop(std::shared_ptr<Stream> s, std::shared_ptr<State> st) {
    std::string buffer;
    for (;;) {
      boost::system::error_code ec;
      std::size_t n =
          co_await asio::async_read_until(*s, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string head = buffer.substr(0, n);
      buffer.erase(0, n);
      ++st->requests;
      FakeAnswer a = st->handler(head);
      if (a.hang) {
        // Keep the connection until the peer goes away.
        char c;
        co_await s->async_read_some(asio::buffer(&c, 1),
                                    asio::redirect_error(asio::use_awaitable, ec));
        co_return;
      }
      co_await asio::async_write(*s, asio::buffer(a.bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec || a.close) co_return;
    }
  }
  static Task<void> serveTls(std::shared_ptr<asio::ssl::stream<asio::ip::tcp::socket>> s,
                             std::shared_ptr<State> st) {
    boost::system::error_code ec;
    co_await s->async_handshake(asio::ssl::stream_base::server,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await answerLoop(s, st);
  }

  std::shared_ptr<State> state_;
};

inline std::string httpAnswer(int status, const std::string& body,
                              const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace qm::testing
