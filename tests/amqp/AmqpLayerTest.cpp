// The AMQP layer against the real broker: round trips, confirms, closes from either side, and the
// service thread that keeps an idle connection alive and notices a dead one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Broker.h"
#include "BrokerPeers.h"
#include "Deployment.h"
#include "TcpProxy.h"
#include "amqp/Amqp.h"
#include "amqp/ConnectAttempts.h"
#include "amqp/Deadline.h"

namespace QvMT4Connector::Amqp {
namespace {
using TestSupport::Deployment;
using namespace std::chrono_literals;

ConnectionFactory Factory(std::uint16_t heartbeat = 10, int port = 5672) {
  ConnectionFactory f;
  f.HostName = Deployment::Host;
  f.Port = port;
  f.UserName = Deployment::User;
  f.Password = Deployment::Password;
  f.VirtualHost = Deployment::VirtualHost;
  f.RequestedHeartbeat = heartbeat;
  return f;
}

// Records the shutdown notifications of one connection.
class ShutdownLog {
 public:
  explicit ShutdownLog(Connection& c) : connection_(c) {
    id_ = c.AddShutdownHandler([this](Connection&, const ShutdownEventArgs& r) {
      std::lock_guard<std::mutex> g(lock_);
      reasons_.push_back(r);
      changed_.notify_all();
    });
  }
  ~ShutdownLog() { connection_.RemoveShutdownHandler(id_); }
  // The first notification, waiting at most `limit` for it.
  std::optional<ShutdownEventArgs> Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(lock_);
    changed_.wait_for(g, limit, [&] { return !reasons_.empty(); });
    if (reasons_.empty()) return std::nullopt;
    return reasons_.front();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> g(lock_);
    return reasons_.size();
  }

 private:
  Connection& connection_;
  int id_ = 0;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ShutdownEventArgs> reasons_;
};

// A fresh server-named queue bound to amq.topic with the given key, on its own channel.
struct BoundQueue {
  std::shared_ptr<Channel> channel;
  std::string name;
  BoundQueue(Connection& c, const std::string& key) : channel(c.CreateModel()) {
    name = channel->QueueDeclare("", false, true, true).QueueName;
    channel->QueueBind(name, "amq.topic", key);
  }
};

TEST(AmqpConnection, RoundTripsWithConfirmsAndExactBodies) {
  auto c = Factory(7).CreateConnection();
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(c->Heartbeat(), 7);
  BoundQueue q(*c, "layer.test.roundtrip");

  auto pub = c->CreateModel();
  pub->ConfirmSelect();
  const std::vector<std::string> bodies{"first", std::string("with\0nul", 8), "", std::string(300000, 'x')};
  for (const auto& b : bodies) pub->BasicPublish("amq.topic", "layer.test.roundtrip", false, pub->CreateBasicProperties(), b);

  for (const auto& b : bodies) {
    auto m = q.channel->BasicGet(q.name, false);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Body, b);
    EXPECT_EQ(m->RoutingKey, "layer.test.roundtrip");
    EXPECT_EQ(m->Exchange, "amq.topic");
    EXPECT_EQ(m->PropertyFlags, 0);
    EXPECT_FALSE(m->Redelivered);
    q.channel->BasicAck(m->DeliveryTag, false);
  }
  EXPECT_FALSE(q.channel->BasicGet(q.name, false).has_value());
  EXPECT_EQ(q.channel->QueueDelete(q.name, false, false), 0u);

  ShutdownLog log(*c);
  c->Close();
  auto r = log.Wait(0ms);  // the close's own notification has run when Close returns
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Initiator, ShutdownInitiator::Application);
  EXPECT_EQ(r->ReplyCode, 200);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_FALSE(pub->IsOpen());
  EXPECT_THROW(c->Close(), AlreadyClosedException);
  EXPECT_THROW(pub->BasicPublish("amq.topic", "k", false, {}, "x"), AlreadyClosedException);
  EXPECT_EQ(log.Count(), 1u);
}

