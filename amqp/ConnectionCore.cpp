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

void ConnectionCore::open(const ConnectionFactory& f, const Deadline& callDeadline) {
  const auto where = f.HostName + ":" + std::to_string(f.EffectivePort());
  const Deadline deadline = callDeadline.within(f.RequestedConnectionTimeout);
  conn_ = amqp_new_connection();
  if (!conn_) throw AmqpException("Cannot connect to " + where + ": out of memory");
  const auto addresses = RabbitMq::Resolve(f.HostName, deadline, "Cannot connect to " + where + ": ");
  if (f.Tls) {
    RabbitMq::OpenTlsSocket(conn_, f, addresses, where, deadline);
  } else {
    const int status = RabbitMq::OpenSocket(conn_, addresses, f.EffectivePort(), deadline);
    if (status == AMQP_STATUS_NO_MEMORY) throw AmqpException("Cannot connect to " + where + ": cannot create a socket");
    if (status != AMQP_STATUS_OK) throw AmqpException("Cannot connect to " + where + ": " + amqp_error_string2(status));
  }
  RabbitMq::SetHandshakeLimit(conn_, deadline.remaining());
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
  {
    std::lock_guard<std::mutex> g(abortLock_);
    abortFd_ = RabbitMq::DuplicateForShutdown(socket_);
  }
  open_ = true;
}

