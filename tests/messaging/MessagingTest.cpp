// The library's messaging end to end on the shared broker, through the facade behind the exports:
// what the service sees of every signal, how replies are drained, and how the two connections come
// back after the broker closed them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Broker.h"
#include "BrokerPeers.h"
#include "Deployment.h"
#include "FacadeFixture.h"
#include "LogCapture.h"
#include "SessionScript.h"
#include "TcpProxy.h"
#include "connector/Globals.h"
#include "connector/RaRU4DAV.h"
#include "connector/implementation/AmqpSender.h"
#include "connector/interface/FAmqpSender.h"

namespace QvMT4Connector {
namespace {
using namespace std::chrono_literals;
using TestSupport::Deployment;

constexpr auto& kEmail = TestSupport::kTestEmail;
constexpr auto& kPassword = TestSupport::kTestPassword;

class Messaging : public TestSupport::FacadeFixture {
 protected:
  // The broker's lines for the queues of this test's system id: name, ready and unacknowledged messages.
  std::vector<std::string> ReceiverQueues() const {
    const auto listed = TestSupport::BrokerScript(
        {"ctl", "list_queues", "-p", Deployment::VirtualHost, "name", "messages_ready", "messages_unacknowledged"});
    std::vector<std::string> queues;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);) {
      if (line.find("_" + sys + "_") != std::string::npos) queues.push_back(line);
    }
    return queues;
  }
};

TEST_F(Messaging, EveryKindReachesTheServiceAsItsExactText) {
  TestSupport::LogCapture log;
  TestSupport::SignalTap tap(routingKey);
  ASSERT_EQ(Init(), "ok");
  const auto expected = TestSupport::SendEveryKind(sys);
  for (const auto& text : expected) {
    const auto m = tap.Next();
    ASSERT_TRUE(m.has_value()) << "missing: " << text;
    EXPECT_EQ(m->Body, text);
    EXPECT_EQ(m->Exchange, Deployment::SignalsExchange);
    EXPECT_EQ(m->RoutingKey, routingKey);
    EXPECT_EQ(m->PropertyFlags, 0) << "properties are not empty";
  }
  EXPECT_FALSE(tap.Next(100ms).has_value());

  // The log shows each text with "***" for the password field: its triple Base64 is no disguise.
  const std::string masked = "dHJhZGVy,***," + sys;
  std::vector<std::string> logged;
  for (const auto& line : log.LinesOf("AmqpSender")) {
    if (line.message.rfind("Login: ", 0) == 0 || line.message.rfind("Sending: ", 0) == 0) logged.push_back(line.message);
  }
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Login: Login," + masked + ",,",
                        "Sending: Params," + masked + ",,,1.0,2.1,1.5,True,False,False,2,False,True,False,False",
                        "Sending: Open," + masked + ",bXkgb3JkZXI=,,1001,EURUSD,0,0.1,1.30512,1.3,0,2013.06.14 10:30:00",
                        "Sending: Replace," + masked + ",,,1003,2,1.2999,1.29,1.32,1.3,1.295,0",
                        "Sending: Close," + masked + ",,,1001,EURUSD,0,0.1,1.3075",
                        "Sending: Cancel," + masked + ",,,1002",
                        "Sending: CancelAllPendingSignals," + masked + ",,",
                    }));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.message.find("WXpKV2FtTnRWakE9"), std::string::npos) << line.logger << ": " << line.message;
  }
}

TEST_F(Messaging, RepliesAreDrainedInOrderAndEachAcknowledged) {
  ASSERT_EQ(Init(), "ok");
  EXPECT_TRUE(Poll().empty());
  TestSupport::ReplyPublisher replies;
  replies.Publish(ReplyKey(), "one");
  replies.Publish(ReplyKey("error"), "two");
  replies.Publish(ReplyKey(), "caf\xc3\xa9");  // bytes above 127 become "?"
  replies.Publish(ReplyKey(), "");
  replies.Publish("tsqv.response.human." + sys, "no middle word: never arrives");
  replies.Publish("tsqv.response.human.ok.other" + sys, "another system");
  replies.Publish(ReplyKey(), "three");
  EXPECT_EQ(Poll(), (std::vector<std::string>{"one", "two", "caf??", "", "three"}));

  // Each one was acknowledged: nothing is left in the queue, delivered or not.
  const auto queues = ReceiverQueues();
  ASSERT_EQ(queues.size(), 1u);
  EXPECT_NE(queues[0].find("\t0\t0"), std::string::npos) << queues[0];
  EXPECT_TRUE(Poll().empty());
}