TEST(AmqpConnection, UnackedMessageIsRedeliveredAfterChannelClose) {
  auto c = Factory().CreateConnection();
  auto keeper = c->CreateModel();
  const auto name = keeper->QueueDeclare("", false, true, true).QueueName;
  // Confirmed, so the message is in the queue before another channel asks for it: channels are
  // not ordered against each other.
  keeper->ConfirmSelect();
  keeper->BasicPublish("", name, false, {}, "again");  // default exchange routes by queue name
  {
    auto ch = c->CreateModel();
    auto m = ch->BasicGet(name, false);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->RoutingKey, name);
    ch->Close();
    EXPECT_FALSE(ch->IsOpen());
    EXPECT_THROW(ch->Close(), AlreadyClosedException);
  }
  // The queue takes the message back when it learns that the channel is gone, which may be just
  // after the close-ok.
  std::optional<BasicGetResult> m;
  ASSERT_TRUE(TestSupport::WaitUntil([&] { return (m = keeper->BasicGet(name, true)).has_value(); }, 5s));
  EXPECT_TRUE(m->Redelivered);
  EXPECT_EQ(m->Body, "again");
}

struct RefusedCase {
  const char* name;
  std::string host;
  std::string password;
  std::string vhost;
  const char* expected;
};

TEST(AmqpConnection, RefusedConnectionsRaiseWithTheReason) {
  const RefusedCase cases[] = {
      {"unreachable", TestSupport::RefusedHost, Deployment::Password, Deployment::VirtualHost, "Cannot connect to 127.0.0.254:5672"},
      {"bad password", Deployment::Host, "wrong", Deployment::VirtualHost, "ACCESS_REFUSED"},
      {"unknown vhost", Deployment::Host, Deployment::Password, "no-such-vhost", "NOT_ALLOWED"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto f = Factory();
    f.HostName = k.host;
    f.Password = k.password;
    f.VirtualHost = k.vhost;
    try {
      f.CreateConnection();
      ADD_FAILURE() << "connected";
    } catch (const AmqpException& e) {
      EXPECT_NE(std::string(e.what()).find(k.expected), std::string::npos) << e.what();
    }
  }
}

TEST(AmqpConnection, IdleConnectionStaysOpenOverManyHeartbeats) {
  auto c = Factory(1).CreateConnection();
  ASSERT_EQ(c->Heartbeat(), 1);
  ShutdownLog log(*c);
  // The broker drops a client that misses two intervals; six quiet intervals show the service thread
  // keeps sending heartbeats and that the broker's are received.
  std::this_thread::sleep_for(6s);
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_EQ(TestSupport::BrokerConnectionFromPort(c->LocalPort()).heartbeat, 1);
  auto ch = c->CreateModel();
  EXPECT_FALSE(ch->QueueDeclare("", false, true, true).QueueName.empty());
}

TEST(AmqpConnection, BrokerThatStopsAnsweringIsNoticedThroughHeartbeats) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto c = Factory(1, proxy.Port()).CreateConnection();
  auto ch = c->CreateModel();
  ShutdownLog log(*c);
  proxy.Stall();
  auto r = log.Wait(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Initiator, ShutdownInitiator::Library);
  EXPECT_EQ(r->ReplyCode, ReplyCodes::InternalError);
  EXPECT_NE(r->ReplyText.find("heartbeat"), std::string::npos) << r->ToString();
  EXPECT_FALSE(c->IsOpen());
  EXPECT_FALSE(ch->IsOpen());
  EXPECT_THROW(ch->QueueDeclare("", false, true, true), AlreadyClosedException);
}

