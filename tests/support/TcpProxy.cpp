#include "TcpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace QvMT4Connector::TestSupport {

namespace {
using Clock = std::chrono::steady_clock;
// How long a Deliver fault keeps passing the client's bytes on before it cuts.
constexpr auto kDeliverWindow = std::chrono::milliseconds(100);

bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Takes the complete AMQP frames on channel 0 from the front of `pending` and returns them; a partial
// frame stays. At the first frame on another channel `withheld` is set and the rest is dropped.
// A frame: type (1 byte), channel (2), payload size (4, big-endian), payload, end octet.
std::string PassConnectionFrames(std::string& pending, bool& withheld) {
  constexpr std::size_t kHeader = 7;
  std::size_t passed = 0;
  while (pending.size() - passed >= kHeader) {
    const auto* f = reinterpret_cast<const unsigned char*>(pending.data() + passed);
    if ((f[1] << 8 | f[2]) != 0) {
      withheld = true;
      break;
    }
    const std::size_t payload = std::size_t{f[3]} << 24 | std::size_t{f[4]} << 16 | std::size_t{f[5]} << 8 | f[6];
    if (pending.size() - passed < kHeader + payload + 1) break;
    passed += kHeader + payload + 1;
  }
  std::string out = pending.substr(0, passed);
  if (withheld) {
    pending.clear();
  } else {
    pending.erase(0, passed);
  }
  return out;
}

int LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}
}  // namespace

TcpProxy::TcpProxy(std::string targetHost, int targetPort, const std::string& listenHost, int listenPort)
    : host_(std::move(targetHost)), targetPort_(targetPort), listenHost_(listenHost), port_(listenPort) {
  listener_ = listen();
  if (listener_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("TcpProxy: cannot listen on " + listenHost + ":" + std::to_string(listenPort));
  }
  port_ = LocalPort(listener_);
  thread_ = std::thread([this] { run(); });
}