std::chrono::milliseconds ConnectionCore::stepLimit(std::chrono::milliseconds own) {
  const auto left = CallDeadline::current().remaining();
  if (left >= own) return own;
  // Rounded up, so that a step with a little time left does not give up before it began.
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void ConnectionCore::lockIoUntil(const Deadline& deadline) {
  if (io_.try_lock_until(deadline.at())) return;
  abortSocket(LibraryClose("Timed out after " + std::to_string(deadline.elapsedMs()) +
                               " ms waiting for the connection's previous operation to end",
                           ""));
  io_.lock();
}

void ConnectionCore::abortSocket(ShutdownEventArgs reason) {
  {
    std::lock_guard<std::mutex> g(abortLock_);
    if (!abortReason_) abortReason_ = std::move(reason);
    if (abortFd_ >= 0) RabbitMq::ShutdownHandle(abortFd_);
  }
  service_.wake();
}

void ConnectionCore::abort() {
  CallerMark caller(*this);  // the goodbye's send is watched like any caller's
  const auto cleanUpIfIdle = [this](const auto& step) {
    if (!io_.try_lock()) return false;
    std::lock_guard<TimedMutex> g(io_, std::adopt_lock);
    AfterIo release{*this};
    step();
    return true;
  };
  // Idle: an orderly goodbye (bounded by the close limit) and the socket freed.
  if (!cleanUpIfIdle([&] { abortLocked(); })) {
    // Busy: the step in progress ends at once and its owner frees the socket; should the owner have
    // let go meanwhile, the last look below does it.
    auto reason = ApplicationClose();
    reason.Cause = "aborted while an operation was in progress";
    abortSocket(std::move(reason));
    cleanUpIfIdle([&] {
      if (open_) pumpLocked();
    });
  }
  if (!isOpen()) announceShutdown();
  stopService();
}

void ConnectionCore::watchCallerDeadline() {
  // A little after the limit: a step that ends by its own limit says so itself.
  constexpr auto kGrace = std::chrono::milliseconds(100);
  const auto until = ioUntil_.load();
  if (until == kNoDeadline || Clock::now() < Clock::time_point(Clock::duration(until)) + kGrace) return;
  abortSocket(LibraryClose("Timed out: the broker took nothing that was sent within the time limit", ""));
}

void ConnectionCore::releaseLocked() {
  {
    std::lock_guard<std::mutex> g(abortLock_);
    RabbitMq::CloseDuplicate(abortFd_);
    abortFd_ = -1;
  }
  amqp_destroy_connection(conn_);
  conn_ = nullptr;
}

void ConnectionCore::afterIoLocked() {
  if (!conn_) return;
  if (open_ && (amqp_data_in_buffer(conn_) || amqp_frames_enqueued(conn_))) pumpLocked();
  if (!open_) {
    releaseLocked();
    return;
  }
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

void ConnectionCore::markClosedLocked(ShutdownEventArgs reason, bool orderly) {
  if (!open_) return;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    closeReason_ = reason;
  }
  for (auto& [id, ch] : channels_) markChannelClosedLocked(*ch, reason);
  channels_.clear();
  open_ = false;
  notifyConfirmWaiters();
  if (!orderly) RabbitMq::ShutdownSocket(conn_);
  service_.wake();
}

void ConnectionCore::markChannelClosedLocked(ChannelState& ch, const ShutdownEventArgs& reason) {
  if (!ch.open.exchange(false)) return;
  {
    std::lock_guard<std::mutex> g(stateLock_);
    ch.closeReason = reason;
  }
  notifyConfirmWaiters();
}

void ConnectionCore::failLocked(int status, const char* what) {
  {
    std::unique_lock<std::mutex> g(abortLock_);
    if (abortReason_) {
      auto reason = *abortReason_;
      g.unlock();
      markClosedLocked(std::move(reason));
      return;
    }
  }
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

void ConnectionCore::abortClosingLocked(const char* what, std::chrono::milliseconds limit) {
  auto reason = ApplicationClose();
  reason.Cause = std::string("no ") + what + " within " + std::to_string(limit.count()) +
                 " ms, the socket was aborted";
  markClosedLocked(std::move(reason));
}

void ConnectionCore::checkSendLocked(int status, ChannelState& ch, const char* what) {
  if (status == AMQP_STATUS_OK) return;
  if (RabbitMq::IsTransportFailure(status)) {
    failLocked(status, what);
    interruptedLocked(ch);
  }
  throw AmqpException(std::string("Cannot send the request: ") + amqp_error_string2(status));
}

void ConnectionCore::sendLocked(ChannelState& ch, amqp_method_number_t method, void* args) {
  const int status =
      boundedLocked(stepLimit(ch.rpcTimeout), [&] { return amqp_send_method(conn_, ch.id, method, args); });
  checkSendLocked(status, ch, "a send");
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
  return boundedLocked(limit, [&] {
    checkSendLocked(amqp_send_method(conn_, ch.id, method, args), ch, "a send");
    return waitLocked([&] { return ch.reply.has_value() || !ch.open; }, limit, what);
  });
}

amqp_method_t ConnectionCore::rpcLocked(ChannelState& ch, amqp_method_number_t method, void* args,
                                        std::initializer_list<amqp_method_number_t> replies, const char* what) {
  const auto limit = stepLimit(ch.rpcTimeout);
  if (!roundTripLocked(ch, method, args, replies, limit, what)) timedOutLocked(what, limit);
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

std::optional<ConnectionCore::PendingConfirm> ConnectionCore::publishLocked(ChannelState& ch, std::string_view exchange,
                                                                           std::string_view routingKey, bool mandatory,
                                                                           std::string_view body) {
  amqp_basic_properties_t props;
  std::memset(&props, 0, sizeof props);
  const auto limit = stepLimit(ch.rpcTimeout);
  const auto until = Clock::now() + limit;
  // The broker numbers the publications of a channel in confirm mode from 1: this one's tag, known
  // before its ack can come.
  const std::uint64_t seq = ch.publishSeq + 1;
  if (ch.confirmMode) {
    std::lock_guard<std::mutex> g(confirmLock_);
    ch.confirms[seq] = 0;
  }
  const int status = boundedLocked(limit, [&] {
    return amqp_basic_publish(conn_, ch.id, Bytes(exchange), Bytes(routingKey), mandatory ? 1 : 0, 0, &props,
                              Bytes(body));
  });
  if (status != AMQP_STATUS_OK) {
    if (ch.confirmMode) {
      std::lock_guard<std::mutex> g(confirmLock_);
      ch.confirms.erase(seq);
    }
    if (RabbitMq::IsTransportFailure(status)) {
      failLocked(status, "a publication");
      interruptedLocked(ch);
    }
    throw AmqpException(std::string("Cannot publish the message: ") + amqp_error_string2(status));
  }
  if (!ch.confirmMode) return std::nullopt;
  ch.publishSeq = seq;
  return PendingConfirm{seq, until, limit};
}

void ConnectionCore::awaitConfirm(ChannelState& ch, const PendingConfirm& pending) {
  const char* what = "the broker's confirm of a publication";
  // One waiter at a time reads for all of them, waiting for the socket with no lock and taking the io lock
  // only to handle what came; the others wait to be handed their confirms (a caller's round trip on the
  // connection hands them over too). Several publications of any number of callers are in flight at once,
  // each matched to its confirm by delivery tag, and a send never waits for a reader.
  constexpr std::chrono::milliseconds kSlice{2};
  constexpr std::chrono::microseconds kReaderLook{250};
  AnnounceIfClosed announce{*this};
  CallerMark caller(*this);
  const auto answered = [&] { return ch.confirms[pending.seq] != 0 || !ch.open || !open_; };
  std::unique_lock<std::mutex> g(confirmLock_);
  while (!answered()) {
    const auto now = Clock::now();
    if (now >= pending.until) break;
    const auto slice = std::min<Clock::duration>(pending.until - now, kSlice);
    if (reading_) {
      // Another waiter reads; it hands over its turn when its own confirm has come.
      confirmed_.wait_for(g, slice);
      continue;
    }
    reading_ = true;
    g.unlock();
    // The reader waits for the socket with no lock at all, so that other callers send meanwhile, then
    // takes the io lock only to handle what came. Its own confirm may come through another caller's
    // read meanwhile: it looks again after a short while.
    RabbitMq::WaitReadable(socket_, std::min<Clock::duration>(slice, kReaderLook));
    if (io_.try_lock_for(kSlice)) {
      std::lock_guard<TimedMutex> io(io_, std::adopt_lock);
      AfterIo release{*this};
      if (open_) boundedLocked(kSlice, [&] { pumpLocked(); });
    }
    g.lock();
    reading_ = false;
    confirmed_.notify_all();
  }
  const int outcome = ch.confirms[pending.seq];
  ch.confirms.erase(pending.seq);
  g.unlock();
  if (outcome == 1) return;
  if (outcome == 2) throw AmqpException("The broker did not accept the message (basic.nack)");
  if (open_ && ch.open) {
    withIo([&] {
      if (open_) timedOutLocked(what, pending.limit);
    });
  }
  interruptedLocked(ch);
}

void ConnectionCore::notifyConfirmWaiters() {
  { std::lock_guard<std::mutex> g(confirmLock_); }
  confirmed_.notify_all();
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
  const auto limit = stepLimit(ch.rpcTimeout);
  const bool answered = boundedLocked(limit, [&] {
    checkSendLocked(amqp_send_method(conn_, ch.id, AMQP_BASIC_GET_METHOD, &req), ch, "a send");
    return waitLocked([&] { return ch.got.has_value() || ch.reply.has_value() || !ch.open; }, limit,
                      "basic.get-ok");
  });
  if (!answered) timedOutLocked("basic.get-ok", limit);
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
  const auto limit = stepLimit(closeTimeout_);
  if (!roundTripLocked(ch, AMQP_CHANNEL_CLOSE_METHOD, &req, {AMQP_CHANNEL_CLOSE_OK_METHOD}, limit, what)) {
    abortClosingLocked(what, limit);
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
  const char* what = "connection.close-ok";
  const auto limit = stepLimit(closeTimeout_);
  const int answered = boundedLocked(limit, [&] {
    const int status = amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_METHOD, &req);
    if (status != AMQP_STATUS_OK) {
      failLocked(status, "connection.close");
      return -1;
    }
    return waitLocked([&] { return closeOk_; }, limit, what) ? 1 : 0;
  });
  if (answered < 0) throw OperationInterruptedException(*closeReason());
  if (answered == 0) {
    abortClosingLocked(what, limit);
    return;
  }
  if (!open_) throw OperationInterruptedException(*closeReason());
  markClosedLocked(ApplicationClose(), true);
}

void ConnectionCore::abortLocked() {
  if (!open_) return;
  amqp_connection_close_t req{};
  req.reply_code = ReplyCodes::ReplySuccess;
  req.reply_text = amqp_cstring_bytes("Goodbye");
  // Best effort, no wait for the close-ok; a send the broker does not take ends at the close limit.
  boundedLocked(stepLimit(closeTimeout_), [&] { return amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_METHOD, &req); });
  markClosedLocked(ApplicationClose());
}

}  // namespace QvMT4Connector::Amqp