TEST(AmqpConnection, RoundTripAndConnectLimitsEndAStalledPeer) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());
  f.ContinuationTimeout = 300ms;
  auto c = f.CreateConnection();
  auto ch = c->CreateModel();
  ShutdownLog log(*c);
  proxy.Stall();
  try {
    ch->QueueDeclare("", false, true, true);
    ADD_FAILURE() << "no time limit";
  } catch (const OperationInterruptedException& e) {
    EXPECT_EQ(e.ShutdownReason().ReplyCode, ReplyCodes::InternalError);
    EXPECT_NE(std::string(e.what()).find("Timed out after 300 ms"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(c->IsOpen());
  EXPECT_TRUE(log.Wait(0ms).has_value());

  // A new connection through the stalled proxy: the TCP connect succeeds, the handshake never ends.
  f.RequestedConnectionTimeout = 400ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(f.CreateConnection(), AmqpException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(AmqpConnection, ClosesOfAStalledPeerEndWithinTheCloseLimit) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());
  f.CloseTimeout = 300ms;
  const int before = TestSupport::ThreadCount();
  auto byChannel = f.CreateConnection();
  auto channel = byChannel->CreateModel();
  auto byConnection = f.CreateConnection();
  auto byTimeout = f.CreateConnection();
  auto limited = byTimeout->CreateModel();
  limited->SetContinuationTimeout(250ms);
  ShutdownLog channelLog(*byChannel);
  ShutdownLog connectionLog(*byConnection);
  proxy.Stall();

  // Each close gives up on the close-ok, aborts the socket and counts as done.
  const struct {
    std::function<void()> close;
    Connection& connection;
    ShutdownLog& log;
    const char* missing;
  } closes[] = {{[&] { channel->Close(); }, *byChannel, channelLog, "channel.close-ok"},
                {[&] { byConnection->Close(); }, *byConnection, connectionLog, "connection.close-ok"}};
  for (const auto& k : closes) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(k.close());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << k.missing;
    EXPECT_FALSE(k.connection.IsOpen());
    const auto r = k.log.Wait(0ms);
    ASSERT_TRUE(r.has_value()) << k.missing;
    EXPECT_EQ(r->Initiator, ShutdownInitiator::Application);
    EXPECT_EQ(r->ReplyCode, ReplyCodes::ReplySuccess);
    EXPECT_NE(r->Cause.find(k.missing), std::string::npos) << r->ToString();
  }
  EXPECT_FALSE(channel->IsOpen());

  // A channel's own round-trip limit.
  try {
    limited->QueueDeclare("", false, true, true);
    ADD_FAILURE() << "no time limit";
  } catch (const OperationInterruptedException& e) {
    EXPECT_NE(std::string(e.what()).find("Timed out after 250 ms"), std::string::npos) << e.what();
  }
  // The closes joined their threads; the timed-out connection's thread ends by itself.
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return TestSupport::ThreadCount() == before; }, 5s));
}

TEST(AmqpConnection, AnAttemptThatRanOutOfTimeAnswersTheNextOnesAtOnceForAShortPause) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());
  f.RequestedConnectionTimeout = 700ms;
  proxy.Stall();
  std::string first;
  auto start = std::chrono::steady_clock::now();
  try {
    f.CreateConnection();
    ADD_FAILURE() << "connected through a stalled proxy";
  } catch (const AmqpException& e) {
    first = e.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);

  start = std::chrono::steady_clock::now();
  try {
    f.CreateConnection();
    ADD_FAILURE() << "connected through a stalled proxy";
  } catch (const AmqpException& e) {
    EXPECT_EQ(e.what(), first);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);

  // The network heals; once the pause is over the next attempt goes through.
  proxy.Resume();
  std::this_thread::sleep_for(ConnectAttempts::kPause);
  auto c = f.CreateConnection();
  EXPECT_TRUE(c->IsOpen());
  c->Close();
}

