#include "amqp/RabbitMq.h"

#include <amqp_tcp_socket.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace QvMT4Connector::Amqp::RabbitMq {

namespace {
timeval ToTimeval(std::chrono::nanoseconds d) {
  if (d.count() < 0) d = std::chrono::nanoseconds(0);
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  timeval tv;
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(us / 1000000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>(us % 1000000);
  return tv;
}
}  // namespace

amqp_bytes_t Bytes(std::string_view s) {
  amqp_bytes_t b;
  b.len = s.size();
  b.bytes = const_cast<char*>(s.data());
  return b;
}

std::string Text(amqp_bytes_t b) { return std::string(static_cast<const char*>(b.bytes), b.len); }

bool IsTransportFailure(int status) {
  switch (status) {
    case AMQP_STATUS_CONNECTION_CLOSED:
    case AMQP_STATUS_SOCKET_ERROR:
    case AMQP_STATUS_SOCKET_CLOSED:
    case AMQP_STATUS_HEARTBEAT_TIMEOUT:
    case AMQP_STATUS_TIMEOUT:
    case AMQP_STATUS_TCP_ERROR:
    case AMQP_STATUS_BAD_AMQP_DATA:
    case AMQP_STATUS_UNEXPECTED_STATE:
    case AMQP_STATUS_SSL_ERROR:
      return true;
    default:
      return false;
  }
}

int OpenSocket(amqp_connection_state_t conn, const std::string& host, int port, std::chrono::nanoseconds limit) {
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (!socket) return AMQP_STATUS_NO_MEMORY;
  return Open(socket, host, port, limit);
}

int Open(amqp_socket_t* socket, const std::string& host, int port, std::chrono::nanoseconds limit) {
  timeval tv = ToTimeval(limit);
  return amqp_socket_open_noblock(socket, host.c_str(), port, &tv);
}

void SetHandshakeLimit(amqp_connection_state_t conn, std::chrono::nanoseconds limit) {
  timeval tv = ToTimeval(limit);
  amqp_set_handshake_timeout(conn, &tv);
}

int WaitFrame(amqp_connection_state_t conn, amqp_frame_t& frame, std::chrono::nanoseconds limit) {
  timeval tv = ToTimeval(limit);
  return amqp_simple_wait_frame_noblock(conn, &frame, &tv);
}

int LocalPort(amqp_connection_state_t conn) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(amqp_get_sockfd(conn), reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
  return 0;
}

int SocketHandle(amqp_connection_state_t conn) { return amqp_get_sockfd(conn); }

namespace {
#ifdef _WIN32
using Handle = SOCKET;
void CloseHandle(int fd) { ::closesocket(static_cast<SOCKET>(fd)); }
#else
using Handle = int;
void CloseHandle(int fd) { ::close(fd); }
#endif
}  // namespace

Waker::Waker() {
  const auto fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd == static_cast<Handle>(-1)) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    CloseHandle(static_cast<int>(fd));
    return;
  }
  fd_ = static_cast<int>(fd);
}

Waker::~Waker() {
  if (fd_ >= 0) CloseHandle(fd_);
}

void Waker::wake() {
  if (fd_ < 0) return;
  const char byte = 0;
  ::send(static_cast<Handle>(fd_), &byte, 1, 0);
}

void Waker::waitReadable(int socket, std::chrono::nanoseconds limit) {
  using std::chrono::milliseconds;
  auto ms = std::chrono::duration_cast<milliseconds>(limit).count();
  if (fd_ < 0) ms = std::min<decltype(ms)>(ms, 50);
  ms = std::max<decltype(ms)>(ms, 0);
  const bool woken = [&] {
#ifdef _WIN32
    fd_set read;
    FD_ZERO(&read);
    if (socket >= 0) FD_SET(static_cast<SOCKET>(socket), &read);
    if (fd_ >= 0) FD_SET(static_cast<SOCKET>(fd_), &read);
    timeval tv;
    tv.tv_sec = static_cast<long>(ms / 1000);
    tv.tv_usec = static_cast<long>((ms % 1000) * 1000);
    if (socket < 0 && fd_ < 0) {
      Sleep(static_cast<DWORD>(ms));
      return false;
    }
    if (::select(0, &read, nullptr, nullptr, &tv) <= 0) return false;
    return fd_ >= 0 && FD_ISSET(static_cast<SOCKET>(fd_), &read) != 0;
#else
    // A negative descriptor is left out by poll: the wait is then for the waker and the time only.
    pollfd fds[2] = {{socket, POLLIN, 0}, {fd_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(std::min<decltype(ms)>(ms, 1 << 30))) <= 0) return false;
    return (fds[1].revents & POLLIN) != 0;
#endif
  }();
  if (woken) {
    char bytes[64];
    ::recv(static_cast<Handle>(fd_), bytes, sizeof bytes, 0);
  }
}

void ShutdownSocket(amqp_connection_state_t conn) {
  const int fd = amqp_get_sockfd(conn);
  if (fd < 0) return;
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(fd), SD_BOTH);
#else
  ::shutdown(fd, SHUT_RDWR);
#endif
}

}  // namespace QvMT4Connector::Amqp::RabbitMq
