// TLS on Windows below the DLL: the ROOT store read through CryptoAPI, and the AMQP layer trusting it
// or the test CA against the broker's TLS listener.
#include <gtest/gtest.h>

#include <string>

#include "BrokerPeers.h"
#include "Deployment.h"
#include "amqp/Amqp.h"
#include "platform/Platform.h"

namespace {
using QvMT4Connector::TestSupport::Deployment;
namespace Amqp = QvMT4Connector::Amqp;

Amqp::ConnectionFactory TlsFactory(Amqp::TlsOptions tls) {
  Amqp::ConnectionFactory f = QvMT4Connector::TestSupport::ServiceFactory(Deployment::TlsHost());
  f.Tls = std::move(tls);
  return f;
}

TEST(WindowsTrust, TheRootStoreIsReadThroughCryptoApi) {
  const auto roots = QvMT4Connector::Platform::SystemRootCertificates();
  ASSERT_FALSE(roots.empty());
  for (const auto& der : roots) {
    ASSERT_GT(der.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(der[0]), 0x30) << "not a DER certificate";  // SEQUENCE
  }
}

TEST(WindowsTls, TheSystemRootsDoNotTrustTheTestCaWhichTheBuiltInTrustDoes) {
  Amqp::TlsOptions system;
  system.SystemRoots = QvMT4Connector::Platform::SystemRootCertificates();
  try {
    TlsFactory(system).CreateConnection();
    ADD_FAILURE() << "connected trusting the system's roots";
  } catch (const Amqp::AmqpException& e) {
    EXPECT_NE(std::string(e.what()).find("the broker's certificate is not issued by a trusted CA"), std::string::npos)
        << e.what();
  }

  Amqp::TlsOptions builtIn;
  builtIn.CaCertificatesPem = Deployment::TestCaPem();
  ASSERT_FALSE(builtIn.CaCertificatesPem.empty()) << Deployment::TlsFile("ca.pem");
  auto c = TlsFactory(builtIn).CreateConnection();
  EXPECT_TRUE(c->CreateModel()->IsOpen());
  c->Close();
}

}  // namespace