// What the Expert Advisor scenarios' "broker down" does: the proxy ends every connection and
// refuses new ones until it listens again.
TEST(AmqpConnection, ARefusingProxyEndsTheConnectionAndRefusesNewOnesUntilItListensAgain) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());
  auto open = f.CreateConnection();
  ShutdownLog log(*open);
  proxy.Refuse(true);
  ASSERT_TRUE(log.Wait(5s).has_value());
  try {
    f.CreateConnection();
    ADD_FAILURE() << "connected through a refusing proxy";
  } catch (const AmqpException& e) {
    EXPECT_EQ(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  proxy.Refuse(false);
  std::this_thread::sleep_for(ConnectAttempts::kPause);
  auto again = f.CreateConnection();
  EXPECT_TRUE(again->IsOpen());
  again->Close();
}

TEST(AmqpConnection, ForcedCloseByTheBrokerGivesCode320) {
  auto c = Factory().CreateConnection();
  auto ch = c->CreateModel();
  ShutdownLog log(*c);
  TestSupport::ForceCloseConnection(TestSupport::BrokerConnectionFromPort(c->LocalPort()).pid);
  auto r = log.Wait(10s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Initiator, ShutdownInitiator::Peer);
  EXPECT_EQ(r->ReplyCode, ReplyCodes::ConnectionForced);
  EXPECT_NE(r->ToString().find("code=320"), std::string::npos);
  EXPECT_NE(r->ToString().find("closed by a test"), std::string::npos);
  EXPECT_FALSE(c->IsOpen());
  EXPECT_FALSE(ch->IsOpen());
  try {
    ch->BasicPublish("amq.topic", "k", false, {}, "x");
    ADD_FAILURE() << "published on a closed connection";
  } catch (const AlreadyClosedException& e) {
    EXPECT_EQ(e.ShutdownReason().ReplyCode, ReplyCodes::ConnectionForced);
  }
}

TEST(AmqpChannel, BrokerClosingTheChannelIsNoticed) {
  auto c = Factory().CreateConnection();
  // With confirms, the publication itself fails with the broker's reason.
  auto confirmed = c->CreateModel();
  confirmed->ConfirmSelect();
  try {
    confirmed->BasicPublish("no.such.exchange", "k", false, {}, "lost");
    ADD_FAILURE() << "publication to a missing exchange was confirmed";
  } catch (const OperationInterruptedException& e) {
    EXPECT_EQ(e.ShutdownReason().ReplyCode, ReplyCodes::NotFound);
    EXPECT_EQ(e.ShutdownReason().Initiator, ShutdownInitiator::Peer);
  }
  EXPECT_FALSE(confirmed->IsOpen());
  EXPECT_EQ(confirmed->CloseReason()->ReplyCode, ReplyCodes::NotFound);

  // Without confirms, the service thread notices the broker's channel.close while the owner idles.
  auto plain = c->CreateModel();
  plain->BasicPublish("no.such.exchange", "k", false, {}, "lost");
  for (int i = 0; i < 200 && plain->IsOpen(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(plain->IsOpen());
  EXPECT_THROW(plain->BasicPublish("amq.topic", "k", false, {}, "x"), AlreadyClosedException);

  // The connection and its other channels carry on.
  EXPECT_TRUE(c->IsOpen());
  auto ok = c->CreateModel();
  ok->ConfirmSelect();
  ok->BasicPublish("amq.topic", "layer.test.nobody", false, {}, "fine");

  // An exchange of our own, gone between two publications.
  const std::string mine = "layer.test.gone." + std::to_string(c->LocalPort());
  ok->ExchangeDeclare(mine, "topic", false, true);
  ok->BasicPublish(mine, "k", false, {}, "kept");
  ok->ExchangeDelete(mine, false);
  EXPECT_THROW(ok->BasicPublish(mine, "k", false, {}, "lost"), OperationInterruptedException);
}

// AMQP's short strings hold at most 255 bytes: a longer name fails its one operation, before anything
// is sent, and the channel and the connection carry on.
TEST(AmqpChannel, NamesLongerThanAmqpCarriesFailAlone) {
  auto c = Factory().CreateConnection();
  ShutdownLog log(*c);
  auto ch = c->CreateModel();
  ch->ConfirmSelect();
  const std::string fits(255, 'k'), over(256, 'k');
  ch->BasicPublish("amq.topic", fits, false, {}, "fits");  // confirmed by the broker

  const std::pair<const char*, std::function<void()>> cases[] = {
      {"The routing key is too long: 256 bytes; AMQP allows at most 255.",
       [&] { ch->BasicPublish("amq.topic", over, false, {}, "x"); }},
      {"The exchange name is too long: 256 bytes", [&] { ch->BasicPublish(over, "k", false, {}, "x"); }},
      {"The queue name is too long: 256 bytes", [&] { ch->QueueDeclare(over, false, true, true); }},
      {"The binding key is too long: 256 bytes", [&] { ch->QueueBind("q", "amq.topic", over); }},
      {"The queue name is too long: 256 bytes", [&] { ch->BasicGet(over, false); }},
      {"The queue name is too long: 256 bytes", [&] { ch->QueueDelete(over, false, false); }},
  };
  for (const auto& [text, call] : cases) {
    try {
      call();
      ADD_FAILURE() << "no failure: " << text;
    } catch (const AmqpException& e) {
      EXPECT_EQ(std::string(e.what()).rfind(text, 0), 0u) << e.what();
    }
    EXPECT_TRUE(ch->IsOpen()) << text;
  }
  ch->BasicPublish("amq.topic", "layer.test.nobody", false, {}, "still fine");
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(log.Count(), 0u);
}

TEST(AmqpConnection, ConcurrentCallersAreSerialised) {
  auto c = Factory(1).CreateConnection();
  BoundQueue q(*c, "layer.test.concurrent");
  constexpr int kThreads = 3, kEach = 40;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      try {
        auto ch = c->CreateModel();
        ch->ConfirmSelect();
        for (int i = 0; i < kEach; ++i) ch->BasicPublish("amq.topic", "layer.test.concurrent", false, {}, "m");
        ch->Close();
      } catch (const std::exception&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  int n = 0;
  while (auto m = q.channel->BasicGet(q.name, true)) ++n;
  EXPECT_EQ(n, kThreads * kEach);
}

TEST(AmqpConnection, NoThreadOutlivesTheConnection) {
  const TestSupport::ThreadsNow before;
  {
    auto closed = Factory().CreateConnection();
    auto dropped = Factory().CreateConnection();
    dropped->CreateModel();
    EXPECT_EQ(TestSupport::ThreadCount(), before.threads + 2);
    closed->Close();
    EXPECT_EQ(Platform::LibraryThread::Running(), before.library + 1);
  }
  EXPECT_TRUE(before.NoneLeft());
}

TEST(AmqpConnection, HandlersMayRemoveThemselvesAndLateOnesNeverRun) {
  auto c = Factory().CreateConnection();
  int calls = 0;
  int id = 0;
  id = c->AddShutdownHandler([&](Connection& conn, const ShutdownEventArgs&) {
    ++calls;
    conn.RemoveShutdownHandler(id);
  });
  c->Close();
  EXPECT_EQ(calls, 1);
  c->AddShutdownHandler([&](Connection&, const ShutdownEventArgs&) { ++calls; });
  c->Abort();
  EXPECT_EQ(calls, 1);
}

// How long a call took.
template <class F>
std::chrono::milliseconds Timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Closes, aborts and destructors that meet on one connection from several threads while the broker
// stalls: each stop of the service thread happens once, whoever comes first (run under TSan too).
TEST(AmqpDeadlines, ThreadsClosingAtOnceDuringAStallStopTheServiceOnce) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());
  f.CloseTimeout = 300ms;
  const int before = TestSupport::ThreadCount();
  for (int round = 0; round < 3; ++round) {
    proxy.Resume();
    auto c = f.CreateConnection();
    auto first = c->CreateModel();
    auto second = c->CreateModel();
    proxy.Stall();
    std::vector<std::thread> closers;
    std::atomic<int> unexpected{0};
    const auto took = Timed([&] {
      closers.emplace_back([&] {
        try {
          first->Close();
        } catch (const AmqpException&) {  // closed already, or cut short by the abort
        } catch (...) {
          ++unexpected;
        }
      });
      closers.emplace_back([&] {
        try {
          second->Close();
        } catch (const AmqpException&) {  // closed already, or cut short by the abort
        } catch (...) {
          ++unexpected;
        }
      });
      closers.emplace_back([&] { c->Abort(); });
      for (auto& t : closers) t.join();
    });
    EXPECT_EQ(unexpected, 0);
    EXPECT_LT(took, f.CloseTimeout + 1s);
    EXPECT_FALSE(c->IsOpen());
  }
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return TestSupport::ThreadCount() == before; }, 5s));
}

