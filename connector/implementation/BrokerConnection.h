#pragma once
// The connection set-up that the sender and the receiver share.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "amqp/Amqp.h"
#include "connector/interface/ILogger.h"

namespace QvMT4Connector::Implementation {

// A connection factory for the host (one broker, or a comma-separated list of a cluster's nodes, each
// "host[:port]") with the decoded broker credentials and virtual host, all
// turned from the ANSI code page into UTF-8 for the wire, and the requested heartbeat in seconds.
// TLS as the build chose it (Utils::BrokerTls). The port is left at the AMQP default (5672, or 5671 with
// TLS); the receiver sets its own.
Amqp::ConnectionFactory BrokerConnectionFactory(std::string_view host, std::string_view user,
                                                std::string_view password, std::string_view virtualHost,
                                                std::uint16_t heartbeat);

// Opens a connection to the first node of the factory's host list that answers (amqp/Endpoints.h: in turn
// from the one after the node that failed last). Logs the node it is on at Info ("Connected to {0}") and
// each node passed over on the way at Warn; throws Amqp::AmqpException naming every node tried and why
// each failed, or the one host's own failure text.
std::shared_ptr<Amqp::Connection> OpenBrokerConnection(const Amqp::ConnectionFactory& factory,
                                                       Interface::ILogger& log);
// Takes `lock` by the current call's deadline (Amqp::CallDeadline). Throws std::runtime_error when it
// cannot be had by then: with the failure of a connection attempt that ended meanwhile (the one that held
// the lock, as a rule), or else saying how long it waited.
std::unique_lock<Amqp::TimedMutex> LockForCall(Amqp::TimedMutex& lock);

// What another thread needs to abort the connection of a sender or a receiver while its owner may be
// using it or making it. The owner keeps its own reference for its work; this one is only for Abort.
class ConnectionAbort {
 public:
  // A connection attempt begins: an abort before it does not concern it.
  void attempt();
  // The attempt made `opened`: kept for Abort. When Abort came during the attempt, `opened` is aborted
  // and std::runtime_error is thrown instead.
  void hold(const std::shared_ptr<Amqp::Connection>& opened);
  void release();
  // Aborts the held connection (no lock is held while it does) and fails an attempt in progress.
  void abort();

 private:
  std::mutex lock_;  // a leaf
  std::shared_ptr<Amqp::Connection> connection_;
  bool aborted_ = false;
};

}  // namespace QvMT4Connector::Implementation
