// The AMQP layer over TLS: a verified session with the broker's TLS listener, the trust it is given, and
// how a handshake that cannot succeed ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "Broker.h"
#include "BrokerPeers.h"
#include "Deployment.h"
#include "TlsPeer.h"
#include "amqp/Amqp.h"

namespace QvMT4Connector::Amqp {
namespace {
using TestSupport::Deployment;
using namespace std::chrono_literals;

ConnectionFactory TlsFactory(const std::string& host, TlsOptions tls) {
  ConnectionFactory f = TestSupport::ServiceFactory(host);
  f.RequestedConnectionTimeout = 10s;
  f.Tls = std::move(tls);
  return f;
}

TlsOptions TrustingTheTestCa() {
  TlsOptions tls;
  tls.CaCertificatesPem = Deployment::TestCaPem();
  return tls;
}

// The message of the error that CreateConnection raises; empty when it connects.
std::string ConnectError(const ConnectionFactory& f) {
  try {
    f.CreateConnection()->Close();
    return "";
  } catch (const AmqpException& e) {
    return e.what();
  }
}

TEST(AmqpTls, VerifiedSessionOnTheTlsPort) {
  const auto f = TlsFactory(Deployment::TlsHost(), TrustingTheTestCa());
  EXPECT_EQ(f.EffectivePort(), 5671);
  auto c = f.CreateConnection();
  EXPECT_EQ(c->Heartbeat(), 10);
  bool listed = false;
  for (const auto& own : TestSupport::OwnBrokerConnections(Deployment::TlsHost(), 5671)) {
    listed = listed || own.heartbeat == 10;
  }
  EXPECT_TRUE(listed) << "the broker lists no connection from this process on port 5671";

  auto ch = c->CreateModel();
  ch->ConfirmSelect();
  const auto queue = ch->QueueDeclare("", false, true, true).QueueName;
  const std::string body(200000, 'x');  // many TLS records
  ch->BasicPublish("", queue, false, {}, body);
  ch->BasicPublish("", queue, false, {}, "second");
  const auto first = ch->BasicGet(queue, true);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Body, body);
  EXPECT_EQ(ch->BasicGet(queue, true)->Body, "second");
  EXPECT_FALSE(ch->BasicGet(queue, true).has_value());
  c->Close();
  EXPECT_FALSE(c->IsOpen());
}

// The checks of the handshake against peers on ports of their own, the broker given by its DNS name: the
// name (the certificates name localhost, or wrong-name.invalid only), the protocol floor (a server that
// goes no higher than TLS 1.1), and the name announced to the server. The peers speak no AMQP, so a
// handshake that succeeds fails after it.
TEST(AmqpTls, HandshakeChecksTheNameAndTheVersion) {
  using Versions = TestSupport::TlsPeer::Versions;
  const struct {
    const char* certificate;
    Versions versions;
    std::string reason;  // empty: the handshake succeeds
  } cases[] = {
      {"server", Versions::Current, ""},
      {"wrongname", Versions::Current, "the broker's certificate is for another name than 'localhost'"},
      {"server", Versions::UpToTls11, "the TLS handshake failed (tlsv1 alert protocol version)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + (c.versions == Versions::UpToTls11 ? ", up to TLS 1.1" : ""));
    TestSupport::TlsPeer peer("127.0.0.1", 0, c.certificate, c.versions);
    auto f = TlsFactory("localhost", TrustingTheTestCa());
    f.Port = peer.Port();
    const auto error = ConnectError(f);
    if (c.reason.empty()) {
      EXPECT_EQ(peer.Handshakes(), 1) << error;
      EXPECT_EQ(error.find("over TLS"), std::string::npos) << error;
      // The name the broker was given by, not the address it was reached at.
      EXPECT_EQ(peer.ServerName(), "localhost");
    } else {
      EXPECT_EQ(peer.Handshakes(), 0) << error;
      EXPECT_EQ(error, "Cannot connect to localhost:" + std::to_string(peer.Port()) + " over TLS: " + c.reason);
    }
  }
}

TEST(AmqpTls, TrustIsOnlyWhatItIsGiven) {
  const std::string host = Deployment::TlsHost();
  // The system's roots do not include the test CA.
  EXPECT_NE(ConnectError(TlsFactory(host, TlsOptions{})).find("not issued by a trusted CA"), std::string::npos);
  TlsOptions garbage;
  garbage.CaCertificatesPem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
  EXPECT_NE(ConnectError(TlsFactory(host, garbage)).find("the built-in CA certificates cannot be read"),
            std::string::npos);
  TlsOptions unreadableRoots;
  unreadableRoots.SystemRoots = {"not DER"};
  EXPECT_NE(ConnectError(TlsFactory(host, unreadableRoots)).find("none of the system's trusted root certificates"),
            std::string::npos);
}

TEST(AmqpTls, PlainPortFailsClearlyWithinTheConnectLimit) {
  auto f = TlsFactory(Deployment::TlsHost(), TrustingTheTestCa());
  f.Port = 5672;
  const auto start = std::chrono::steady_clock::now();
  const auto error = ConnectError(f);
  EXPECT_LT(std::chrono::steady_clock::now() - start, f.RequestedConnectionTimeout);
  EXPECT_EQ(error, "Cannot connect to " + Deployment::TlsHost() +
                       ":5672 over TLS: the broker does not speak TLS on this port (wrong version number)");
}

// After an orderly close (ours, or the broker's) the broker lets go of a TLS connection as soon as of a
// plain one: the close notification goes before the socket's close.
TEST(AmqpTls, TheBrokerForgetsAClosedTlsConnectionAtOnce) {
  const auto f = TlsFactory(Deployment::TlsHost(), TrustingTheTestCa());
  auto c = f.CreateConnection();
  const int port = c->LocalPort();
  c->Close();
  const auto start = std::chrono::steady_clock::now();
  const auto listed = [&] {
    for (const auto& own : TestSupport::BrokerConnections(Deployment::TlsHost())) {
      if (own.peerPort == port) return true;
    }
    return false;
  };
  EXPECT_TRUE(TestSupport::WaitUntil([&] { return !listed(); }, 5s));
  std::printf("the broker listed the closed TLS connection for %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace
}  // namespace QvMT4Connector::Amqp
