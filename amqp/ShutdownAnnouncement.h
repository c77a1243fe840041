#pragma once
// The shutdown handlers of one connection and their one-time announcement.
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "amqp/Amqp.h"

namespace QvMT4Connector::Amqp {

class ShutdownAnnouncement {
 public:
  int add(Connection::ShutdownHandler handler);
  // Once this returns the handler is not running, unless it is the caller itself.
  void remove(int id);
  // The object handed to the handlers; null once it is gone.
  void setOwner(Connection* owner);
  // Runs every handler once with `reason`, on the calling thread, with no lock held. A second call
  // waits until the first has finished, unless it comes from a handler (which must not wait for itself).
  void announce(const std::optional<ShutdownEventArgs>& reason);

 private:
  std::mutex lock_;  // a leaf: nothing else is taken while it is held
  std::condition_variable done_;
  std::map<int, Connection::ShutdownHandler> handlers_;
  int last_ = 0;
  Connection* owner_ = nullptr;
  bool announcing_ = false;
  bool announced_ = false;
  std::thread::id announcer_;
};

}  // namespace QvMT4Connector::Amqp
