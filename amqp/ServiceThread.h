#pragma once
// The thread that serves one connection while its owner is idle, with its wake-up and its stop.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace QvMT4Connector::Amqp {

class ServiceThread {
 public:
  void start(std::function<void()> loop);
  // Waits at most `limit`, until `done()` holds or until stop; false once stop was asked for.
  bool wait(std::chrono::milliseconds limit, const std::function<bool()>& done);
  // Makes a running wait look at its condition again.
  void wake();
  // Ends the loop and joins it; from the thread itself (its last owner let go in a shutdown
  // handler) it detaches instead, and the loop ends right after.
  void stop();

 private:
  std::mutex lock_;  // a leaf: nothing else is taken while it is held
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace QvMT4Connector::Amqp
