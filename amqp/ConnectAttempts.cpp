#include "amqp/ConnectAttempts.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace QvMT4Connector::Amqp::ConnectAttempts {

namespace {
struct Failure {
  Clock::time_point at;
  std::string text;
};

struct Table {
  std::mutex lock;  // a leaf
  std::condition_variable ended;
  int inFlight = 0;
  std::map<std::string, Failure> timeouts;  // by host:port
  std::map<std::string, Failure> failures;  // by connection
  std::optional<Failure> latest;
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

std::optional<std::string> FailedSince(const std::string& connection, Clock::time_point since) {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  const auto it = t.failures.find(connection);
  if (it == t.failures.end() || it->second.at < since) return std::nullopt;
  return it->second.text;
}

std::optional<std::string> AwaitFailureSince(Clock::time_point since, std::chrono::milliseconds grace) {
  Table& t = table();
  std::unique_lock<std::mutex> g(t.lock);
  t.ended.wait_for(g, grace, [&] { return t.inFlight == 0; });
  if (!t.latest || t.latest->at < since) return std::nullopt;
  return t.latest->text;
}

void Begin() {
  Table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  ++t.inFlight;
}

void RecordFailure(const std::string& endpoint, const std::string& connection, const std::string& text,
                   bool timedOut) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    const Failure f{Clock::now(), text};
    if (timedOut) t.timeouts[endpoint] = f;
    t.failures[connection] = f;
    t.latest = f;
    --t.inFlight;
  }
  t.ended.notify_all();
}

void RecordSuccess(const std::string& endpoint, const std::string& connection) {
  Table& t = table();
  {
    std::lock_guard<std::mutex> g(t.lock);
    t.timeouts.erase(endpoint);
    t.failures.erase(connection);
    --t.inFlight;
  }
  t.ended.notify_all();
}

}  // namespace QvMT4Connector::Amqp::ConnectAttempts
