#include "amqp/ServiceThread.h"

#include <utility>

namespace QvMT4Connector::Amqp {

void ServiceThread::start(std::function<void()> loop) { thread_ = std::thread(std::move(loop)); }

void ServiceThread::stop() {
  stopping_ = true;
  wake();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace QvMT4Connector::Amqp
