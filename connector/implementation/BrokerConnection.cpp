#include "connector/implementation/BrokerConnection.h"

#include <stdexcept>

#include "connector/Utils.h"
#include "platform/Platform.h"

namespace QvMT4Connector::Implementation {

Amqp::ConnectionFactory BrokerConnectionFactory(std::string_view host, std::string_view user,
                                                std::string_view password, std::string_view virtualHost,
                                                std::uint16_t heartbeat) {
  Amqp::ConnectionFactory factory;
  factory.HostName = Platform::AnsiToUtf8(host);
  factory.UserName = Platform::AnsiToUtf8(user);
  factory.Password = Platform::AnsiToUtf8(password);
  factory.VirtualHost = Platform::AnsiToUtf8(virtualHost);
  factory.RequestedHeartbeat = heartbeat;
  factory.Tls = Utils::BrokerTls();
  return factory;
}

void ConnectionAbort::attempt() {
  std::lock_guard<std::mutex> g(lock_);
  aborted_ = false;
}

void ConnectionAbort::hold(const std::shared_ptr<Amqp::Connection>& opened) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!aborted_) {
      connection_ = opened;
      return;
    }
  }
  opened->Abort();
  throw std::runtime_error("The connection was aborted while it was being made.");
}

void ConnectionAbort::release() {
  std::lock_guard<std::mutex> g(lock_);
  connection_.reset();
}

void ConnectionAbort::abort() {
  std::shared_ptr<Amqp::Connection> held;
  {
    std::lock_guard<std::mutex> g(lock_);
    aborted_ = true;
    held = connection_;
  }
  if (held) held->Abort();
}

}  // namespace QvMT4Connector::Implementation
