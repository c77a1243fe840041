#pragma once
// A TCP forwarder on 127.0.0.1 that a test controls: it passes bytes both ways until told to stall,
// then holds every connection open without reading or writing, like a peer that stopped answering.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace QvMT4Connector::TestSupport {

class TcpProxy {
 public:
  // Listens on 127.0.0.1 at a free port, or at the given loopback address and port.
  TcpProxy(std::string targetHost, int targetPort, const std::string& listenHost = "127.0.0.1", int listenPort = 0);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  void Stall() { stalled_ = true; }
  // Passes bytes again, also on the connections held during the stall.
  void Resume() { stalled_ = false; }

 private:
  void run();
  std::string host_;
  int targetPort_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stalled_{false};
  std::thread thread_;
};

}  // namespace QvMT4Connector::TestSupport