int TcpProxy::listen() {
  // Close-on-exec: a broker that a test starts from this process must not inherit the proxy's sockets.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  if (fd < 0 || inet_pton(AF_INET, listenHost_.c_str(), &addr.sin_addr) != 1 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

TcpProxy::~TcpProxy() {
  quit_ = true;
  const char c = 0;
  (void)!write(wake_[1], &c, 1);
  thread_.join();
  if (listener_ >= 0) close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void TcpProxy::post(Command c) {
  {
    std::lock_guard<std::mutex> lock(commandsLock_);
    commands_.push_back(c);
  }
  const char b = 0;
  (void)!write(wake_[1], &b, 1);
}

void TcpProxy::CutAll() { post({Command::CutAll}); }
void TcpProxy::Arm(int targetSidePort, Fault fault) { post({Command::Arm, targetSidePort, fault}); }
void TcpProxy::Release() { post({Command::Release}); }
void TcpProxy::Refuse(bool refuse) { post({refuse ? Command::Refuse : Command::Accept}); }

void TcpProxy::run() {
  enum class State { Flowing, Armed, Delivering, Holding };
  struct Pair {
    int client = -1, server = -1, serverPort = 0;
    State state = State::Flowing;
    Fault fault = Fault::Drop;
    Clock::time_point cutAt{};
    std::string held;
    std::deque<std::pair<Clock::time_point, std::string>> late;  // the target's bytes, each with when it is due
    bool framed = false;     // the target's frames are looked at (WithholdChannelReplies)
    bool withheld = false;   // a frame on a channel came: nothing of the target passes any more
    std::string partFrame;   // the target's bytes of a frame not yet complete
  };
  std::vector<Pair> pairs;
  const auto cut = [](Pair& p) {
    if (p.client < 0) return;
    close(p.client);
    close(p.server);
    p.client = p.server = -1;
  };
  const auto flushHeld = [&](Pair& p) {
    if (!p.held.empty() && !WriteAll(p.server, p.held.data(), p.held.size())) cut(p);
    p.held.clear();
    p.state = State::Flowing;
  };

  while (!quit_) {
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    const bool stalled = stalled_;
    if (!stalled) {
      for (const auto& p : pairs) {
        fds.push_back({p.client, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
    }
    if (poll(fds.data(), fds.size(), stalled ? 100 : (delayMs_ > 0 ? 5 : 20)) < 0) break;
    if (fds[0].revents) {
      char drain[64];
      (void)!read(wake_[0], drain, sizeof drain);
      if (quit_) break;
    }
    std::vector<Command> commands;
    {
      std::lock_guard<std::mutex> lock(commandsLock_);
      commands.swap(commands_);
    }
    for (const auto& c : commands) {
      if (c.kind == Command::Refuse && listener_ >= 0) {
        close(listener_);
        listener_ = -1;
      }
      if (c.kind == Command::Accept && listener_ < 0) listener_ = listen();
      for (auto& p : pairs) {
        if (c.kind == Command::CutAll || c.kind == Command::Refuse) cut(p);
        if (c.kind == Command::Arm && p.serverPort == c.port) {
          p.state = State::Armed;
          p.fault = c.fault;
        }
        if (c.kind == Command::Release && p.state == State::Holding && p.client >= 0) flushHeld(p);
      }
    }
    if (listener_ >= 0 && (fds[1].revents & POLLIN)) {
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(targetPort_));
      inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
      if (client >= 0 && server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        Pair p;
        p.client = client;
        p.server = server;
        p.serverPort = LocalPort(server);
        p.framed = withholdChannels_;
        pairs.push_back(std::move(p));
      } else {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
      }
    }
    if (!stalled) {
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto& p = pairs[(i - 2) / 2];
        if (p.client < 0) continue;
        const int from = fds[i].fd;
        const bool fromClient = from == p.client;
        char buf[16384];
        const ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0) {
          if (p.state == State::Holding) flushHeld(p);
          cut(p);
          continue;
        }
        const auto size = static_cast<std::size_t>(n);
        if (!fromClient) {
          // While a publication is being delivered nothing comes back: its confirm is lost.
          if (p.state == State::Delivering) continue;
          std::string bytes(buf, size);
          if (p.framed) {
            if (p.withheld) continue;
            p.partFrame += bytes;
            bytes = PassConnectionFrames(p.partFrame, p.withheld);
            if (bytes.empty()) continue;
          }
          const int delay = delayMs_;
          if (delay > 0 || !p.late.empty()) {
            p.late.emplace_back(Clock::now() + std::chrono::milliseconds(delay), std::move(bytes));
          } else if (!WriteAll(p.client, bytes.data(), bytes.size())) {
            cut(p);
          }
          continue;
        }
        if (p.state == State::Armed) {
          if (p.fault == Fault::Drop) {
            cut(p);
            continue;
          }
          if (p.fault == Fault::Deliver) {
            p.state = State::Delivering;
            p.cutAt = Clock::now() + kDeliverWindow;
          } else {
            p.state = State::Holding;
          }
        }
        if (p.state == State::Holding) {
          p.held.append(buf, size);
        } else if (!WriteAll(p.server, buf, size)) {
          cut(p);
        }
      }
    }
    for (auto& p : pairs) {
      while (p.client >= 0 && !stalled && !p.late.empty() && p.late.front().first <= Clock::now()) {
        if (!WriteAll(p.client, p.late.front().second.data(), p.late.front().second.size())) cut(p);
        p.late.pop_front();
      }
    }
    bool holding = false;
    std::vector<Pair> live;
    for (auto& p : pairs) {
      if (p.state == State::Delivering && Clock::now() >= p.cutAt) cut(p);
      if (p.client < 0) continue;
      holding = holding || !p.held.empty();
      live.push_back(std::move(p));
    }
    pairs.swap(live);
    holding_ = holding;
  }
  for (auto& p : pairs) cut(p);
}

}  // namespace QvMT4Connector::TestSupport