TEST_F(Messaging, Mt4002ReplyClosesBothConnections) {
  ASSERT_EQ(Init(), "ok");
  ASSERT_TRUE(Own(31) && Own(30));
  TestSupport::ReplyPublisher replies;
  replies.Publish(ReplyKey("stop"), "MT4002 session ended");
  EXPECT_EQ(RaRU4DAV::QvReadResponses(), 1);
  EXPECT_EQ(RaRU4DAV::QvNextResponse(), "MT4002 session ended");
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return !Own(31) && !Own(30); }, 10s));
  // A closed sender publishes nothing and says so.
  const auto r = Cancel(7);
  EXPECT_NE(r, "OK");
  EXPECT_NE(r.find("closed"), std::string::npos) << r;
}

TEST_F(Messaging, SenderForcedClosedByTheBrokerReconnectsAtTheNextSend) {
  SenderForcedClosedReconnectsAtTheNextSend();
}

// The private queue is exclusive and goes with its connection. Polls never consume, so a queue that is
// only auto-delete would stay behind and collect this terminal's replies with nobody to read them.
TEST_F(Messaging, ReceiverClosedByTheBrokerIsReplacedAtTheNextPoll) {
  ASSERT_EQ(Init(), "ok");
  const auto receiver = Own(30);
  ASSERT_TRUE(receiver);
  const auto before = ReceiverQueues();
  ASSERT_EQ(before.size(), 1u);
  TestSupport::ForceCloseConnection(receiver->pid);
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return !Own(30); }, 10s));

  EXPECT_EQ(Poll(), std::vector<std::string>{Globals::RECEIVER_CONNECTED});
  TestSupport::ReplyPublisher replies;
  replies.Publish(ReplyKey(), "after the reconnection");
  EXPECT_EQ(Poll(), std::vector<std::string>{"after the reconnection"});
  std::vector<std::string> after;
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return (after = ReceiverQueues()).size() == 1; }, 5s))
      << "the queue of the closed connection is still there: " << ::testing::PrintToString(after);
  ASSERT_FALSE(after.empty());
  const auto name = [](const std::string& line) { return line.substr(0, line.find('\t')); };
  EXPECT_NE(name(after[0]), name(before[0]));
}

TEST_F(Messaging, UnreachableBrokerAtInit) {
  const auto r = Init(TestSupport::RefusedHost);
  EXPECT_EQ(r.rfind(std::string(Globals::SENDER_ERROR) + " Error: ", 0), 0u) << r;
  EXPECT_NE(r.find(std::string(" | ") + Globals::RECEIVER_ERROR + " Error: "), std::string::npos) << r;
  // The sender tries again at every publication; failing, it answers the reason, never "OK".
  const auto sent = Cancel(1);
  EXPECT_NE(sent.find("Cannot connect to 127.0.0.254:5672"), std::string::npos) << sent;
  const auto polled = Poll();
  ASSERT_EQ(polled.size(), 2u);
  EXPECT_EQ(polled[0].rfind(std::string(Globals::RECEIVER_ERROR) + " Error: ", 0), 0u) << polled[0];
  EXPECT_EQ(polled[1], "Error: Connection to Quorvex is broken. Quorvex responses receiver NOT CONNECTED.");
}

// A host list: a node that refuses is passed over (and the log says so), both connections go to the one
// that answers; with no node answering, the failure names each node tried.
TEST_F(Messaging, HostListPassesOverANodeThatRefusesAndNamesEveryNodeWhenNoneAnswers) {
  TestSupport::LogCapture log;
  const std::string refused = TestSupport::RefusedHost;
  ASSERT_EQ(Init(refused + "," + Deployment::Host), "ok");
  EXPECT_TRUE(Own(31) && Own(30));
  for (const char* logger : {"AmqpSender", "Receiver"}) {
    SCOPED_TRACE(logger);
    EXPECT_TRUE(log.Contains(Globals::LOG_INFO, logger, "Connected to 127.0.0.1:5672"));
  }
  // The sender passed over the refusing node; the receiver, coming after it, started past it.
  EXPECT_TRUE(log.Contains(Globals::LOG_WARN, "AmqpSender",
                           "Passed over a broker node: Cannot connect to 127.0.0.254:5672: "));
  EXPECT_EQ(Cancel(1), "OK");
  RaRU4DAV::QvDeInit();

  const auto r = Init(refused + "," + refused + ":5673");
  const std::string senderPrefix = std::string(Globals::SENDER_ERROR) + " Error: No broker node answered: ";
  EXPECT_EQ(r.rfind(senderPrefix + "Cannot connect to 127.0.0.254:5672: ", 0), 0u) << r;
  EXPECT_NE(r.find("; Cannot connect to 127.0.0.254:5673: "), std::string::npos) << r;
}

