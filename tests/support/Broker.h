#pragma once
// The test broker: rabbitmqctl through scripts/broker.sh, and the broker's view of this process's
// connections.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace QvMT4Connector::TestSupport {

// Loopback addresses of the tests: 127.0.0.1 the shared broker, 127.0.0.2 and 127.0.0.3 brokers that
// single test programs stop and restart, 127.0.0.5 to 127.0.0.8 the TLS failure peers (port 5671),
// 127.0.0.11 to 127.0.0.13 and 127.0.0.41 to 127.0.0.43 the stalling, silent and
// withholding hosts of the messaging tests, 127.0.0.21 to 127.0.0.23
// the nodes of the cluster (scripts/broker.sh cluster), 127.0.0.24 the silent node of the host-list tests,
// 127.0.9.1 to 127.0.9.254 the proxies of the Expert Advisor scenarios (tools/mql_terminal, port 5672;
// each run takes the first free one);
// nothing ever listens on RefusedHost.
constexpr char RefusedHost[] = "127.0.0.254";

struct BrokerConnection {
  std::string pid;  // the broker's connection id, as close_connection takes it
  int peerPort = 0; // the client's port
  int heartbeat = 0;
  std::string user;
};

// Runs scripts/broker.sh with the arguments (each one shell-quoted) for the broker on that address;
// returns its standard output. Throws std::runtime_error when the command fails.
std::string BrokerScript(const std::vector<std::string>& args, const std::string& address = "127.0.0.1");
std::vector<BrokerConnection> BrokerConnections(const std::string& address = "127.0.0.1");
// The broker's record of the client connection from that local port; throws when there is none.
BrokerConnection BrokerConnectionFromPort(int localPort, const std::string& address = "127.0.0.1");
// Local ports of this process's TCP connections to that address and port.
std::vector<int> OwnBrokerSocketPorts(const std::string& address = "127.0.0.1", int port = 5672);
// The broker's records of this process's connections to that port.
std::vector<BrokerConnection> OwnBrokerConnections(const std::string& address = "127.0.0.1", int port = 5672);
// rabbitmqctl close_connection: the broker closes it with reply code 320.
void ForceCloseConnection(const std::string& pid, const std::string& address = "127.0.0.1");

// Number of threads of this process.
int ThreadCount();
// The threads of this process now, to tell later that none made since is left.
struct ThreadsNow {
  int threads = ThreadCount();
  int library = Platform::LibraryThread::Running();
  // None of the library's threads made since still runs (exactly, at once), and the process is back to
  // as many threads as then: a thread that was joined may stay listed for a moment while the system
  // ends it, so that count is waited for (up to 10 s).
  ::testing::AssertionResult NoneLeft() const;
};
// Number of open descriptors (files, sockets) of this process.
int DescriptorCount();
// Number of open socket descriptors of this process.
int SocketDescriptorCount();

}  // namespace QvMT4Connector::TestSupport
