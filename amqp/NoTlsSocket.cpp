// The TLS socket of a library built without TLS: linked in place of TlsSocket.cpp (see CMakeLists.txt), so
// that neither that code nor OpenSSL ends up in the library. Such a build never asks for TLS; a factory
// that does all the same gets an error, never a plain connection.
#include "amqp/TlsSocket.h"

namespace QvMT4Connector::Amqp::RabbitMq {

void OpenTlsSocket(amqp_connection_state_t, const ConnectionFactory&, const std::vector<std::string>&,
                   const std::string& where, const Deadline&) {
  throw AmqpException("Cannot connect to " + where + " over TLS: this build of the library has no TLS");
}

void EndTlsThread() {}

}  // namespace QvMT4Connector::Amqp::RabbitMq
