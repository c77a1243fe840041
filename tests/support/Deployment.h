#pragma once
// The broker's deployment values (scripts/deployment.env) as the tests play the service's side.
#include <string>

namespace QvMT4Connector::TestSupport {

struct Deployment {
  static const char* const Host;  // the shared test broker, 127.0.0.1 (port 5672)
  // The broker with the TLS listener (port 5671) that the TLS tests use: 127.0.0.1, or the address in the
  // environment variable QV_TEST_TLS_BROKER (a node of one's own while the shared one has no TLS yet).
  static std::string TlsHost();
  // A file of scripts/broker.sh's test certificates: "ca.pem", "expired.pem", ...
  static std::string TlsFile(const std::string& name);
  // The text of the test CA's certificate (TlsFile("ca.pem")); throws std::runtime_error when unreadable.
  static std::string TestCaPem();
  static const char* const VirtualHost;
  static const char* const User;
  static const char* const Password;
  static const char* const SignalsExchange;
  static const char* const ResponsesExchange;
};

}  // namespace QvMT4Connector::TestSupport
