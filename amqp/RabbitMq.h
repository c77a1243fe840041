#pragma once
// The adapters over rabbitmq-c: byte views, frame waits with time limits, status kinds, and the
// connection's socket. This is the layer's only place that makes a plain socket, opens a socket or calls
// the operating system's socket functions; TlsSocket.h makes the TLS one over OpenSSL.
#include <amqp.h>

#include <chrono>
#include <string>
#include <string_view>

namespace QvMT4Connector::Amqp::RabbitMq {

amqp_bytes_t Bytes(std::string_view s);
std::string Text(amqp_bytes_t b);

// Statuses after which the socket cannot be trusted any more.
bool IsTransportFailure(int status);

// Makes the connection's plain TCP socket and connects it within `limit`; an amqp status.
int OpenSocket(amqp_connection_state_t conn, const std::string& host, int port, std::chrono::nanoseconds limit);
// Connects a socket already made on the connection (and, for TLS, runs its handshake) within `limit`.
int Open(amqp_socket_t* socket, const std::string& host, int port, std::chrono::nanoseconds limit);
// The time limit of the login handshake that follows.
void SetHandshakeLimit(amqp_connection_state_t conn, std::chrono::nanoseconds limit);
// Waits at most `limit` (zero: only what has arrived) for the next frame; an amqp status.
int WaitFrame(amqp_connection_state_t conn, amqp_frame_t& frame, std::chrono::nanoseconds limit);
// Port of the client side of the socket, 0 when unknown.
int LocalPort(amqp_connection_state_t conn);
// The operating system's handle of the connection's socket.
int SocketHandle(amqp_connection_state_t conn);

// A loopback datagram socket that wakes a thread waiting in WaitReadable.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void wake();
  // Waits until `socket` has something to read (or was shut), wake() was called, or `limit` passed;
  // a negative `socket` waits for wake() and the time only.
  void waitReadable(int socket, std::chrono::nanoseconds limit);

 private:
  int fd_ = -1;  // -1 when it could not be made: waits then end after at most 50 ms
};

// Shuts the socket both ways so nothing more is read or written; its memory goes with the state.
void ShutdownSocket(amqp_connection_state_t conn);

}  // namespace QvMT4Connector::Amqp::RabbitMq
