// The library on a real three-node RabbitMQ cluster (scripts/broker.sh cluster, 127.0.0.21 to 127.0.0.23),
// given as a host list: a node lost under the sender and the receiver, and a soak in which a node is
// killed or restarted every 100 events.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Broker.h"
#include "BrokerPeers.h"
#include "Deployment.h"
#include "FacadeFixture.h"
#include "LogCapture.h"
#include "connector/Globals.h"
#include "connector/RaRU4DAV.h"

namespace QvMT4Connector {
namespace {
using namespace std::chrono_literals;
using TestSupport::Deployment;
using TestSupport::LogCapture;

const std::vector<std::string> kNodes = {"127.0.0.21", "127.0.0.22", "127.0.0.23"};
const std::string kList = "127.0.0.21,127.0.0.22,127.0.0.23";

void ClusterScript(const std::string& command, const std::string& node) {
  TestSupport::BrokerScript({"cluster", command, node});
}

// A node of the cluster that a test took down is started again however the test ends.
class NodeBack {
 public:
  void Down(const std::string& node) { down_ = node; }
  void Up() {
    if (!down_.empty()) ClusterScript("start-node", down_);
    down_.clear();
  }
  const std::string& Current() const { return down_; }
  ~NodeBack() {
    try {
      Up();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }

 private:
  std::string down_;
};

// The node of the last "Connected to host:port" line of that logger.
std::optional<std::string> LastNode(const LogCapture& log, const std::string& logger) {
  std::optional<std::string> node;
  for (const auto& line : log.LinesOf(logger)) {
    if (line.message.rfind("Connected to ", 0) != 0) continue;
    const auto where = line.message.substr(13);
    node = where.substr(0, where.rfind(':'));
  }
  return node;
}

// Whether the node holds a connection of this process with that heartbeat (31 signals, 30 replies): the
// broker's connection id names the node that holds it (<qvmt4_127_0_0_21@localhost.N.N.N>).
bool OwnConnectionOn(const std::string& node, int heartbeat) {
  std::string tag = node;
  std::replace(tag.begin(), tag.end(), '.', '_');
  for (const auto& c : TestSupport::OwnBrokerConnections(node)) {
    if (c.heartbeat == heartbeat && c.pid.find(tag) != std::string::npos) return true;
  }
  return false;
}

std::string OtherThan(const std::string& node) { return node == kNodes[0] ? kNodes[1] : kNodes[0]; }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Cluster : public TestSupport::FacadeFixture {
 protected:
  Cluster() : FacadeFixture(kList) {}
};

TEST_F(Cluster, TheNodeUnderTheSenderKilledBetweenTwoCalls) {
  LogCapture log;
  NodeBack back;
  ASSERT_EQ(Init(), "ok");
  const auto lost = LastNode(log, "AmqpSender");
  ASSERT_TRUE(lost) << "the sender's log names no node";
  EXPECT_TRUE(OwnConnectionOn(*lost, 31)) << "the broker at " << *lost << " lists no sender connection";
  const auto receiverBefore = LastNode(log, "Receiver");
  ASSERT_TRUE(receiverBefore);
  EXPECT_TRUE(OwnConnectionOn(*receiverBefore, 30));

  // The service's side on a node that stays.
  const auto service = OtherThan(*lost);
  TestSupport::SignalTap tap(routingKey, service);
  TestSupport::ReplyPublisher replies(service);
  EXPECT_EQ(Cancel(1), "OK");
  ASSERT_TRUE(tap.Next().has_value());

  ClusterScript("kill", *lost);
  back.Down(*lost);
  ASSERT_TRUE(TestSupport::WaitUntil(
      [&] { return log.Contains(Globals::LOG_ERROR, "AmqpSender", "Shutdown due an error. Sender to exchange: "); },
      10s));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Cancel(2), "OK");
  std::printf("failover: the call after the sender's node was killed took %.3f s\n", SecondsSince(start));
  const auto now = LastNode(log, "AmqpSender");
  ASSERT_TRUE(now);
  EXPECT_NE(*now, *lost);
  EXPECT_TRUE(OwnConnectionOn(*now, 31));
  const auto m = tap.Next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Body.rfind("Cancel,", 0), 0u) << m->Body;
  EXPECT_EQ(m->Body.substr(m->Body.rfind(',')), ",2") << m->Body;

