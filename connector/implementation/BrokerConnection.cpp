#include "connector/implementation/BrokerConnection.h"

#include "amqp/Endpoints.h"
#include "connector/Utils.h"
#include "platform/Platform.h"

namespace QvMT4Connector::Implementation {

Amqp::ConnectionFactory BrokerConnectionFactory(std::string_view host, std::string_view user,
                                                std::string_view password, std::string_view virtualHost,
                                                std::uint16_t heartbeat) {
  Amqp::ConnectionFactory factory;
  factory.HostName = Platform::AnsiToUtf8(host);
  factory.UserName = Platform::AnsiToUtf8(user);
  factory.Password = Platform::AnsiToUtf8(password);
  factory.VirtualHost = Platform::AnsiToUtf8(virtualHost);
  factory.RequestedHeartbeat = heartbeat;
  factory.Tls = Utils::BrokerTls();
  return factory;
}

std::shared_ptr<Amqp::Connection> OpenBrokerConnection(const Amqp::ConnectionFactory& factory,
                                                       Interface::ILogger& log) {
  auto opened = Amqp::CreateConnection(factory, Amqp::ParseEndpoints(factory.HostName));
  for (const auto& why : opened.passedOver) log.WarnFormat("Passed over a broker node: {0}", why);
  log.InfoFormat("Connected to {0}", opened.node);
  return std::move(opened.connection);
}

}  // namespace QvMT4Connector::Implementation
