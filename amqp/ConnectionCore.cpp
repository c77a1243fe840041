// The connection core: opening, round trips, publications, gets and closes.
#include "amqp/ConnectionCore.h"

#include <cstring>
#include <string>
#include <utility>

#include "amqp/RabbitMq.h"
#include "amqp/Reasons.h"
#include "amqp/TlsSocket.h"

namespace QvMT4Connector::Amqp {

using RabbitMq::Bytes;
using RabbitMq::Text;
using Clock = std::chrono::steady_clock;

ConnectionCore::~ConnectionCore() {
  stopService();
  if (conn_) amqp_destroy_connection(conn_);
}

void ConnectionCore::startService() {
  auto self = shared_from_this();
  service_.start([self] { self->serviceLoop(); });
}

std::optional<ShutdownEventArgs> ConnectionCore::closeReason() const {
  std::lock_guard<std::mutex> g(stateLock_);
  return closeReason_;
}

std::optional<ShutdownEventArgs> ConnectionCore::channelCloseReason(const ChannelState& ch) const {
  std::lock_guard<std::mutex> g(stateLock_);
  return ch.closeReason;
}

void ConnectionCore::open(const ConnectionFactory& f) {
  const auto where = f.HostName + ":" + std::to_string(f.EffectivePort());
  const auto deadline = Clock::now() + f.RequestedConnectionTimeout;
  conn_ = amqp_new_connection();
  if (!conn_) throw AmqpException("Cannot connect to " + where + ": out of memory");
  if (f.Tls) {
    RabbitMq::OpenTlsSocket(conn_, f, where);
  } else {
    const int status = RabbitMq::OpenSocket(conn_, f.HostName, f.EffectivePort(), f.RequestedConnectionTimeout);
    if (status == AMQP_STATUS_NO_MEMORY) throw AmqpException("Cannot connect to " + where + ": cannot create a socket");
    if (status != AMQP_STATUS_OK) throw AmqpException("Cannot connect to " + where + ": " + amqp_error_string2(status));
  }
  RabbitMq::SetHandshakeLimit(conn_, deadline - Clock::now());
  const amqp_rpc_reply_t r =
      amqp_login(conn_, f.VirtualHost.c_str(), 0, AMQP_DEFAULT_FRAME_SIZE, f.RequestedHeartbeat,
                 AMQP_SASL_METHOD_PLAIN, f.UserName.c_str(), f.Password.c_str());
  if (r.reply_type == AMQP_RESPONSE_SERVER_EXCEPTION && r.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
    const auto* m = static_cast<const amqp_connection_close_t*>(r.reply.decoded);
    throw AmqpException("The broker at " + where + " refused the connection: " + Text(m->reply_text) +
                        " (code " + std::to_string(m->reply_code) + ")");
  }
  if (r.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION) {
    throw AmqpException("Cannot log in to " + where + ": " + amqp_error_string2(r.library_error));
  }
  if (r.reply_type != AMQP_RESPONSE_NORMAL) throw AmqpException("Cannot log in to " + where);

  heartbeat_ = static_cast<std::uint16_t>(amqp_get_heartbeat(conn_));
  localPort_ = RabbitMq::LocalPort(conn_);
  socket_ = RabbitMq::SocketHandle(conn_);
  open_ = true;
}

void ConnectionCore::afterIoLocked() {
  if (!conn_) return;
  if (open_ && (amqp_data_in_buffer(conn_) || amqp_frames_enqueued(conn_))) pumpLocked();
  amqp_maybe_release_buffers(conn_);
}

void ConnectionCore::requireOpenLocked(const ChannelState& ch) {
  if (!open_) throw AlreadyClosedException(*closeReason());
  pumpLocked();
  if (!open_) throw AlreadyClosedException(*closeReason());
  if (!ch.open) throw AlreadyClosedException(channelCloseReason(ch).value_or(ApplicationClose()));
}

void ConnectionCore::interruptedLocked(const ChannelState& ch) {
  if (!open_) throw OperationInterruptedException(*closeReason());
  throw OperationInterruptedException(channelCloseReason(ch).value_or(ApplicationClose()));
}

void ConnectionCore::markClosedLocked(ShutdownEventArgs reason) {
  if (!open_) return;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    closeReason_ = reason;
  }
  for (auto& [id, ch] : channels_) markChannelClosedLocked(*ch, reason);
  channels_.clear();
  open_ = false;
  RabbitMq::ShutdownSocket(conn_);
  service_.wake();
}

