#include "amqp/RabbitMq.h"

#include <amqp_tcp_socket.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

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
