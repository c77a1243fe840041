#pragma once
// A broker given as a list of nodes, as clients of a RabbitMQ cluster take it: "host[:port]" entries
// joined by commas. Each connection attempt tries the entries in turn, starting after the one that
// failed last in this process (a node that refused, did not answer, or lost a connection of ours), and
// keeps the first that answers. A list of one entry is one plain attempt, with that attempt's own text.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "amqp/Amqp.h"
#include "amqp/Deadline.h"

namespace QvMT4Connector::Amqp {

struct AmqpTcpEndpoint {
  std::string HostName;
  int Port = ConnectionFactory::DefaultPort;  // none given: the factory's port

  // "host:port" with the factory's port filled in; an IPv6 address in brackets.
  std::string ToString(const ConnectionFactory& f) const;
};

// Splits "host[:port],host[:port]..." (spaces around the entries of a list ignored; an IPv6 address
// takes brackets when a port follows: "[::1]:5672"). A text without a comma is one entry, its host as
// given; an empty text is one entry with an empty host, which fails at connection as a bad host does.
// Throws AmqpException naming the list and the entry for an empty entry in a list, an entry without a
// host, or a port that is not a number from 1 to 65535.
std::vector<AmqpTcpEndpoint> ParseEndpoints(std::string_view list);

struct OpenedConnection {
  std::shared_ptr<Connection> connection;
  std::string node;                    // the entry it is on, "host:port"
  std::vector<std::string> passedOver;  // why each entry tried before it failed
};

// Opens a connection with the factory's settings to the first entry that answers by `deadline`, each
// entry in an equal share of the time left (Deadline::share: a node that fails fast leaves its time to
// the ones after it). Throws AmqpException when none does: the one entry's own
// text, or for several "No broker node answered: " and each entry's text, in the order tried.
OpenedConnection CreateConnection(const ConnectionFactory& f, const std::vector<AmqpTcpEndpoint>& endpoints,
                                  const Deadline& deadline);
// The same within the factory's connection limit, or the current call's deadline if that comes first.
OpenedConnection CreateConnection(const ConnectionFactory& f, const std::vector<AmqpTcpEndpoint>& endpoints);

}  // namespace QvMT4Connector::Amqp