// A call's deadline bounds every step below it, however long the step's own limit.
TEST(AmqpDeadlines, EveryStepTakesWhatIsLeftOfTheCallsDeadline) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());  // 20 s round trips, 30 s to connect
  auto c = f.CreateConnection();
  auto ch = c->CreateModel();
  proxy.Stall();
  const auto roundTrip = Timed([&] {
    CallDeadline call(Deadline::after(400ms));
    try {
      ch->QueueDeclare("", false, true, true);
      ADD_FAILURE() << "no time limit";
    } catch (const OperationInterruptedException& e) {
      EXPECT_NE(std::string(e.what()).find("Timed out after 4"), std::string::npos) << e.what();
    }
  });
  EXPECT_LT(roundTrip, 400ms + 1s);
  EXPECT_FALSE(c->IsOpen());

  const auto connect = Timed([&] {
    CallDeadline call(Deadline::after(400ms));
    EXPECT_THROW(f.CreateConnection(), AmqpException);
  });
  EXPECT_LT(connect, 400ms + 1s);
}

// A broker that stops reading: the socket's buffers fill and a send can no longer go on. The send ends
// at its limit, and an abort from another thread ends it at once.
TEST(AmqpDeadlines, ASendIntoAFullBufferEndsAtItsLimitOrAtOnceOnAbort) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());
  f.ContinuationTimeout = 800ms;
  const std::string big(64 << 20, 'x');  // far more than the socket buffers on both sides hold

  for (const bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "limit");
    proxy.Resume();
    auto c = f.CreateConnection();
    auto ch = c->CreateModel();
    if (!abort) ch->SetContinuationTimeout(800ms);
    else ch->SetContinuationTimeout(60s);
    proxy.Stall();
    std::thread aborter;
    std::atomic<bool> aborted{false};
    if (abort) {
      aborter = std::thread([&] {
        std::this_thread::sleep_for(500ms);
        aborted = true;
        c->Abort();
      });
    }
    const auto took = Timed([&] {
      try {
        ch->BasicPublish("amq.topic", "layer.test.nobody", false, {}, big);
        ADD_FAILURE() << "the whole body went into a stalled socket";
      } catch (const OperationInterruptedException& e) {
        if (abort) {
          EXPECT_EQ(e.ShutdownReason().Initiator, ShutdownInitiator::Application) << e.what();
        } else {
          EXPECT_NE(std::string(e.what()).find("Timed out"), std::string::npos) << e.what();
        }
      }
    });
    if (aborter.joinable()) aborter.join();
    EXPECT_LT(took, (abort ? 500ms : 800ms) + 1s);
    EXPECT_FALSE(c->IsOpen());
  }
}

