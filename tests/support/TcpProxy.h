#pragma once
// A TCP forwarder on loopback that a test controls: it passes bytes both ways until told to stall,
// then holds every connection open without reading or writing, like a peer that stopped answering.
// It can also cut its connections, all at once or one of them at the next bytes its client sends.
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QvMT4Connector::TestSupport {

class TcpProxy {
 public:
  // What happens to the next bytes the client of one connection sends.
  enum class Fault {
    Drop,     // thrown away, and both sides closed: they never reach the target
    Deliver,  // passed on with whatever follows for a moment, nothing passed back, then both sides closed
    Hold,     // kept back (with everything after them) until Release; the target's bytes still flow
  };

  // Listens on 127.0.0.1 at a free port, or at the given loopback address and port.
  TcpProxy(std::string targetHost, int targetPort, const std::string& listenHost = "127.0.0.1", int listenPort = 0);
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  int Port() const { return port_; }
  void Stall() { stalled_ = true; }
  // Passes bytes again, also on the connections held during the stall.
  void Resume() { stalled_ = false; }
  // Holds every byte from the target back for that long before the client gets it, like a slow link:
  // each reply of the target comes that much later (zero: at once again).
  void Delay(std::chrono::milliseconds delay) { delayMs_ = static_cast<int>(delay.count()); }
  // On connections made after this call, the target's frames reach the client only while they are the
  // connection's own (channel 0): from the first frame on another channel, nothing of the target reaches
  // the client any more. The AMQP connection opens, and the answer to the client's channel.open never comes.
  void WithholdChannelReplies() { withholdChannels_ = true; }

  // Closes every connection, both sides.
  void CutAll();
  // Closes every connection and stops listening, so that new connections are refused at once, like a
  // broker that is down (true); listens again on the same address and port (false).
  void Refuse(bool refuse);
  // Arms the fault on the connection whose socket towards the target has that local port (the port
  // the target sees as its peer's). Takes effect within one turn of the proxy's loop.
  void Arm(int targetSidePort, Fault fault);
  // Whether a held connection has bytes waiting.
  bool Holding() const { return holding_; }
  // Passes every held byte on and lets the held connections flow again.
  void Release();

 private:
  struct Command {
    enum Kind { CutAll, Arm, Release, Refuse, Accept } kind;
    int port = 0;
    Fault fault = Fault::Drop;
  };
  void post(Command c);
  void run();
  // A listening socket on listenHost_:port_ (port_ 0: a free port, then noted); -1 on failure.
  int listen();

  std::string host_;
  int targetPort_;
  std::string listenHost_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stalled_{false};
  std::atomic<int> delayMs_{0};
  std::atomic<bool> withholdChannels_{false};
  std::atomic<bool> holding_{false};
  std::atomic<bool> quit_{false};
  std::mutex commandsLock_;  // guards commands_
  std::vector<Command> commands_;
  std::thread thread_;
};

}  // namespace QvMT4Connector::TestSupport
