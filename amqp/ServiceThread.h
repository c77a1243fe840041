#pragma once
// The thread that serves one connection while its owner is idle, with its wake-up and its stop.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "amqp/RabbitMq.h"

namespace QvMT4Connector::Amqp {

class ServiceThread {
 public:
  void start(std::function<void()> loop);
  // Sleeps until `socket` has something to read, wake() or stop() is called, or `limit` passes.
  void waitForSocket(int socket, std::chrono::nanoseconds limit) { waker_.waitReadable(socket, limit); }
  // Ends a running wait at once.
  void wake() { waker_.wake(); }
  bool stopping() const { return stopping_.load(); }
  // Ends the loop and joins it; from the thread itself (its last owner let go in a shutdown
  // handler) it detaches instead, and the loop ends right after.
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  RabbitMq::Waker waker_;
  std::thread thread_;
};

}  // namespace QvMT4Connector::Amqp
