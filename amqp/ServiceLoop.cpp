// The service thread's loop: it keeps an idle connection alive (heartbeats), answers the broker's
// closes and notices a lost socket, and announces the shutdown when the connection ends. It sleeps
// until a frame arrives, a heartbeat may be due, a caller begins, or the connection closes: an idle
// connection costs a few wake-ups per heartbeat interval.
#include <algorithm>

#include "amqp/ConnectionCore.h"

namespace QvMT4Connector::Amqp {

namespace {
// After a caller's last call the service thread waits this long before it watches the socket again:
// a burst of calls is not woken up for at every reply. It is also the longest a broker's close waits
// to be noticed then.
constexpr std::chrono::milliseconds kStandDown{50};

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
    const auto sinceCall = Clock::now() - Clock::time_point(Clock::duration(lastCall_.load()));
    if (callers_ > 0 || sinceCall < kStandDown) {
      // The owner is using the connection and its calls read the frames; look again shortly, and end
      // a step of theirs that outlasts its limit.
      service_.waitForSocket(-1, kStandDown);
      watchCallerDeadline();
      if (callers_ > 0) continue;
    } else {
      watching_ = true;
      if (callers_ == 0) service_.waitForSocket(socket_, sleep);
      watching_ = false;
      if (callers_ > 0) continue;  // a caller began: it reads what came
    }
    if (service_.stopping()) return;
    serviceIo([&] {
      if (open_) pumpLocked();
    });
  }
}

}  // namespace QvMT4Connector::Amqp
