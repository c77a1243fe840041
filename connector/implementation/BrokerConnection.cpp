#include "connector/implementation/BrokerConnection.h"

#include <chrono>
#include <stdexcept>
#include <string>

#include "amqp/Endpoints.h"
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

std::shared_ptr<Amqp::Connection> OpenBrokerConnection(const Amqp::ConnectionFactory& factory,
                                                       Interface::ILogger& log) {
  auto opened = Amqp::CreateConnection(factory, Amqp::ParseEndpoints(factory.HostName));
  for (const auto& why : opened.passedOver) log.WarnFormat("Passed over a broker node: {0}", why);
  log.InfoFormat("Connected to {0}", opened.node);
  return std::move(opened.connection);
}

namespace {
// How long a call that ran out of time behind another call's connection attempt waits for that
// attempt's end, to answer with its failure.
constexpr std::chrono::milliseconds kAttemptGrace{300};
}  // namespace

std::unique_lock<Amqp::TimedMutex> LockForCall(Amqp::TimedMutex& lock) {
  const auto deadline = Amqp::CallDeadline::current();
  std::unique_lock<Amqp::TimedMutex> held(lock, std::defer_lock);
  if (held.try_lock_until(deadline.at())) return held;
  if (auto failed = Amqp::ConnectionFailureSince(deadline.started(), kAttemptGrace)) throw std::runtime_error(*failed);
  throw std::runtime_error("Timed out after " + std::to_string(deadline.elapsedMs()) +
                           " ms waiting for another call of the library to end; nothing was done.");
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