// A closed connection keeps no descriptor: the socket (and its duplicate) and the wake-up socket go
// with the close, not with the last reference.
TEST(AmqpDeadlines, AClosedConnectionHoldsNoDescriptor) {
  const int before = TestSupport::DescriptorCount();
  auto closed = Factory().CreateConnection();
  auto aborted = Factory().CreateConnection();
  EXPECT_GT(TestSupport::DescriptorCount(), before + 2);
  closed->Close();
  aborted->Abort();
  EXPECT_EQ(TestSupport::DescriptorCount(), before);
  EXPECT_TRUE(TestSupport::OwnBrokerSocketPorts().empty());
}

// A name server that never answers: the attempt ends at its limit, leaving the lookup behind.
TEST(AmqpDeadlines, ANameThatNeverResolvesFailsWithinTheConnectLimit) {
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  SetNameLookupForTesting([gate](const std::string& host) -> std::vector<std::string> {
    std::unique_lock<std::mutex> g(gate->lock);
    gate->opened.wait(g, [&] { return gate->open; });
    throw std::runtime_error("the name '" + host + "' was given up");
  });
  auto f = Factory();
  f.HostName = "broker.never-resolves.test";
  f.RequestedConnectionTimeout = 500ms;
  const auto took = Timed([&] {
    try {
      f.CreateConnection();
      ADD_FAILURE() << "connected to a name that never resolves";
    } catch (const AmqpException& e) {
      EXPECT_NE(std::string(e.what()).find("was not resolved within"), std::string::npos) << e.what();
    }
  });
  EXPECT_LT(took, 500ms + 1s);
  // A numeric address does not ask the resolver at all.
  f.HostName = Deployment::Host;
  f.Port = 5672;
  f.CreateConnection()->Close();
  {
    std::lock_guard<std::mutex> g(gate->lock);
    gate->open = true;
  }
  gate->opened.notify_all();
  SetNameLookupForTesting(nullptr);
}

// Callers on one channel hold no lock while they wait for their confirms: during a stall all of them
// answer at the round-trip limit together, not one after another; and afterwards several publications
// of several threads are in flight at once, each matched to its own confirm.
TEST(AmqpDeadlines, PublishersWaitForTheirConfirmsSideBySide) {
  TestSupport::TcpProxy proxy(Deployment::Host, 5672);
  auto f = Factory(0, proxy.Port());
  f.ContinuationTimeout = 1500ms;
  {
    auto c = f.CreateConnection();
    auto ch = c->CreateModel();
    ch->ConfirmSelect();
    proxy.Stall();
    constexpr int kCallers = 3;
    std::vector<std::chrono::milliseconds> took(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        took[i] = Timed([&] { EXPECT_THROW(ch->BasicPublish("amq.topic", "layer.test.nobody", false, {}, "x"), AmqpException); });
      });
    }
    for (auto& t : callers) t.join();
    for (const auto t : took) EXPECT_LT(t, f.ContinuationTimeout + 1s);
  }
  proxy.Resume();
  auto c = f.CreateConnection();
  BoundQueue q(*c, "layer.test.side-by-side");
  auto ch = c->CreateModel();
  ch->ConfirmSelect();
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> publishers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    publishers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        try {
          ch->BasicPublish("amq.topic", "layer.test.side-by-side", false, {}, "m");
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : publishers) t.join();
  EXPECT_EQ(failures, 0);
  int n = 0;
  while (auto m = q.channel->BasicGet(q.name, true)) ++n;
  EXPECT_EQ(n, kThreads * kEach);
}

}  // namespace
}  // namespace QvMT4Connector::Amqp
