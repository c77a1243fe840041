#pragma once
// A listening TCP socket for the test peers (TcpProxy, TlsPeer), with a pipe that wakes their loop.
#include <string>

namespace QvMT4Connector::TestSupport {

class Listener {
 public:
  // Listens on address:port (port 0: one of the system's choice). Throws std::runtime_error.
  Listener(const std::string& address, int port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Fd() const { return fd_; }
  int Port() const { return port_; }
  int WakeFd() const { return wake_[0]; }  // readable once Wake was called
  void Wake();

 private:
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
};

}  // namespace QvMT4Connector::TestSupport
