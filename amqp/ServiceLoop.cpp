// The service thread's loop: it keeps an idle connection alive (heartbeats), answers the broker's
// closes and notices a lost socket, and announces the shutdown when the connection ends.
#include "amqp/ConnectionCore.h"

namespace QvMT4Connector::Amqp {

namespace {
// How often the service thread looks at an idle connection: well inside the shortest heartbeat
// interval, and the longest a broker's close can wait to be noticed while the owner is idle.
constexpr std::chrono::milliseconds kServiceTick{50};
}  // namespace

void ConnectionCore::serviceLoop() {
  for (;;) {
    if (!service_.wait(kServiceTick, [&] { return !open_; })) return;
    if (open_) {
      withIo([&] {
        if (open_) pumpLocked();
      });
    }
    if (!open_) {
      announceShutdown();
      return;
    }
  }
}

}  // namespace QvMT4Connector::Amqp
