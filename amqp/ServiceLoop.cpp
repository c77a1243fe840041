// The service thread's loop: it keeps an idle connection alive (heartbeats), answers the broker's
// closes and notices a lost socket, and announces the shutdown when the connection ends. It sleeps
// until a frame arrives, a heartbeat may be due, or the connection closes: an idle connection costs
// a few wake-ups per heartbeat interval.
#include <algorithm>

#include "amqp/ConnectionCore.h"

namespace QvMT4Connector::Amqp {

namespace {
// Without heartbeats only the socket and a close wake the thread; this just bounds one sleep.
constexpr std::chrono::milliseconds kNoHeartbeatSleep{60000};

// rabbitmq-c sends its heartbeat, and tells a silent broker apart, only while a call of it runs: a
// quarter of the interval keeps our heartbeats within 1.25 intervals of each other and notices a
// silent broker within a quarter interval of its deadline.
std::chrono::milliseconds IdleSleep(std::uint16_t heartbeat) {
  if (heartbeat == 0) return kNoHeartbeatSleep;
  return std::max(std::chrono::milliseconds(heartbeat * 1000 / 4), std::chrono::milliseconds(50));
}
}  // namespace

void ConnectionCore::serviceLoop() {
  const auto sleep = IdleSleep(heartbeat_);
  for (;;) {
    if (service_.stopping()) return;
    if (!open_) {
      announceShutdown();
      return;
    }
    service_.waitForSocket(socket_, sleep);
    if (service_.stopping()) return;
    withIo([&] {
      if (open_) pumpLocked();
    });
  }
}

}  // namespace QvMT4Connector::Amqp
