#pragma once
// The connection's TLS socket: rabbitmq-c's OpenSSL socket with the trust, version and checks of the
// factory's TlsOptions.
#include <amqp.h>

#include <string>
#include <vector>

#include "amqp/Amqp.h"

namespace QvMT4Connector::Amqp::RabbitMq {

// Makes the TLS socket of `conn` and opens it to the first of `addresses` (of the factory's host) that
// answers, by the deadline: the TCP connect, the handshake and its verification against the factory's
// host name. Throws AmqpException "Cannot connect to <where> over TLS: <why>", naming the check that
// failed when the handshake did.
void OpenTlsSocket(amqp_connection_state_t conn, const ConnectionFactory& f, const std::vector<std::string>& addresses,
                   const std::string& where, const Deadline& deadline);

// Frees what OpenSSL keeps for the calling thread (its error queue); a thread that may have used a TLS
// socket calls it last. A static OpenSSL on Windows has no thread-detach hook of its own, so without this
// every ended service thread would leave its state behind.
void EndTlsThread();

}  // namespace QvMT4Connector::Amqp::RabbitMq
