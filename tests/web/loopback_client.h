#pragma once
// A minimal blocking HTTP/1.1 and WebSocket client over a loopback socket, so the transport test
// talks to the real program the way a browser does, byte for byte.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace qm::testing {

struct HttpResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class LoopbackConnection {
 public:
  explicit LoopbackConnection(unsigned short port, int timeoutSeconds = 10) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeoutSeconds, 0};  // a hung server fails the test instead of blocking it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~LoopbackConnection() { ::close(fd_); }
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;
  int fd() const { return fd_; }

  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<std::size_t>(n);
    }
  }

  HttpResponse readResponse(bool withBody = true) {
    while (buffer_.find("\r\n\r\n") == std::string::npos) fill();
    const auto end = buffer_.find("\r\n\r\n");
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    HttpResponse res;
    std::size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    res.status = std::stoi(statusLine.substr(statusLine.find(' ') + 1, 3));
    while (lineEnd != std::string::npos) {
      const std::size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd - start);
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      res.headers[name] = value;
    }
    if (withBody) {
      const std::size_t length =
          res.headers.count("content-length") ? std::stoul(res.headers["content-length"]) : 0;
      while (buffer_.size() < length) fill();
      res.body = buffer_.substr(0, length);
      buffer_.erase(0, length);
    }
    return res;
  }

  HttpResponse get(const std::string& target, const std::string& host,
                   const std::string& extraHeaders = "") {
    send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders + "\r\n");
    return readResponse();
  }

  // The opening handshake; the answer's status is returned (101 when accepted).
  HttpResponse upgrade(const std::string& host, const std::string& extraHeaders,
                       const std::string& path = "/ws") {
    send("GET " + path + " HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
         extraHeaders + "\r\n");
    return readResponse(false);
  }

  // One masked text frame, as a browser sends it.
  void sendText(const std::string& text) { sendFrame(0x1, text); }

  // One masked frame of any kind (0x1 text, 0x2 binary, 0x9 ping, 0xA pong).
  void sendFrame(int opcode, const std::string& text) {
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | opcode));
    const std::size_t n = text.size();
    if (n < 126) {
      frame.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(n >> 8));
      frame.push_back(static_cast<char>(n & 0xff));
    } else {
      frame.push_back(static_cast<char>(0x80 | 127));
      for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
    }
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    send(frame);
  }

  struct Frame {
    int opcode = 0;
    std::string payload;
    bool fin = true;
  };

  // The next text message's payload, its continuation frames joined (server frames are
  // unmasked; control frames are skipped).
  std::string readText() {
    std::string text;
    bool inMessage = false;
    while (true) {
      Frame f = readFrame();
      if (f.opcode == 0x8) throw std::runtime_error("closed by the server");
      if (f.opcode == 0x1 || (inMessage && f.opcode == 0x0)) {
        text += f.payload;
        inMessage = true;
        if (f.fin) return text;
      }
    }
  }

  // The next frame of any kind.
  Frame readFrame() {
    need(2);
    const auto b0 = static_cast<unsigned char>(buffer_[0]);
    const auto b1 = static_cast<unsigned char>(buffer_[1]);
    std::size_t len = b1 & 0x7f, at = 2;
    if (len == 126) {
      need(4);
      len = (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
      at = 4;
    } else if (len == 127) {
      need(10);
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buffer_[2 + i]);
      at = 10;
    }
    need(at + len);
    Frame f{b0 & 0x0f, buffer_.substr(at, len), (b0 & 0x80) != 0};
    buffer_.erase(0, at + len);
    return f;
  }

  // True when the server has closed (or reset) the connection within the time; data that
  // arrives first is read and dropped.
  bool closedByServer(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, timeoutMs) > 0) {
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
    return false;
  }

  // True when a frame or other bytes can be read within the time.
  bool readable(int timeoutMs) {
    if (!buffer_.empty()) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }

  // Everything still unread until the server closes the connection.
  std::string readToClose() {
    char chunk[65536];
    while (true) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0) throw std::runtime_error("timed out before the connection closed");
      if (n == 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::exchange(buffer_, {});
  }

 private:
  void need(std::size_t n) {
    while (buffer_.size() < n) fill();
  }
  void fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) throw std::runtime_error("connection closed or timed out");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace qm::testing