void ConnectionCore::markChannelClosedLocked(ChannelState& ch, const ShutdownEventArgs& reason) {
  if (!ch.open.exchange(false)) return;
  std::lock_guard<std::mutex> g(stateLock_);
  ch.closeReason = reason;
}

void ConnectionCore::failLocked(int status, const char* what) {
  if (status == AMQP_STATUS_HEARTBEAT_TIMEOUT) {
    markClosedLocked(LibraryClose("Missed heartbeats from the broker", amqp_error_string2(status)));
  } else {
    markClosedLocked(LibraryClose(std::string("Connection lost during ") + what, amqp_error_string2(status)));
  }
}

void ConnectionCore::timedOutLocked(const char* what, std::chrono::milliseconds limit) {
  markClosedLocked(
      LibraryClose(std::string("Timed out after ") + std::to_string(limit.count()) + " ms waiting for " + what, ""));
}

void ConnectionCore::abortClosingLocked(const char* what) {
  auto reason = ApplicationClose();
  reason.Cause = std::string("no ") + what + " within " + std::to_string(closeTimeout_.count()) +
                 " ms, the socket was aborted";
  markClosedLocked(std::move(reason));
}

void ConnectionCore::sendLocked(ChannelState& ch, amqp_method_number_t method, void* args) {
  const int status = amqp_send_method(conn_, ch.id, method, args);
  if (status == AMQP_STATUS_OK) return;
  if (RabbitMq::IsTransportFailure(status)) {
    failLocked(status, "a send");
    interruptedLocked(ch);
  }
  throw AmqpException(std::string("Cannot send the request: ") + amqp_error_string2(status));
}

bool ConnectionCore::roundTripLocked(ChannelState& ch, amqp_method_number_t method, void* args,
                                     std::initializer_list<amqp_method_number_t> replies,
                                     std::chrono::milliseconds limit, const char* what) {
  ch.expected.assign(replies.begin(), replies.end());
  ch.reply.reset();
  struct Clear {
    ChannelState& c;
    ~Clear() { c.expected.clear(); }
  } clear{ch};
  sendLocked(ch, method, args);
  return waitLocked([&] { return ch.reply.has_value() || !ch.open; }, limit, what);
}

amqp_method_t ConnectionCore::rpcLocked(ChannelState& ch, amqp_method_number_t method, void* args,
                                        std::initializer_list<amqp_method_number_t> replies, const char* what) {
  if (!roundTripLocked(ch, method, args, replies, ch.rpcTimeout, what)) timedOutLocked(what, ch.rpcTimeout);
  if (!open_ || !ch.open || !ch.reply) interruptedLocked(ch);
  return *ch.reply;
}

std::shared_ptr<ChannelState> ConnectionCore::openChannelLocked() {
  if (!open_) throw AlreadyClosedException(*closeReason());
  pumpLocked();
  if (!open_) throw AlreadyClosedException(*closeReason());
  auto ch = std::make_shared<ChannelState>(++lastChannel_, rpcTimeout_);
  channels_[ch->id] = ch;
  ch->open = true;  // provisionally, so that a broker's channel.close during the open is recorded
  try {
    amqp_channel_open_t req{};
    req.out_of_band = amqp_empty_bytes;
    rpcLocked(*ch, AMQP_CHANNEL_OPEN_METHOD, &req, {AMQP_CHANNEL_OPEN_OK_METHOD}, "channel.open-ok");
  } catch (...) {
    channels_.erase(ch->id);
    throw;
  }
  return ch;
}

