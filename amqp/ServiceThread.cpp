#include "amqp/ServiceThread.h"

#include <utility>

#include "amqp/TlsSocket.h"

namespace QvMT4Connector::Amqp {

void ServiceThread::start(std::function<void()> loop) {
  auto waker = std::make_shared<RabbitMq::Waker>();
  std::lock_guard<std::mutex> g(lock_);
  waker_ = waker;
  try {
    thread_ = Platform::LibraryThread([loop = std::move(loop), waker]() mutable {
      loop();
      // What the loop holds (the connection's TLS state among it) goes before the thread's own state.
      loop = nullptr;
      waker.reset();
      RabbitMq::EndTlsThread();
    });
    id_ = thread_.id();
  } catch (...) {
    waker_.reset();
    throw;
  }
}

void ServiceThread::waitForSocket(int socket, std::chrono::nanoseconds limit) {
  std::shared_ptr<RabbitMq::Waker> waker;
  {
    std::lock_guard<std::mutex> g(lock_);
    waker = waker_;
  }
  if (waker) waker->waitReadable(socket, limit);
}

void ServiceThread::wake() {
  std::lock_guard<std::mutex> g(lock_);
  if (waker_) waker_->wake();
}

void ServiceThread::stop() {
  std::unique_lock<std::mutex> g(lock_);
  stopping_ = true;
  if (waker_) waker_->wake();
  if (id_ == Platform::LibraryThread::CurrentId()) {
    if (thread_.joinable()) thread_.detach();
    waker_.reset();  // the thread keeps its own until it ends
    return;
  }
  if (thread_.joinable()) {
    Platform::LibraryThread running = std::move(thread_);
    joining_ = true;
    g.unlock();
    running.join();
    g.lock();
    joining_ = false;
    waker_.reset();
    joined_.notify_all();
    return;
  }
  // Another thread joins it (or it was never started, or is gone): return once it has.
  joined_.wait(g, [&] { return !joining_; });
}

}  // namespace QvMT4Connector::Amqp
