#pragma once
// Reads the options of the TCP sockets a server process holds, from outside it: each socket is
// duplicated into this process with pidfd_getfd (which needs the right to trace that process:
// the test's own child, or the test itself).
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qm::testing {

struct AcceptedSocket {
  unsigned short peerPort = 0;
  bool noDelay = false;
};

// The connected (not listening) TCP sockets of process `pid` whose local port is `port`: the
// connections it accepted there. Empty if the process cannot be inspected.
inline std::vector<AcceptedSocket> acceptedSockets(pid_t pid, unsigned short port) {
  std::vector<AcceptedSocket> out;
  // Called directly: glibc 2.36 declares the wrappers without C linkage for C++.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return out;
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkEc;
    const auto target = std::filesystem::read_symlink(e.path(), linkEc).string();
    if (linkEc || target.rfind("socket:", 0) != 0) continue;
    const int fd = static_cast<int>(
        ::syscall(SYS_pidfd_getfd, pidfd, std::stoi(e.path().filename().string()), 0));
    if (fd < 0) continue;
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local, peerLen = sizeof peer;
    int listening = 0, noDelay = 0;
    socklen_t optLen = sizeof listening;
    const bool tcp4 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
                      local.sin_family == AF_INET && ntohs(local.sin_port) == port;
    if (tcp4 && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 &&
        !listening && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) {
      optLen = sizeof noDelay;
      ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &optLen);
      out.push_back({ntohs(peer.sin_port), noDelay != 0});
    }
    ::close(fd);
  }
  ::close(pidfd);
  return out;
}

// This process's local port of a connected socket.
inline unsigned short localPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace qm::testing
