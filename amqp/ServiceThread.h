#pragma once
// The thread that serves one connection while its owner is idle, with its wake-up and its stop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "amqp/RabbitMq.h"
#include "platform/Platform.h"

namespace QvMT4Connector::Amqp {

class ServiceThread {
 public:
  // Makes the wake-up socket (after the connection's own socket, so after the system's socket library
  // was started) and the thread.
  void start(std::function<void()> loop);
  // Sleeps until `socket` has something to read, wake() or stop() is called, or `limit` passes. Only
  // from the thread itself.
  void waitForSocket(int socket, std::chrono::nanoseconds limit);
  // Ends a running wait at once; from any thread.
  void wake();
  bool stopping() const { return stopping_.load(); }
  // Ends the loop and joins it, from any number of threads at once: the first joins, the others wait
  // until it has. From the thread itself (its last owner let go in a shutdown handler) it returns at
  // once, and the loop ends right after. Once stopped, nothing of the thread is left: no wake-up socket,
  // no thread.
  void stop();

 private:
  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // a leaf: guards the members below
  std::condition_variable joined_;
  std::shared_ptr<RabbitMq::Waker> waker_;  // the thread holds its own reference while it runs
  Platform::LibraryThread thread_;
  Platform::LibraryThread::Id id_ = 0;  // of the thread while it may run, also once detached or being joined
  bool joining_ = false;
};

}  // namespace QvMT4Connector::Amqp
