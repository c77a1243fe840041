#pragma once
// The connection set-up that the sender and the receiver share.
#include <cstdint>
#include <string_view>

#include "amqp/Amqp.h"

namespace QvMT4Connector::Implementation {

// A connection factory for the host with the decoded broker credentials and virtual host, all
// turned from the ANSI code page into UTF-8 for the wire, and the requested heartbeat in seconds.
// TLS as the build chose it (Utils::BrokerTls). The port is left at the AMQP default (5672, or 5671 with
// TLS); the receiver sets its own.
Amqp::ConnectionFactory BrokerConnectionFactory(std::string_view host, std::string_view user,
                                                std::string_view password, std::string_view virtualHost,
                                                std::uint16_t heartbeat);

}  // namespace QvMT4Connector::Implementation
