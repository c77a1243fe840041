// Channel: the operations on one channel, each one a locked round trip on the connection core.
#include <utility>

#include "amqp/ConnectionCore.h"
#include "amqp/RabbitMq.h"

namespace QvMT4Connector::Amqp {

Channel::Channel(std::shared_ptr<ConnectionCore> core, std::shared_ptr<ChannelState> state)
    : core_(std::move(core)), state_(std::move(state)) {}
Channel::~Channel() = default;

bool Channel::IsOpen() const { return core_->isOpen() && state_->open; }

std::optional<ShutdownEventArgs> Channel::CloseReason() const {
  if (auto r = core_->channelCloseReason(*state_)) return r;
  return core_->closeReason();
}

std::uint16_t Channel::ChannelNumber() const { return state_->id; }

void Channel::ConfirmSelect() {
  core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_confirm_select_t req{};
    core_->rpcLocked(*state_, AMQP_CONFIRM_SELECT_METHOD, &req, {AMQP_CONFIRM_SELECT_OK_METHOD},
                     "confirm.select-ok");
    state_->confirmMode = true;
  });
}

void Channel::BasicPublish(std::string_view exchange, std::string_view routingKey, bool mandatory,
                           const BasicProperties&, std::string_view body) {
  CheckShortString("exchange name", exchange);
  CheckShortString("routing key", routingKey);
  const auto pending = core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    return core_->publishLocked(*state_, exchange, routingKey, mandatory, body);
  });
  if (pending) core_->awaitConfirm(*state_, *pending);
}

void Channel::ExchangeDeclare(std::string_view exchange, std::string_view type, bool durable, bool autoDelete) {
  CheckShortString("exchange name", exchange);
  CheckShortString("exchange type", type);
  core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_exchange_declare_t req{};
    req.exchange = RabbitMq::Bytes(exchange);
    req.type = RabbitMq::Bytes(type);
    req.durable = durable;
    req.auto_delete = autoDelete;
    req.arguments = amqp_empty_table;
    core_->rpcLocked(*state_, AMQP_EXCHANGE_DECLARE_METHOD, &req, {AMQP_EXCHANGE_DECLARE_OK_METHOD},
                     "exchange.declare-ok");
  });
}

void Channel::ExchangeDelete(std::string_view exchange, bool ifUnused) {
  CheckShortString("exchange name", exchange);
  core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_exchange_delete_t req{};
    req.exchange = RabbitMq::Bytes(exchange);
    req.if_unused = ifUnused;
    core_->rpcLocked(*state_, AMQP_EXCHANGE_DELETE_METHOD, &req, {AMQP_EXCHANGE_DELETE_OK_METHOD},
                     "exchange.delete-ok");
  });
}

QueueDeclareOk Channel::QueueDeclare(std::string_view queue, bool durable, bool exclusive, bool autoDelete) {
  CheckShortString("queue name", queue);
  return core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_queue_declare_t req{};
    req.queue = RabbitMq::Bytes(queue);
    req.durable = durable;
    req.exclusive = exclusive;
    req.auto_delete = autoDelete;
    req.arguments = amqp_empty_table;
    const auto reply = core_->rpcLocked(*state_, AMQP_QUEUE_DECLARE_METHOD, &req, {AMQP_QUEUE_DECLARE_OK_METHOD},
                                        "queue.declare-ok");
    const auto* ok = static_cast<const amqp_queue_declare_ok_t*>(reply.decoded);
    QueueDeclareOk r;
    r.QueueName = RabbitMq::Text(ok->queue);
    r.MessageCount = ok->message_count;
    r.ConsumerCount = ok->consumer_count;
    return r;
  });
}

void Channel::QueueBind(std::string_view queue, std::string_view exchange, std::string_view routingKey) {
  CheckShortString("queue name", queue);
  CheckShortString("exchange name", exchange);
  CheckShortString("binding key", routingKey);
  core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_queue_bind_t req{};
    req.queue = RabbitMq::Bytes(queue);
    req.exchange = RabbitMq::Bytes(exchange);
    req.routing_key = RabbitMq::Bytes(routingKey);
    req.arguments = amqp_empty_table;
    core_->rpcLocked(*state_, AMQP_QUEUE_BIND_METHOD, &req, {AMQP_QUEUE_BIND_OK_METHOD}, "queue.bind-ok");
  });
}

std::uint32_t Channel::QueueDelete(std::string_view queue, bool ifUnused, bool ifEmpty) {
  CheckShortString("queue name", queue);
  return core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_queue_delete_t req{};
    req.queue = RabbitMq::Bytes(queue);
    req.if_unused = ifUnused;
    req.if_empty = ifEmpty;
    const auto reply = core_->rpcLocked(*state_, AMQP_QUEUE_DELETE_METHOD, &req, {AMQP_QUEUE_DELETE_OK_METHOD},
                                        "queue.delete-ok");
    return static_cast<const amqp_queue_delete_ok_t*>(reply.decoded)->message_count;
  });
}

std::uint32_t Channel::QueuePurge(std::string_view queue) {
  CheckShortString("queue name", queue);
  return core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_queue_purge_t req{};
    req.queue = RabbitMq::Bytes(queue);
    const auto reply = core_->rpcLocked(*state_, AMQP_QUEUE_PURGE_METHOD, &req, {AMQP_QUEUE_PURGE_OK_METHOD},
                                        "queue.purge-ok");
    return static_cast<const amqp_queue_purge_ok_t*>(reply.decoded)->message_count;
  });
}

std::optional<BasicGetResult> Channel::BasicGet(std::string_view queue, bool autoAck) {
  CheckShortString("queue name", queue);
  return core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    return core_->getLocked(*state_, queue, autoAck);
  });
}

void Channel::BasicAck(std::uint64_t deliveryTag, bool multiple) {
  core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    amqp_basic_ack_t req{};
    req.delivery_tag = deliveryTag;
    req.multiple = multiple;
    core_->sendLocked(*state_, AMQP_BASIC_ACK_METHOD, &req);
  });
}

void Channel::SetContinuationTimeout(std::chrono::milliseconds limit) {
  core_->withIo([&] { state_->rpcTimeout = limit; });
}

void Channel::Close() {
  // Also when the connection was lost before this close: its ended thread is joined here.
  ConnectionCore::StopServiceWhenClosed stop{*core_};
  core_->withIo([&] {
    core_->requireOpenLocked(*state_);
    core_->closeChannelLocked(*state_);
  });
}

}  // namespace QvMT4Connector::Amqp