void ConnectionCore::publishLocked(ChannelState& ch, std::string_view exchange, std::string_view routingKey,
                                   bool mandatory, std::string_view body) {
  amqp_basic_properties_t props;
  std::memset(&props, 0, sizeof props);
  const int status = amqp_basic_publish(conn_, ch.id, Bytes(exchange), Bytes(routingKey), mandatory ? 1 : 0, 0,
                                        &props, Bytes(body));
  if (status != AMQP_STATUS_OK) {
    if (RabbitMq::IsTransportFailure(status)) {
      failLocked(status, "a publication");
      interruptedLocked(ch);
    }
    throw AmqpException(std::string("Cannot publish the message: ") + amqp_error_string2(status));
  }
  if (!ch.confirmMode) return;
  const std::uint64_t seq = ++ch.publishSeq;
  ch.confirms[seq] = 0;
  struct Forget {
    ChannelState& c;
    std::uint64_t s;
    ~Forget() { c.confirms.erase(s); }
  } forget{ch, seq};
  const char* what = "the broker's confirm of a publication";
  if (!waitLocked([&] { return ch.confirms[seq] != 0 || !ch.open; }, ch.rpcTimeout, what)) {
    timedOutLocked(what, ch.rpcTimeout);
  }
  const int outcome = ch.confirms[seq];
  if (outcome == 1) return;
  if (outcome == 2) throw AmqpException("The broker did not accept the message (basic.nack)");
  interruptedLocked(ch);
}

std::optional<BasicGetResult> ConnectionCore::getLocked(ChannelState& ch, std::string_view queue, bool autoAck) {
  amqp_basic_get_t req{};
  req.queue = Bytes(queue);
  req.no_ack = autoAck ? 1 : 0;
  ch.got.reset();
  ch.expected.assign({AMQP_BASIC_GET_EMPTY_METHOD});
  ch.reply.reset();
  struct Clear {
    ChannelState& c;
    ~Clear() { c.expected.clear(); }
  } clear{ch};
  sendLocked(ch, AMQP_BASIC_GET_METHOD, &req);
  if (!waitLocked([&] { return ch.got.has_value() || ch.reply.has_value() || !ch.open; }, ch.rpcTimeout,
                  "basic.get-ok")) {
    timedOutLocked("basic.get-ok", ch.rpcTimeout);
  }
  if (!open_ || !ch.open) interruptedLocked(ch);
  if (ch.reply) return std::nullopt;
  auto result = std::move(ch.got);
  ch.got.reset();
  return result;
}

void ConnectionCore::closeChannelLocked(ChannelState& ch) {
  amqp_channel_close_t req{};
  req.reply_code = ReplyCodes::ReplySuccess;
  req.reply_text = amqp_cstring_bytes("Goodbye");
  const char* what = "channel.close-ok";
  if (!roundTripLocked(ch, AMQP_CHANNEL_CLOSE_METHOD, &req, {AMQP_CHANNEL_CLOSE_OK_METHOD}, closeTimeout_, what)) {
    abortClosingLocked(what);
    return;
  }
  if (!open_ || !ch.open || !ch.reply) interruptedLocked(ch);
  markChannelClosedLocked(ch, ApplicationClose());
  channels_.erase(ch.id);
}

void ConnectionCore::closeLocked() {
  if (!open_) throw AlreadyClosedException(*closeReason());
  pumpLocked();
  if (!open_) throw AlreadyClosedException(*closeReason());
  amqp_connection_close_t req{};
  req.reply_code = ReplyCodes::ReplySuccess;
  req.reply_text = amqp_cstring_bytes("Goodbye");
  closeOk_ = false;
  const int status = amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_METHOD, &req);
  if (status != AMQP_STATUS_OK) {
    failLocked(status, "connection.close");
    throw OperationInterruptedException(*closeReason());
  }
  const char* what = "connection.close-ok";
  if (!waitLocked([&] { return closeOk_; }, closeTimeout_, what)) {
    abortClosingLocked(what);
    return;
  }
  if (!open_) throw OperationInterruptedException(*closeReason());
  markClosedLocked(ApplicationClose());
}

void ConnectionCore::abortLocked() {
  if (!open_) return;
  amqp_connection_close_t req{};
  req.reply_code = ReplyCodes::ReplySuccess;
  req.reply_text = amqp_cstring_bytes("Goodbye");
  amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_METHOD, &req);  // best effort, no wait
  markClosedLocked(ApplicationClose());
}

}  // namespace QvMT4Connector::Amqp
