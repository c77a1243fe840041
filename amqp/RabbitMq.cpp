#include "amqp/RabbitMq.h"

#include <amqp_tcp_socket.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "amqp/Amqp.h"
#include "platform/Platform.h"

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

namespace {
// The system's lookup: every address of the name, numeric, in the system's order of preference.
std::vector<std::string> SystemLookup(const std::string& host) {
  addrinfo hint{};
  hint.ai_family = AF_UNSPEC;
  hint.ai_socktype = SOCK_STREAM;
  hint.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hint, &list);
  if (status != 0) {
    throw AmqpException("the name '" + host + "' cannot be resolved (" +
                        amqp_error_string2(AMQP_STATUS_HOSTNAME_RESOLUTION_FAILED) + ")");
  }
  std::vector<std::string> addresses;
  for (const addrinfo* a = list; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (::getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0 &&
        std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  ::freeaddrinfo(list);
  if (addresses.empty()) throw AmqpException("the name '" + host + "' has no address");
  return addresses;
}

bool IsNumeric(const std::string& host) {
  addrinfo hint{};
  hint.ai_flags = AI_NUMERICHOST;
  hint.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hint, &list) != 0) return false;
  ::freeaddrinfo(list);
  return true;
}

// One lookup in progress, shared by every caller that needs the same name meanwhile.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::vector<std::string> addresses;
  std::string error;
};

struct Lookups {
  std::mutex lock;  // a leaf
  std::map<std::string, std::weak_ptr<Lookup>> running;
  std::function<std::vector<std::string>(const std::string&)> lookup = SystemLookup;
};

// Never destroyed: a lookup thread left behind may still use it while the library goes away.
Lookups& lookups() {
  static Lookups* l = new Lookups;
  return *l;
}

std::shared_ptr<Lookup> StartLookup(const std::string& host) {
  Lookups& all = lookups();
  std::lock_guard<std::mutex> g(all.lock);
  if (auto running = all.running[host].lock()) return running;
  auto job = std::make_shared<Lookup>();
  all.running[host] = job;
  try {
    Platform::LibraryThread([job, host, lookup = all.lookup] {
      std::vector<std::string> addresses;
      std::string error;
      try {
        addresses = lookup(host);
      } catch (const std::exception& e) {
        error = e.what();
      }
      {
        std::lock_guard<std::mutex> done(job->lock);
        job->addresses = std::move(addresses);
        job->error = std::move(error);
        job->finished = true;
      }
      job->done.notify_all();
      Lookups& table = lookups();
      std::lock_guard<std::mutex> forget(table.lock);
      const auto it = table.running.find(host);
      if (it != table.running.end() && it->second.lock() == job) table.running.erase(it);
    }).detach();
  } catch (...) {
    all.running.erase(host);
    throw;
  }
  return job;
}
}  // namespace

std::vector<std::string> Resolve(const std::string& host, const Deadline& deadline, const std::string& fail) {
  try {
    Platform::StartSockets();
  } catch (const std::exception& e) {
    throw AmqpException(fail + e.what());
  }
  if (IsNumeric(host)) return {host};
  const auto job = StartLookup(host);
  std::unique_lock<std::mutex> g(job->lock);
  if (!job->done.wait_until(g, deadline.at(), [&] { return job->finished; })) {
    throw AmqpException(fail + "the name '" + host + "' was not resolved within " +
                        std::to_string(deadline.elapsedMs()) + " ms");
  }
  if (!job->error.empty()) throw AmqpException(fail + job->error);
  return job->addresses;
}

}  // namespace QvMT4Connector::Amqp::RabbitMq

namespace QvMT4Connector::Amqp {

void SetNameLookupForTesting(NameLookup lookup) {
  RabbitMq::Lookups& all = RabbitMq::lookups();
  std::lock_guard<std::mutex> g(all.lock);
  all.lookup = lookup ? std::move(lookup) : RabbitMq::SystemLookup;
}

}  // namespace QvMT4Connector::Amqp

namespace QvMT4Connector::Amqp::RabbitMq {

int OpenSocket(amqp_connection_state_t conn, const std::vector<std::string>& addresses, int port,
               const Deadline& deadline) {
  amqp_socket_t* socket = amqp_tcp_socket_new(conn);
  if (!socket) return AMQP_STATUS_NO_MEMORY;
  return Open(socket, addresses, port, deadline);
}

int Open(amqp_socket_t* socket, const std::vector<std::string>& addresses, int port, const Deadline& deadline) {
  int status = AMQP_STATUS_HOSTNAME_RESOLUTION_FAILED;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // Each address left gets its share of the time, so that one that never answers leaves time for the rest.
    timeval tv = ToTimeval(deadline.share(static_cast<int>(addresses.size() - i)).remaining());
    status = amqp_socket_open_noblock(socket, addresses[i].c_str(), port, &tv);
    if (status == AMQP_STATUS_OK) return status;
  }
  return status;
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

void WaitReadable(int socket, std::chrono::nanoseconds limit) {
  if (socket < 0) return;
  timeval tv = ToTimeval(limit);
#ifdef _WIN32
  fd_set read;
  FD_ZERO(&read);
  FD_SET(static_cast<SOCKET>(socket), &read);
  ::select(0, &read, nullptr, nullptr, &tv);
#else
  pollfd fd{socket, POLLIN, 0};
  const timespec ts{tv.tv_sec, static_cast<long>(tv.tv_usec) * 1000};
  ::ppoll(&fd, 1, &ts, nullptr);
#endif
}

void ShutdownSocket(amqp_connection_state_t conn) { ShutdownHandle(amqp_get_sockfd(conn)); }

void ShutdownHandle(int handle) {
  if (handle < 0) return;
#ifdef _WIN32
  ::shutdown(static_cast<SOCKET>(handle), SD_BOTH);
#else
  ::shutdown(handle, SHUT_RDWR);
#endif
}

int DuplicateForShutdown(int socket) {
  if (socket < 0) return -1;
#ifdef _WIN32
  return socket;  // no duplicates within one process; the connection's owner clears it before the close
#else
  return ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
#endif
}

void CloseDuplicate(int handle) {
#ifndef _WIN32
  if (handle >= 0) ::close(handle);
#else
  (void)handle;
#endif
}

}  // namespace QvMT4Connector::Amqp::RabbitMq
