#pragma once
// A test of the library's messaging through the facade behind the exports: the test login, a system id of
// the test's own (so parallel tests never see each other's messages), and the broker at `brokerHost`,
// where the library connects to `brokerPort` (5672, or 5671 in a TLS build). Linux only (Broker.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Broker.h"
#include "Deployment.h"
#include "BrokerPeers.h"
#include "LogCapture.h"
#include "connector/Globals.h"
#include "connector/RaRU4DAV.h"

namespace QvMT4Connector::TestSupport {

class FacadeFixture : public ::testing::Test {
 protected:
  explicit FacadeFixture(std::string host = Deployment::Host, int port = 5672)
      : brokerHost(std::move(host)), brokerPort(port) {}
  void TearDown() override { RaRU4DAV::QvDeInit(); }

  std::string Init(const std::string& address) {
    return RaRU4DAV::QvInit(address.c_str(), kTestEmail, kTestPassword, sys.c_str(), 1.5, "2.1");
  }
  std::string Init() { return Init(brokerHost); }
  std::string Cancel(std::int32_t order, const char* comment = "") {
    return RaRU4DAV::QvOrderCancel(kTestEmail, kTestPassword, sys.c_str(), order, comment);
  }
  std::string ReplyKey(const std::string& word = "ok") const { return "tsqv.response.human." + word + "." + sys; }
  // Everything waiting in the reply list, oldest first.
  std::vector<std::string> Poll() {
    std::vector<std::string> out;
    const auto n = RaRU4DAV::QvReadResponses();
    for (std::int32_t i = 0; i < n; ++i) out.push_back(RaRU4DAV::QvNextResponse());
    return out;
  }
  // The broker's record of this process's connection with that heartbeat (31 signals, 30 replies).
  std::optional<BrokerConnection> Own(int heartbeat) {
    for (const auto& c : OwnBrokerConnections(brokerHost, brokerPort)) {
      if (c.heartbeat == heartbeat) return c;
    }
    return std::nullopt;
  }

  // The broker forces the sender's connection closed (320): it logs the Error line, and the next Send
  // reconnects (to the same port) and publishes.
  void SenderForcedClosedReconnectsAtTheNextSend() {
    LogCapture log;
    SignalTap tap(routingKey, brokerHost);
    ASSERT_EQ(Init(), "ok");
    ASSERT_TRUE(tap.Next().has_value());  // Login
    const auto sender = Own(31);
    ASSERT_TRUE(sender);
    ForceCloseConnection(sender->pid, brokerHost);
    ASSERT_TRUE(WaitUntil(
        [&] { return log.Contains(Globals::LOG_ERROR, "AmqpSender", "Shutdown due an error. Sender to exchange: "); },
        std::chrono::seconds(10)));
    EXPECT_TRUE(log.Contains(Globals::LOG_ERROR, "AmqpSender", "code=320"));

    EXPECT_EQ(Cancel(1002), "OK");
    const auto m = tap.Next();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->Body.rfind("Cancel,", 0), 0u) << m->Body;
    const auto again = Own(31);
    ASSERT_TRUE(again) << "the sender did not come back on port " << brokerPort;
    EXPECT_NE(again->pid, sender->pid);
  }

  const std::string brokerHost;
  const int brokerPort;
  const std::string sys = UniqueId();
  const std::string routingKey = "mt4_signal.trader." + sys;
};

}  // namespace QvMT4Connector::TestSupport