  // The receiver on the lost node declares a new queue on the node it reaches at its next poll, and the
  // replies come again from then on.
  const auto first = Poll();
  if (*receiverBefore == *lost) {
    EXPECT_EQ(first, std::vector<std::string>{Globals::RECEIVER_CONNECTED});
    const auto receiverNow = LastNode(log, "Receiver");
    ASSERT_TRUE(receiverNow);
    EXPECT_NE(*receiverNow, *lost);
    EXPECT_TRUE(OwnConnectionOn(*receiverNow, 30));
  } else {
    EXPECT_TRUE(first.empty()) << first[0];
  }
  replies.Publish(ReplyKey(), "after the node was lost");
  EXPECT_EQ(Poll(), std::vector<std::string>{"after the node was lost"});

  // A new start while the node is still down goes to the others at once.
  RaRU4DAV::QvDeInit();
  const auto again = std::chrono::steady_clock::now();
  EXPECT_EQ(Init(), "ok");
  std::printf("QvInit with a node of the list down: %.3f s\n", SecondsSince(again));
  EXPECT_NE(LastNode(log, "AmqpSender"), lost);
}

// --- the soak ------------------------------------------------------------------------------------

int FromEnvironment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// The order id at the end of a Cancel text.
int OrderOf(const std::string& text) { return std::atoi(text.substr(text.rfind(',') + 1).c_str()); }

TEST_F(Cluster, SoakWithANodeKilledOrRestartedEvery100EventsLosesNoConfirmedSignal) {
  const int events = FromEnvironment("QV_CLUSTER_SOAK_EVENTS", 1000);
  constexpr int kEvery = 100;
  constexpr int kRepliesPerRound = 3;
  LogCapture log;
  NodeBack back;
  // The consumer of the signals and the publisher of replies on the first node, which stays up; the
  // library on the other two, where the faults happen. The consumer's queue lives on the first node, so
  // every signal the broker confirmed reaches it whatever becomes of the node it was published on.
  const std::string service = kNodes[0];
  const std::string list = kNodes[1] + "," + kNodes[2];
  auto connection = TestSupport::ServiceConnection(service);
  auto channel = connection->CreateModel();
  const auto queue = channel->QueueDeclare("", false, true, true).QueueName;
  channel->QueueBind(queue, Deployment::SignalsExchange, routingKey);
  std::vector<std::string> received;
  const auto drain = [&] {
    while (auto m = channel->BasicGet(queue, true)) received.push_back(m->Body);
  };
  TestSupport::ReplyPublisher replies(service);

  ASSERT_EQ(Init(list), "ok");
  std::vector<std::string> results(static_cast<std::size_t>(events));
  std::map<std::string, int> faults;
  int roundsEndingInError = 0, repliesPublished = 0, repliesReceived = 0, replyDuplicates = 0;
  std::map<std::string, int> replyCounts;
  double longest = 0;
  std::vector<std::string> otherEntries;
  const auto poll = [&] {
    for (const auto& entry : Poll()) {
      if (entry.rfind("reply-", 0) == 0) {
        ++repliesReceived;
        if (++replyCounts[entry] > 1) ++replyDuplicates;
      } else if (entry != Globals::RECEIVER_CONNECTED) {
        otherEntries.push_back(entry);
      }
    }
  };

  // The end of a round: its last event must have succeeded (the library recovered from the fault that
  // began the round); the receiver settles (a poll without an error), then replies published to it
  // arrive, each once.
  const auto endRound = [&](int last) {
    if (results[static_cast<std::size_t>(last)] != Globals::OK) ++roundsEndingInError;
    std::vector<std::string> errors;
    const bool settled = TestSupport::WaitUntil(
        [&] {
          otherEntries.clear();
          poll();
          errors = otherEntries;
          return errors.empty();
        },
        60s);
    if (!settled) {
      ADD_FAILURE() << "the receiver did not recover: " << errors[0];
      return false;
    }
    const int before = repliesReceived;
    for (int i = 0; i < kRepliesPerRound; ++i) {
      replies.Publish(ReplyKey(), "reply-" + std::to_string(repliesPublished++));
    }
    otherEntries.clear();
    TestSupport::WaitUntil(
        [&] {
          poll();
          return repliesReceived - before >= kRepliesPerRound;
        },
        10s);
    EXPECT_TRUE(otherEntries.empty()) << otherEntries[0];
    return true;
  };

  for (int id = 0; id < events; ++id) {
    if (id > 0 && id % kEvery == 0) {
      if (!endRound(id - 1)) break;
      // Kill the node under the sender, start it again, restart the node under the sender in order;
      // the next event follows at once.
      const auto under = LastNode(log, "AmqpSender");
      ASSERT_TRUE(under);
      switch ((id / kEvery - 1) % 3) {
        case 0:
          ClusterScript("kill", *under);
          back.Down(*under);
          ++faults["kill"];
          break;
        case 1:
          back.Up();
          ++faults["start"];
          break;
        case 2:
          ClusterScript("restart", *under);
          ++faults["restart"];
          break;
      }
    }
    const auto start = std::chrono::steady_clock::now();
    results[static_cast<std::size_t>(id)] = Cancel(id);
    longest = std::max(longest, SecondsSince(start));
  }
  endRound(events - 1);
  RaRU4DAV::QvDeInit();

  // Everything confirmed has reached the consumer; wait until nothing more comes.
  std::size_t seen = 0;
  do {
    seen = received.size();
    std::this_thread::sleep_for(300ms);
    drain();
  } while (received.size() != seen);

  std::map<int, int> arrivals;
  int strangers = 0;
  for (const auto& text : received) {
    if (text.rfind("Login,", 0) == 0) continue;
    const int id = OrderOf(text);
    if (text.rfind("Cancel,", 0) != 0 || id < 0 || id >= events) {
      ++strangers;
      continue;
    }
    ++arrivals[id];
  }
  int ok = 0, okMissing = 0, errors = 0, errorArrived = 0, duplicates = 0;
  std::vector<std::string> errorTexts;
  for (int id = 0; id < events; ++id) {
    const bool arrived = arrivals.count(id) > 0;
    if (arrivals[id] > 1) ++duplicates;
    if (results[static_cast<std::size_t>(id)] == Globals::OK) {
      ++ok;
      if (!arrived) ++okMissing;
    } else {
      ++errors;
      if (arrived) ++errorArrived;
      if (std::find(errorTexts.begin(), errorTexts.end(), results[static_cast<std::size_t>(id)]) == errorTexts.end()) {
        errorTexts.push_back(results[static_cast<std::size_t>(id)]);
      }
    }
  }
  std::printf(
      "cluster soak: events %d, faults: kill %d, start %d, restart %d; OK %d, errors %d (arrived anyway %d); "
      "OK and missing %d, duplicates %d, strangers %d; rounds ending in an error %d; replies published %d, "
      "received %d, duplicated %d; longest call %.3f s\n",
      events, faults["kill"], faults["start"], faults["restart"], ok, errors, errorArrived, okMissing, duplicates,
      strangers, roundsEndingInError, repliesPublished, repliesReceived, replyDuplicates, longest);
  for (const auto& e : errorTexts) std::printf("  error text: %s\n", e.c_str());

  EXPECT_EQ(okMissing, 0);
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(strangers, 0);
  EXPECT_EQ(roundsEndingInError, 0);
  EXPECT_GT(ok, events - 2 * (events / kEvery));  // a fault costs at most the call that meets it
  EXPECT_EQ(repliesReceived, repliesPublished);
  EXPECT_EQ(replyDuplicates, 0);
}

}  // namespace
}  // namespace QvMT4Connector
