#include "amqp/ServiceThread.h"

#include <utility>

#include "amqp/TlsSocket.h"
#include "platform/Platform.h"

namespace QvMT4Connector::Amqp {

void ServiceThread::start(std::function<void()> loop) {
  Platform::HoldLibrary();
  try {
    thread_ = std::thread([loop = std::move(loop)]() mutable {
      loop();
      loop = nullptr;  // what the loop holds goes before the thread lets go of the library
      RabbitMq::EndTlsThread();
      Platform::EndLibraryThread();
    });
  } catch (...) {
    Platform::ReleaseLibrary();
    throw;
  }
}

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