// A long e-mail makes names longer than AMQP's 255 bytes: the operations that need them say so,
// and nothing takes that for a lost connection.
TEST_F(Messaging, OverLongNamesFailClearlyAndLeaveTheConnectionAlone) {
  TestSupport::LogCapture log;
  const std::string email = std::string(250, 'e') + "@x";
  const auto init = RaRU4DAV::QvInit(Deployment::Host, email.c_str(), kPassword, sys.c_str(), 1.5, "2.1");
  const std::string queueTooLong = std::string(Globals::RECEIVER_ERROR) + " Error: The queue name is too long: ";
  EXPECT_EQ(init.rfind(std::string(Globals::SENDER_CONNECTED) + " | " + queueTooLong, 0), 0u) << init;
  EXPECT_NE(init.find(" bytes; AMQP allows at most 255."), std::string::npos) << init;
  const auto sender = Own(31);
  ASSERT_TRUE(sender);
  EXPECT_FALSE(Own(30)) << "the receiver opened a connection it cannot use";

  const std::string keyTooLong = "The routing key is too long: " + std::to_string(11 + email.size() + 1 + sys.size()) +
                                 " bytes; AMQP allows at most 255.";
  for (std::int32_t order : {1, 2}) {
    EXPECT_EQ(RaRU4DAV::QvOrderCancel(email.c_str(), kPassword, sys.c_str(), order, ""), keyTooLong);
  }
  const auto still = Own(31);
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pid, sender->pid);
  const auto lines = log.LinesOf("AmqpSender");
  for (const auto& line : lines) EXPECT_EQ(line.message.find("Shutdown"), std::string::npos) << line.message;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.message == "Connecting..."; }), 1);

  const auto polled = Poll();
  ASSERT_EQ(polled.size(), 2u);
  EXPECT_EQ(polled[0].rfind(queueTooLong, 0), 0u) << polled[0];
  EXPECT_EQ(polled[1], "Error: Connection to Quorvex is broken. Quorvex responses receiver NOT CONNECTED.");
}

// A "#" in the system id would bind this terminal's queue to every system's replies.
TEST_F(Messaging, WildcardSystemIdIsRefusedWithoutAConnection) {
  const auto r = RaRU4DAV::QvInit(Deployment::Host, kEmail, kPassword, "#", 1.5, "2.1");
  EXPECT_EQ(r.rfind("Error: The system id \"#\" contains \"#\"", 0), 0u) << r;
  EXPECT_TRUE(TestSupport::OwnBrokerSocketPorts().empty());
}

TEST_F(Messaging, NoLibraryThreadOrSocketIsLeftAfterDeInit) {
  const TestSupport::ThreadsNow before;
  const int sockets = TestSupport::SocketDescriptorCount();
  ASSERT_EQ(Init(), "ok");
  EXPECT_EQ(Cancel(3), "OK");
  EXPECT_GE(RaRU4DAV::QvReadResponses(), 0);
  EXPECT_GT(TestSupport::ThreadCount(), before.threads);
  EXPECT_EQ(RaRU4DAV::QvDeInit(), "OK");
  EXPECT_TRUE(before.NoneLeft());
  EXPECT_EQ(TestSupport::SocketDescriptorCount(), sockets);
  EXPECT_TRUE(TestSupport::OwnBrokerConnections().empty());
}

// The sender and the receiver always go to port 5672, so these stand in for the broker's host on a
// loopback address of their own, one per test so that tests may run side by side.
constexpr char kStallingHost[] = "127.0.0.11";
constexpr char kSilentHost[] = "127.0.0.12";
constexpr char kStallingHostForCallers[] = "127.0.0.13";
constexpr char kStallingHostForDeInit[] = "127.0.0.41";
constexpr char kSlowLinkHost[] = "127.0.0.42";
constexpr char kChannelWithheldHost[] = "127.0.0.43";

