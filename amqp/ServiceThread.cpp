#include "amqp/ServiceThread.h"

#include <utility>

namespace QvMT4Connector::Amqp {

void ServiceThread::start(std::function<void()> loop) { thread_ = std::thread(std::move(loop)); }

bool ServiceThread::wait(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> g(lock_);
  wake_.wait_for(g, limit, [&] { return stopping_ || done(); });
  return !stopping_;
}

void ServiceThread::wake() {
  {
    std::lock_guard<std::mutex> g(lock_);
  }
  wake_.notify_all();
}

void ServiceThread::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace QvMT4Connector::Amqp
