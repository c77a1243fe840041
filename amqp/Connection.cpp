// Connection and ConnectionFactory: the public face of one connection core.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "amqp/ConnectAttempts.h"
#include "amqp/ConnectionCore.h"

namespace QvMT4Connector::Amqp {

Connection::Connection(std::shared_ptr<ConnectionCore> core) : core_(std::move(core)) {
  core_->shutdown().setOwner(this);
}

Connection::~Connection() {
  Abort();
  core_->shutdown().setOwner(nullptr);
}

bool Connection::IsOpen() const { return core_->isOpen(); }
std::optional<ShutdownEventArgs> Connection::CloseReason() const { return core_->closeReason(); }
std::uint16_t Connection::Heartbeat() const { return core_->heartbeat(); }
int Connection::LocalPort() const { return core_->localPort(); }

std::shared_ptr<Channel> Connection::CreateModel() {
  auto state = core_->withIo([&] { return core_->openChannelLocked(); });
  return std::shared_ptr<Channel>(new Channel(core_, std::move(state)));
}

int Connection::AddShutdownHandler(ShutdownHandler handler) { return core_->shutdown().add(std::move(handler)); }
void Connection::RemoveShutdownHandler(int id) { core_->shutdown().remove(id); }

void Connection::Close() {
  ConnectionCore::StopServiceWhenClosed stop{*core_};
  core_->withIo([&] { core_->closeLocked(); });
}

void Connection::Abort() { core_->abort(); }

int ConnectionFactory::EffectivePort() const {
  if (Port != DefaultPort) return Port;
  return Tls ? 5671 : 5672;
}

std::optional<std::string> ConnectionFailureSince(Deadline::Clock::time_point since, std::chrono::milliseconds grace) {
  return ConnectAttempts::AwaitFailureSince(since, grace);
}

std::shared_ptr<Connection> ConnectionFactory::CreateConnection() const {
  const auto endpoint = HostName + ":" + std::to_string(EffectivePort());
  const auto connection = UserName + "@" + endpoint + "/" + VirtualHost;
  const auto deadline = CallDeadline::current();
  if (auto text = ConnectAttempts::RecentTimeout(endpoint)) throw AmqpException(*text);
  // An attempt that failed while this call waited (behind its caller's lock) answers for this one too.
  if (auto text = ConnectAttempts::FailedSince(connection, deadline.started())) throw AmqpException(*text);
  auto core = std::make_shared<ConnectionCore>(ContinuationTimeout, CloseTimeout);
  const auto start = std::chrono::steady_clock::now();
  ConnectAttempts::Begin();
  try {
    core->open(*this, deadline);
  } catch (const AmqpException& e) {
    // Ran into its limit (give or take the clock's grain): the place does not answer.
    const auto tookAll = std::chrono::steady_clock::now() - start + std::chrono::milliseconds(50) >=
                         std::min<std::chrono::steady_clock::duration>(RequestedConnectionTimeout,
                                                                       deadline.at() - start);
    ConnectAttempts::RecordFailure(endpoint, connection, e.what(), tookAll);
    throw;
  } catch (...) {
    ConnectAttempts::RecordFailure(endpoint, connection, "Cannot connect to " + endpoint, false);
    throw;
  }
  ConnectAttempts::RecordSuccess(endpoint, connection);
  std::shared_ptr<Connection> result(new Connection(core));
  core->startService();
  return result;
}

}  // namespace QvMT4Connector::Amqp
