// What a host list costs when its first node answers: time per confirmed order event through the facade
// behind the exports (QvOrderCancel: text, log line, publication, broker's confirm) with QvInit given
//   - the one local broker (scripts/broker.sh start, 127.0.0.1),
//   - one node of the local cluster alone (scripts/broker.sh cluster start, 127.0.0.21),
//   - the list of the cluster's three nodes, the first of them that node.
//   bench_cluster [events per round]     (default 500)
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "connector/RaRU4DAV.h"
#include "platform/Platform.h"

namespace {
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
constexpr char kEmail[] = "bench";
constexpr char kPassword[] = "bench-password";

struct Target {
  const char* name;
  const char* host;
  std::vector<double> perEvent;
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round: a session on that host, a warm-up, then `events` confirmed events timed.
double Round(const char* host, const std::string& sys, int events) {
  using QvMT4Connector::RaRU4DAV;
  if (RaRU4DAV::QvInit(host, kEmail, kPassword, sys.c_str(), 1, "bench") != "ok") {
    throw std::runtime_error(std::string("QvInit failed on ") + host +
                             ": are the broker and the cluster running (scripts/broker.sh start, cluster start)?");
  }
  for (int i = 0; i < 50; ++i) RaRU4DAV::QvOrderCancel(kEmail, kPassword, sys.c_str(), 1001, "");
  const auto start = Clock::now();
  for (int i = 0; i < events; ++i) {
    if (RaRU4DAV::QvOrderCancel(kEmail, kPassword, sys.c_str(), 1001, "") != "OK") throw std::runtime_error("Send");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  RaRU4DAV::QvDeInit();
  return seconds / events;
}
}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  try {
    std::string folder = (fs::temp_directory_path() / "qvcluster-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) throw std::runtime_error("mkdtemp");
    QvMT4Connector::Platform::Testing::SetExecutableDirectory(folder);
    QvMT4Connector::Platform::Testing::SetCurrentDirectory(folder);
    const std::string sys = "bench" + QvMT4Connector::Platform::NewUuid().substr(0, 8);

    std::vector<Target> targets = {
        {"one broker (127.0.0.1)", "127.0.0.1", {}},
        {"one cluster node (127.0.0.21)", "127.0.0.21", {}},
        {"the list of three nodes (127.0.0.21 first)", "127.0.0.21,127.0.0.22,127.0.0.23", {}}};
    // Rounds alternate between the targets, each round beginning with another one, and the medians are
    // compared, so that other load on the machine and the order weigh on all alike.
    constexpr int kRounds = 7;
    for (int round = 0; round < kRounds; ++round) {
      for (std::size_t k = 0; k < targets.size(); ++k) {
        auto& t = targets[(k + static_cast<std::size_t>(round)) % targets.size()];
        t.perEvent.push_back(Round(t.host, sys, events));
      }
    }
    const double single = Median(targets[0].perEvent);
    const double node = Median(targets[1].perEvent);
    for (const auto& t : targets) {
      const double m = Median(t.perEvent);
      std::printf(
          "confirmed order event, %s: %.1f us (against one broker %.2f, against the node alone %.2f; "
          "median of %d rounds of %d)\n",
          t.name, m * 1e6, m / single, m / node, kRounds, events);
    }
    fs::remove_all(folder);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_cluster: %s\n", e.what());
    return 1;
  }
}