// A host whose port 5672 takes TCP connections and never answers a byte: nobody accepts them.
class SilentHost {
 public:
  explicit SilentHost(const char* address) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5672);
    inet_pton(AF_INET, address, &addr.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << address << ":5672";
    }
  }
  ~SilentHost() { close(fd_); }

 private:
  int fd_;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Messaging, ClosingOnAStalledNetworkEndsWithinTwoSecondsAndLeavesNoThread) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672, kStallingHost, 5672);
  TestSupport::ReplyPublisher replies;
  const TestSupport::ThreadsNow before;
  for (const bool byReply : {false, true}) {
    SCOPED_TRACE(byReply ? "after an MT4002 reply" : "QvDeInit");
    proxy.Resume();
    ASSERT_EQ(Init(kStallingHost), "ok");
    if (byReply) {
      replies.Publish(ReplyKey("stop"), "MT4002 session ended");
      ASSERT_EQ(RaRU4DAV::QvReadResponses(), 1);
    }
    proxy.Stall();
    const auto start = std::chrono::steady_clock::now();
    if (byReply) {
      EXPECT_EQ(RaRU4DAV::QvNextResponse(), "MT4002 session ended");
    } else {
      RaRU4DAV::QvDeInit();
    }
    const double took = SecondsSince(start);
    std::printf("closing on a stalled network (%s): %.2f s\n", byReply ? "MT4002" : "QvDeInit", took);
    EXPECT_LT(took, 2.0);
    EXPECT_TRUE(before.NoneLeft());
  }
}

TEST_F(Messaging, StartAgainstAHostThatNeverAnswersTakesOneConnectLimit) {
  SilentHost host(kSilentHost);
  const auto start = std::chrono::steady_clock::now();
  const auto r = Init(kSilentHost);
  const double took = SecondsSince(start);
  std::printf("QvInit against a host that never answers: %.1f s\n", took);
  EXPECT_LT(took, 40.0);  // one connect limit (30 s), not one per connection

  const std::string senderPrefix = std::string(Globals::SENDER_ERROR) + " Error: ";
  const std::string receiverPrefix = std::string(" | ") + Globals::RECEIVER_ERROR + " Error: ";
  const auto split = r.find(receiverPrefix);
  ASSERT_EQ(r.rfind(senderPrefix, 0), 0u) << r;
  ASSERT_NE(split, std::string::npos) << r;
  // The receiver answered at once with the sender's failure.
  EXPECT_EQ(r.substr(split + receiverPrefix.size()), r.substr(senderPrefix.size(), split - senderPrefix.size()));
}

// Calls of several Expert Advisors at once, each on its own thread, each timed.
class CallsAtOnce {
 public:
  CallsAtOnce(int callers, const std::function<std::string(int)>& call) : results(callers), took(callers) {
    for (int i = 0; i < callers; ++i) {
      threads_.emplace_back([this, i, call] {
        const auto start = std::chrono::steady_clock::now();
        results[i] = call(i);
        took[i] = SecondsSince(start);
      });
    }
  }
  void Join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  ~CallsAtOnce() { Join(); }
  double Longest() const { return *std::max_element(took.begin(), took.end()); }

  std::vector<std::string> results;
  std::vector<double> took;

 private:
  std::vector<std::thread> threads_;
};

// Callers publish side by side and wait for their confirms at once: during a stall every one of them
// answers at the round-trip limit (20 s), not one after another.
TEST_F(Messaging, CallersDuringAStallAllAnswerAtTheRoundTripLimit) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672, kStallingHostForCallers, 5672);
  ASSERT_EQ(Init(kStallingHostForCallers), "ok");
  proxy.Stall();
  constexpr int kCallers = 4;
  CallsAtOnce calls(kCallers, [this](int i) { return Cancel(100 + i); });
  calls.Join();
  std::printf("longest of %d calls during a stall: %.1f s\n", kCallers, calls.Longest());
  EXPECT_LT(calls.Longest(), 20.0 + 1.0);
  for (const auto& r : calls.results) EXPECT_NE(r.find("confirm"), std::string::npos) << r;

  // The network heals: the next call reconnects and goes through.
  proxy.Resume();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(Cancel(200), "OK");
}

