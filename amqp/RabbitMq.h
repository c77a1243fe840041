#pragma once
// The adapters over rabbitmq-c: byte views, frame waits with time limits, status kinds, and the
// connection's socket. This is the layer's only place that makes a plain socket, opens a socket or calls
// the operating system's socket functions; TlsSocket.h makes the TLS one over OpenSSL.
#include <amqp.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "amqp/Deadline.h"

namespace QvMT4Connector::Amqp::RabbitMq {

amqp_bytes_t Bytes(std::string_view s);
std::string Text(amqp_bytes_t b);

// Statuses after which the socket cannot be trusted any more.
bool IsTransportFailure(int status);

// The numeric addresses of `host` by the deadline: a numeric address is its own answer at once; a name
// is looked up on a thread of its own, which a caller that runs out of time leaves behind (the system's
// lookup cannot be cancelled). Throws AmqpException "<fail>..." when the name does not resolve in time
// or at all.
std::vector<std::string> Resolve(const std::string& host, const Deadline& deadline, const std::string& fail);

// Makes the connection's plain TCP socket and connects it to the first of `addresses` that answers by
// the deadline; an amqp status.
int OpenSocket(amqp_connection_state_t conn, const std::vector<std::string>& addresses, int port,
               const Deadline& deadline);
// Connects a socket already made on the connection (and, for TLS, runs its handshake) to the first of
// `addresses` that answers, by the deadline.
int Open(amqp_socket_t* socket, const std::vector<std::string>& addresses, int port, const Deadline& deadline);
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

// Waits until the socket has something to read (or was shut), or `limit` passed.
void WaitReadable(int socket, std::chrono::nanoseconds limit);

// Shuts the socket both ways so nothing more is read or written; its memory goes with the state.
void ShutdownSocket(amqp_connection_state_t conn);
// A handle of the socket that another thread may shut down at any time, even after rabbitmq-c has closed
// the socket itself: a duplicate where the system has them (its number is never reused while we hold it);
// the socket's own handle on Windows. -1 when there is none.
int DuplicateForShutdown(int socket);
void ShutdownHandle(int handle);
void CloseDuplicate(int handle);

}  // namespace QvMT4Connector::Amqp::RabbitMq
