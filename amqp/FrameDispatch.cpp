// Frame dispatch: reading frames within a time limit and handing each to the round trip, the
// confirm or the message that waits for it, or to the close it announces.
#include <string>
#include <utility>

#include "amqp/ConnectionCore.h"
#include "amqp/RabbitMq.h"
#include "amqp/Reasons.h"

namespace QvMT4Connector::Amqp {

using Clock = std::chrono::steady_clock;

// Handles every frame that has already arrived, without waiting.
void ConnectionCore::pumpLocked() {
  while (open_) {
    amqp_frame_t frame;
    const int status = RabbitMq::WaitFrame(conn_, frame, Clock::duration::zero());
    if (status == AMQP_STATUS_TIMEOUT) return;
    if (status != AMQP_STATUS_OK) {
      failLocked(status, "the wait for frames");
      return;
    }
    dispatchLocked(frame);
  }
}

bool ConnectionCore::waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit,
                                const char* what) {
  const auto deadline = Clock::now() + limit;
  while (open_ && !done()) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return false;
    amqp_frame_t frame;
    const int status = RabbitMq::WaitFrame(conn_, frame, left);
    if (status == AMQP_STATUS_TIMEOUT) continue;
    if (status != AMQP_STATUS_OK) {
      failLocked(status, what);
      return true;
    }
    dispatchLocked(frame);
  }
  return true;
}

void ConnectionCore::dispatchConnectionLocked(const amqp_method_t& method) {
  switch (method.id) {
    case AMQP_CONNECTION_CLOSE_METHOD: {
      const auto* m = static_cast<const amqp_connection_close_t*>(method.decoded);
      auto reason = PeerClose(m->reply_code, m->reply_text, m->class_id, m->method_id);
      amqp_connection_close_ok_t ok{};
      amqp_send_method(conn_, 0, AMQP_CONNECTION_CLOSE_OK_METHOD, &ok);
      markClosedLocked(std::move(reason), true);
      return;
    }
    case AMQP_CONNECTION_CLOSE_OK_METHOD:
      closeOk_ = true;
      return;
    default:  // connection.blocked / unblocked: nothing to do for a client that waits for confirms anyway
      return;
  }
}

void ConnectionCore::dispatchLocked(const amqp_frame_t& frame) {
  if (frame.frame_type == AMQP_FRAME_METHOD && frame.channel == 0) {
    dispatchConnectionLocked(frame.payload.method);
    return;
  }
  const auto it = channels_.find(frame.channel);
  if (it == channels_.end()) return;
  ChannelState& ch = *it->second;
  if (frame.frame_type != AMQP_FRAME_METHOD) {
    dispatchContentLocked(ch, frame);
    return;
  }

  const amqp_method_t& method = frame.payload.method;
  switch (method.id) {
    case AMQP_CHANNEL_CLOSE_METHOD: {
      const auto* m = static_cast<const amqp_channel_close_t*>(method.decoded);
      const auto reason = PeerClose(m->reply_code, m->reply_text, m->class_id, m->method_id);
      amqp_channel_close_ok_t ok{};
      amqp_send_method(conn_, ch.id, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
      markChannelClosedLocked(ch, reason);
      channels_.erase(it);
      return;
    }
    case AMQP_BASIC_ACK_METHOD:
    case AMQP_BASIC_NACK_METHOD: {
      const bool ack = method.id == AMQP_BASIC_ACK_METHOD;
      const auto* a = static_cast<const amqp_basic_ack_t*>(method.decoded);
      const auto* n = static_cast<const amqp_basic_nack_t*>(method.decoded);
      const std::uint64_t tag = ack ? a->delivery_tag : n->delivery_tag;
      const bool multiple = (ack ? a->multiple : n->multiple) != 0;
      const int outcome = ack ? 1 : 2;
      {
        std::lock_guard<std::mutex> g(confirmLock_);
        for (auto& [seq, state] : ch.confirms) {
          if (seq == tag || (multiple && seq <= tag)) state = outcome;
        }
      }
      confirmed_.notify_all();
      return;
    }
    case AMQP_BASIC_GET_OK_METHOD: {
      const auto* m = static_cast<const amqp_basic_get_ok_t*>(method.decoded);
      ch.incoming = BasicGetResult{};
      ch.incoming.DeliveryTag = m->delivery_tag;
      ch.incoming.Redelivered = m->redelivered != 0;
      ch.incoming.Exchange = RabbitMq::Text(m->exchange);
      ch.incoming.RoutingKey = RabbitMq::Text(m->routing_key);
      ch.incoming.MessageCount = m->message_count;
      ch.receiving = true;
      ch.keep = true;
      return;
    }
    case AMQP_BASIC_DELIVER_METHOD:
    case AMQP_BASIC_RETURN_METHOD:
      // Content that no call waits for (this client subscribes no consumer): read and drop it.
      ch.receiving = true;
      ch.keep = false;
      return;
    default:
      for (const auto id : ch.expected) {
        if (id == method.id) {
          ch.reply = method;
          return;
        }
      }
      return;
  }
}

// The header and body frames of the message that the channel is assembling.
void ConnectionCore::dispatchContentLocked(ChannelState& ch, const amqp_frame_t& frame) {
  if (!ch.receiving) return;
  if (frame.frame_type == AMQP_FRAME_HEADER) {
    ch.bodyLeft = frame.payload.properties.body_size;
    const auto* props = static_cast<const amqp_basic_properties_t*>(frame.payload.properties.decoded);
    ch.incoming.PropertyFlags = props ? static_cast<std::uint16_t>(props->_flags) : 0;
    ch.incoming.Body.clear();
    ch.incoming.Body.reserve(static_cast<std::size_t>(ch.bodyLeft));
  } else if (frame.frame_type == AMQP_FRAME_BODY) {
    const auto& b = frame.payload.body_fragment;
    ch.incoming.Body.append(static_cast<const char*>(b.bytes), b.len);
    ch.bodyLeft = b.len >= ch.bodyLeft ? 0 : ch.bodyLeft - b.len;
  } else {
    return;
  }
  if (ch.bodyLeft == 0) {
    ch.receiving = false;
    if (ch.keep) ch.got = std::move(ch.incoming);
  }
}

}  // namespace QvMT4Connector::Amqp
