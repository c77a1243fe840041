// The library built for TLS (see CMakeLists.txt), through the facade behind the exports: a whole session
// with the broker's TLS listener, a reconnection over TLS, and each handshake that must fail, with the
// text that the Expert Advisor reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Broker.h"
#include "Deployment.h"
#include "BrokerPeers.h"
#include "FacadeFixture.h"
#include "LogCapture.h"
#include "SessionScript.h"
#include "TcpProxy.h"
#include "TlsPeer.h"
#include "connector/Globals.h"
#include "connector/RaRU4DAV.h"
#include "connector/Utils.h"

namespace QvMT4Connector {
namespace {
using namespace std::chrono_literals;
using TestSupport::Deployment;

// The library connects to the TLS broker's port 5671; the service's side uses its plain port.
class TlsSession : public TestSupport::FacadeFixture {
 protected:
  TlsSession() : FacadeFixture(Deployment::TlsHost(), 5671) {}
  const std::string& host = brokerHost;
};

TEST_F(TlsSession, TheBuildConnectsOverTlsToPort5671WithItsCa) {
  EXPECT_EQ(Globals::QvAmqpPort, 5671);
  const auto tls = Utils::BrokerTls();
  ASSERT_TRUE(tls.has_value());
  EXPECT_EQ(tls->CaCertificatesPem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
  EXPECT_TRUE(tls->SystemRoots.empty());
}

TEST_F(TlsSession, WholeSessionOverTls) {
  // The service's side stays on the plain port of the same broker.
  TestSupport::SignalTap tap(routingKey, host);
  TestSupport::ReplyPublisher service(host);
  ASSERT_EQ(Init(host), "ok");
  ASSERT_TRUE(Own(31) && Own(30)) << "the two connections are not on the TLS port";

  const auto expected = TestSupport::SendEveryKind(sys);
  for (const auto& text : expected) {
    const auto m = tap.Next();
    ASSERT_TRUE(m.has_value()) << "missing: " << text;
    EXPECT_EQ(m->Body, text);
    EXPECT_EQ(m->RoutingKey, routingKey);
  }

  const std::string replyKey = "tsqv.response.human.ok." + sys;
  service.Publish(replyKey, "one");
  service.Publish(replyKey, "two");
  EXPECT_EQ(Poll(), (std::vector<std::string>{"one", "two"}));
  service.Publish("tsqv.response.human.stop." + sys, "MT4002 session ended");
  EXPECT_EQ(Poll(), std::vector<std::string>{"MT4002 session ended"});
  // The close notification goes before the socket's close: the broker lets go of both connections at
  // once (its first listing after the close, as over plain TCP), not only when its TLS close times out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return !Own(31) && !Own(30); }, 10s));
  const double listed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("the broker listed the closed TLS connections for %.1f s\n", listed);
  EXPECT_LT(listed, 2.0 + 1.0);
  const auto closed = RaRU4DAV::QvDeInit();
  EXPECT_NE(closed.find("closed"), std::string::npos) << closed;
}

TEST_F(TlsSession, SenderForcedClosedReconnectsOverTlsAtTheNextSend) {
  SenderForcedClosedReconnectsAtTheNextSend();
}

// Each handshake that must fail: QvInit reports both sides NOT CONNECTED with the reason, and every
// Send that tries again answers it, never "OK". The peers listen on port 5671 of addresses of their own.
TEST_F(TlsSession, EachFailedHandshakeSaysWhy) {
  TestSupport::TlsPeer expired("127.0.0.5", 5671, "expired");
  TestSupport::TlsPeer wrongName("127.0.0.6", 5671, "wrongname");
  TestSupport::TlsPeer untrusted("127.0.0.7", 5671, "untrusted");
  TestSupport::TcpProxy plainBroker(host, 5672, "127.0.0.8", 5671);
  const struct {
    const char* address;
    std::string reason;
  } cases[] = {
      {"127.0.0.5", "the broker's certificate has expired"},
      {"127.0.0.6", "the broker's certificate is for another name than '127.0.0.6'"},
      {"127.0.0.7", "the broker's certificate is not issued by a trusted CA"},
      {"127.0.0.8", "the broker does not speak TLS on this port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const std::string why = "Cannot connect to " + std::string(c.address) + ":5671 over TLS: " + c.reason;
    const auto r = Init(c.address);
    EXPECT_EQ(r.rfind(std::string(Globals::SENDER_ERROR) + " Error: " + why, 0), 0u) << r;
    EXPECT_NE(r.find(std::string(" | ") + Globals::RECEIVER_ERROR + " Error: " + why), std::string::npos) << r;
    const auto sent = Cancel(1);
    EXPECT_EQ(sent.rfind(why, 0), 0u) << sent;
    RaRU4DAV::QvDeInit();
  }
  EXPECT_EQ(expired.Handshakes() + wrongName.Handshakes() + untrusted.Handshakes(), 0);
}

}  // namespace
}  // namespace QvMT4Connector
