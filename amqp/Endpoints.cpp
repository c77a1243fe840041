// Host lists: parsing, the order of the entries, and one connection attempt over them.
#include "amqp/Endpoints.h"

#include <map>
#include <mutex>
#include <utility>

namespace QvMT4Connector::Amqp {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

[[noreturn]] void Refuse(std::string_view list, std::string_view entry, const char* why) {
  throw AmqpException("The broker host list \"" + std::string(list) + "\" has " + why + ": \"" + std::string(entry) +
                      "\".");
}

AmqpTcpEndpoint ParseEntry(std::string_view list, std::string_view entry) {
  AmqpTcpEndpoint e;
  std::string_view host = entry;
  std::string_view port;
  bool hasPort = false;
  if (!entry.empty() && entry.front() == '[') {
    const auto close = entry.find(']');
    if (close == std::string_view::npos) Refuse(list, entry, "an IPv6 address without its closing bracket");
    host = entry.substr(1, close - 1);
    const auto rest = entry.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') Refuse(list, entry, "text after an IPv6 address");
      port = rest.substr(1);
      hasPort = true;
    }
  } else if (const auto colon = entry.find(':');
             colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    // One colon: host and port. More: an IPv6 address without a port.
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty()) Refuse(list, entry, "an entry without a host");
  if (hasPort) {
    int value = 0;
    bool valid = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9') valid = false;
      if (valid) value = value * 10 + (c - '0');
    }
    if (!valid || value < 1 || value > 65535) Refuse(list, entry, "a port that is not a number from 1 to 65535");
    e.Port = value;
  }
  e.HostName = std::string(host);
  return e;
}

// Where the next attempt over a list starts: after the entry that failed last. Process-wide, keyed by
// the list's nodes, so that the sender and the receiver on one list learn from each other's failures.
class Rotation {
 public:
  static std::size_t StartAt(const std::string& list, std::size_t entries) {
    Rotation& r = instance();
    std::lock_guard<std::mutex> g(r.lock_);
    const auto it = r.lastFailed_.find(list);
    return it == r.lastFailed_.end() ? 0 : (it->second + 1) % entries;
  }
  static void Failed(const std::string& list, std::size_t entry) {
    Rotation& r = instance();
    std::lock_guard<std::mutex> g(r.lock_);
    r.lastFailed_[list] = entry;
  }

 private:
  // Never destroyed: a connection's shutdown may report while the process or the library goes away.
  static Rotation& instance() {
    static Rotation* r = new Rotation;
    return *r;
  }
  std::mutex lock_;  // a leaf
  std::map<std::string, std::size_t> lastFailed_;
};

// An entry's failure as the combined text shows it: the texts of this layer name the node already.
std::string Naming(const std::string& node, const std::string& why) {
  if (why.find(node) != std::string::npos) return why;
  return node + ": " + why;
}
}  // namespace

std::string AmqpTcpEndpoint::ToString(const ConnectionFactory& f) const {
  ConnectionFactory withPort = f;
  if (Port != ConnectionFactory::DefaultPort) withPort.Port = Port;
  const bool ipv6 = HostName.find(':') != std::string::npos;
  return (ipv6 ? "[" + HostName + "]" : HostName) + ":" + std::to_string(withPort.EffectivePort());
}

std::vector<AmqpTcpEndpoint> ParseEndpoints(std::string_view list) {
  // One host goes as it was given, as it always has (a port after it is the one addition).
  if (list.find(',') == std::string_view::npos) {
    if (list.empty()) return {AmqpTcpEndpoint{}};
    return {ParseEntry(list, list)};
  }
  std::vector<AmqpTcpEndpoint> endpoints;
  std::size_t from = 0;
  for (;;) {
    const auto comma = list.find(',', from);
    const auto entry = Trim(list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (entry.empty()) Refuse(list, entry, "an empty entry");
    endpoints.push_back(ParseEntry(list, entry));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return endpoints;
}

OpenedConnection CreateConnection(const ConnectionFactory& f, const std::vector<AmqpTcpEndpoint>& endpoints,
                                  const Deadline& deadline) {
  const std::size_t n = endpoints.size();
  if (n == 0) throw AmqpException("No broker host was given.");
  std::vector<std::string> nodes;
  std::string list;
  for (const auto& e : endpoints) {
    nodes.push_back(e.ToString(f));
    list += (list.empty() ? "" : ",") + nodes.back();
  }
  const std::size_t start = Rotation::StartAt(list, n);
  OpenedConnection opened;
  for (std::size_t tried = 0; tried < n; ++tried) {
    const std::size_t i = (start + tried) % n;
    if (tried > 0 && deadline.expired()) {
      opened.passedOver.push_back(nodes[i] + ": not tried, no time was left");
      continue;
    }
    ConnectionFactory one = f;
    one.HostName = endpoints[i].HostName;
    if (endpoints[i].Port != ConnectionFactory::DefaultPort) one.Port = endpoints[i].Port;
    try {
      // Every step of this entry's attempt takes what is left of its share.
      const CallDeadline share(deadline.share(static_cast<int>(n - tried)));
      opened.connection = one.CreateConnection();
    } catch (const AmqpException& e) {
      if (n == 1) throw;
      Rotation::Failed(list, i);
      opened.passedOver.push_back(Naming(nodes[i], e.what()));
      continue;
    }
    if (n > 1) {
      // A connection that the broker or the network ends counts as a failure of its node: the next
      // attempt starts after it. Our own closes do not.
      opened.connection->AddShutdownHandler([list, i](Connection&, const ShutdownEventArgs& reason) {
        if (reason.Initiator != ShutdownInitiator::Application) Rotation::Failed(list, i);
      });
    }
    opened.node = nodes[i];
    return opened;
  }
  std::string text = "No broker node answered: ";
  for (std::size_t k = 0; k < opened.passedOver.size(); ++k) text += (k ? "; " : "") + opened.passedOver[k];
  throw AmqpException(text);
}

OpenedConnection CreateConnection(const ConnectionFactory& f, const std::vector<AmqpTcpEndpoint>& endpoints) {
  return CreateConnection(f, endpoints, CallDeadline::current().within(f.RequestedConnectionTimeout));
}

}  // namespace QvMT4Connector::Amqp