// A broker that stops reading (as under a memory alarm: it keeps the connections and takes nothing)
// while three Expert Advisors publish, and a fourth calls QvDeInit: the close ends within its 2 s,
// ending the calls that wait for the broker on the way, and nothing of the library is left.
TEST_F(Messaging, DeInitDuringAStallWithThreeCallersEndsWithinItsDeadlineAndLeavesNothing) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672, kStallingHostForDeInit, 5672);
  const TestSupport::ThreadsNow before;
  ASSERT_EQ(Init(kStallingHostForDeInit), "ok");
  proxy.Stall();
  constexpr int kCallers = 3;
  CallsAtOnce calls(kCallers, [this](int i) { return Cancel(300 + i); });
  std::this_thread::sleep_for(1s);  // the first call waits for its confirm, the others for their turn
  const auto start = std::chrono::steady_clock::now();
  const auto closed = RaRU4DAV::QvDeInit();
  const double deInit = SecondsSince(start);
  calls.Join();
  std::printf("QvDeInit during a stall with %d callers: %.2f s (%s); the callers: %.1f, %.1f, %.1f s\n", kCallers,
              deInit, closed.c_str(), calls.took[0], calls.took[1], calls.took[2]);
  EXPECT_LT(deInit, 2.0 + 1.0);
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_NE(calls.results[i], "OK");
    EXPECT_LT(calls.took[i], 50.0 + 1.0);
  }
  EXPECT_TRUE(before.NoneLeft());
  EXPECT_TRUE(TestSupport::OwnBrokerSocketPorts(kStallingHostForDeInit, 5672).empty());
}

// Every closing handshake answered just inside the old per-handshake limit (700 ms): the five of them
// share QvDeInit's 2 s, and the close leaves nothing behind, at the broker neither.
TEST_F(Messaging, DeInitOnASlowLinkEndsWithinItsDeadline) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672, kSlowLinkHost, 5672);
  const TestSupport::ThreadsNow before;
  ASSERT_EQ(Init(kSlowLinkHost), "ok");
  proxy.Delay(650ms);
  const auto start = std::chrono::steady_clock::now();
  const auto closed = RaRU4DAV::QvDeInit();
  const double took = SecondsSince(start);
  std::printf("QvDeInit with 650 ms round trips: %.2f s (%s)\n", took, closed.c_str());
  EXPECT_LT(took, 2.0 + 1.0);
  EXPECT_TRUE(before.NoneLeft());
  EXPECT_TRUE(TestSupport::OwnBrokerSocketPorts(kSlowLinkHost, 5672).empty());
}

// The sender's connection opens but the broker's answer to its channel.open never comes (the sender
// alone goes through a proxy that withholds it; the receiver goes to the broker itself). The sender's
// close then fails, and QvDeInit must still close the receiver within its 2 s: no connection, socket or
// thread of the library is left.
TEST_F(Messaging, DeInitClosesTheReceiverWhenTheSendersChannelNeverOpened) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672, kChannelWithheldHost, 5672);
  proxy.WithholdChannelReplies();
  // The real sender, made for the proxy's address instead of the broker's.
  Interface::FAmqpSender::SetFactoryForTesting(
      [](const char*, std::int32_t port, const char* email, const char* password, const char* systemId)
          -> std::unique_ptr<Interface::IAmqpSender> {
        return std::make_unique<Implementation::AmqpSender>(kChannelWithheldHost, port, email, password, systemId);
      });
  struct RealSenderAgain {
    ~RealSenderAgain() { Interface::FAmqpSender::SetFactoryForTesting(nullptr); }
  } restore;
  const TestSupport::ThreadsNow before;
  const int sockets = TestSupport::SocketDescriptorCount();

  const auto started = Init();
  // The sender's wait for its channel ended at the round-trip limit (which also ends its connection).
  EXPECT_EQ(started.rfind(std::string(Globals::SENDER_ERROR) + " Error: ", 0), 0u) << started;
  EXPECT_NE(started.find("channel.open-ok"), std::string::npos) << started;
  EXPECT_NE(started.find(Globals::RECEIVER_CONNECTED), std::string::npos) << started;
  ASSERT_TRUE(Own(30)) << "the receiver's connection did not open";

  const auto start = std::chrono::steady_clock::now();
  const auto closed = RaRU4DAV::QvDeInit();
  const double took = SecondsSince(start);
  std::printf("QvDeInit after the sender's channel never opened: %.2f s (%s)\n", took, closed.c_str());
  EXPECT_LT(took, 2.0 + 1.0);
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return !Own(30); }, 5s)) << "the receiver's connection outlived QvDeInit";
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return TestSupport::OwnBrokerConnections().empty(); }, 5s));
  EXPECT_TRUE(before.NoneLeft());
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return TestSupport::SocketDescriptorCount() == sockets; }, 1s))
      << TestSupport::SocketDescriptorCount() << " sockets, " << sockets << " before QvInit";
}

}  // namespace
}  // namespace QvMT4Connector
