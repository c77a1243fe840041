#pragma once
// The broker's deployment values (scripts/deployment.env) as the tests play the service's side.
namespace QvMT4Connector::TestSupport {

struct Deployment {
  static const char* const Host;  // the shared test broker, 127.0.0.1 (port 5672)
  static const char* const VirtualHost;
  static const char* const User;
  static const char* const Password;
  static const char* const SignalsExchange;
  static const char* const ResponsesExchange;
};

}  // namespace QvMT4Connector::TestSupport
