#include "amqp/ConnectAttempts.h"

#include <map>
#include <mutex>

namespace QvMT4Connector::Amqp::ConnectAttempts {

namespace {
using Clock = std::chrono::steady_clock;

struct Timeout {
  Clock::time_point at;
  std::string text;
};

struct Table {
  std::mutex lock;  // a leaf
  std::map<std::string, Timeout> timeouts;
};

// Never destroyed: connections may still be made while the process or the library goes away.
Table& table() {
  static Table* t = new Table;
  return *t;
}
}  // namespace

std::optional<std::string> RecentTimeout(const std::string& endpoint) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const auto it = t.timeouts.find(endpoint);
  if (it == t.timeouts.end()) return std::nullopt;
  if (Clock::now() - it->second.at >= kPause) {
    t.timeouts.erase(it);
    return std::nullopt;
  }
  return it->second.text;
}

void RecordTimeout(const std::string& endpoint, const std::string& text) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.timeouts[endpoint] = Timeout{Clock::now(), text};
}

void RecordSuccess(const std::string& endpoint) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.timeouts.erase(endpoint);
}

}  // namespace QvMT4Connector::Amqp::ConnectAttempts
