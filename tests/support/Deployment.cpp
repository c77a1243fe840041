#include "Deployment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace QvMT4Connector::TestSupport {

const char* const Deployment::Host = "127.0.0.1";
const char* const Deployment::VirtualHost = QV_BROKER_VHOST;
const char* const Deployment::User = QV_BROKER_USER;
const char* const Deployment::Password = QV_BROKER_PASSWORD;
const char* const Deployment::SignalsExchange = QV_SIGNALS_EXCHANGE;
const char* const Deployment::ResponsesExchange = QV_RESPONSES_EXCHANGE;

std::string Deployment::TlsHost() {
  const char* address = std::getenv("QV_TEST_TLS_BROKER");
  return address && *address ? address : "127.0.0.1";
}

std::string Deployment::TlsFile(const std::string& name) {
#ifdef _WIN32
  return "Z:" QV_TEST_TLS_DIR "/" + name;  // Wine's drive for the host's root folder
#else
  return QV_TEST_TLS_DIR "/" + name;
#endif
}

std::string Deployment::TestCaPem() {
  std::ifstream in(TlsFile("ca.pem"));
  std::stringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) throw std::runtime_error("cannot read " + TlsFile("ca.pem"));
  return text.str();
}

}  // namespace QvMT4Connector::TestSupport
