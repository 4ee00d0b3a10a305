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
      : io_(io),
        acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
        handler_(std::move(handler)) {
    if (!certFile.empty()) {
      tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      tls_->use_certificate_chain_file(certFile);
      tls_->use_private_key_file(keyFile, asio::ssl::context::pem);
    }
    spawnDetached(io_.get_executor(), acceptLoop(), "test");
  }
  ~FakeServer() {
    boost::system::error_code ec;
    acceptor_.close(ec);
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return *connections_; }
  int requests() const { return *requests_; }

 private:
  Task<void> acceptLoop() {
    auto connections = connections_;
    for (;;) {
      boost::system::error_code ec;
      asio::ip::tcp::socket s(io_);
      co_await acceptor_.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      ++*connections;
      if (tls_) {
        auto stream =
            std::make_shared<asio::ssl::stream<asio::ip::tcp::socket>>(std::move(s), *tls_);
        spawnDetached(io_.get_executor(), serveTls(stream, handler_, requests_), "test");
      } else {
        auto sock = std::make_shared<asio::ip::tcp::socket>(std::move(s));
        spawnDetached(io_.get_executor(), serve(sock, handler_, requests_), "test");
      }
    }
  }
  template <class Stream>
  static Task<void> answerLoop(std::shared_ptr<Stream> s, Handler handler,
                               std::shared_ptr<int> requests) {
    std::string buffer;
    for (;;) {
      boost::system::error_code ec;
      std::size_t n =
          co_await asio::async_read_until(*s, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      std::string head = buffer.substr(0, n);
      buffer.erase(0, n);
      ++*requests;
      FakeAnswer a = handler(head);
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
  static Task<void> serve(std::shared_ptr<asio::ip::tcp::socket> s, Handler h,
                          std::shared_ptr<int> r) {
    co_await answerLoop(s, std::move(h), std::move(r));
  }
  static Task<void> serveTls(std::shared_ptr<asio::ssl::stream<asio::ip::tcp::socket>> s, Handler h,
                             std::shared_ptr<int> r) {
    boost::system::error_code ec;
    co_await s->async_handshake(asio::ssl::stream_base::server,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await answerLoop(s, std::move(h), std::move(r));
  }

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::shared_ptr<int> connections_ = std::make_shared<int>(0);
  std::shared_ptr<int> requests_ = std::make_shared<int>(0);
};

inline std::string httpAnswer(int status, const std::string& body,
                              const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
         extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace qm::testing
