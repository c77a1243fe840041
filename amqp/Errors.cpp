// Shutdown reasons and the layer's error kinds.
#include <string>
#include <utility>

#include "amqp/Amqp.h"
#include "amqp/RabbitMq.h"
#include "amqp/Reasons.h"

namespace QvMT4Connector::Amqp {

namespace {
const char* InitiatorName(ShutdownInitiator i) {
  switch (i) {
    case ShutdownInitiator::Application:
      return "Application";
    case ShutdownInitiator::Peer:
      return "Peer";
    case ShutdownInitiator::Library:
      break;
  }
  return "Library";
}
}  // namespace

ShutdownEventArgs PeerClose(std::uint16_t code, amqp_bytes_t text, std::uint16_t classId, std::uint16_t methodId) {
  ShutdownEventArgs r;
  r.Initiator = ShutdownInitiator::Peer;
  r.ReplyCode = code;
  r.ReplyText = RabbitMq::Text(text);
  r.ClassId = classId;
  r.MethodId = methodId;
  return r;
}

ShutdownEventArgs LibraryClose(std::string text, std::string cause) {
  ShutdownEventArgs r;
  r.Initiator = ShutdownInitiator::Library;
  r.ReplyCode = ReplyCodes::InternalError;
  r.ReplyText = std::move(text);
  r.Cause = std::move(cause);
  return r;
}

ShutdownEventArgs ApplicationClose() {
  ShutdownEventArgs r;
  r.Initiator = ShutdownInitiator::Application;
  r.ReplyCode = ReplyCodes::ReplySuccess;
  r.ReplyText = "Goodbye";
  return r;
}

std::string ShutdownEventArgs::ToString() const {
  std::string s = "AMQP close-reason, initiated by ";
  s += InitiatorName(Initiator);
  s += ", code=" + std::to_string(ReplyCode) + ", text='" + ReplyText + "', classId=" + std::to_string(ClassId) +
       ", methodId=" + std::to_string(MethodId);
  if (!Cause.empty()) s += ", cause=" + Cause;
  return s;
}

void CheckShortString(std::string_view what, std::string_view text) {
  if (text.size() <= MaxShortStringBytes) return;
  throw AmqpException("The " + std::string(what) + " is too long: " + std::to_string(text.size()) +
                      " bytes; AMQP allows at most " + std::to_string(MaxShortStringBytes) + ".");
}

AlreadyClosedException::AlreadyClosedException(ShutdownEventArgs reason)
    : AmqpException("Already closed: The AMQP operation was interrupted: " + reason.ToString()),
      reason_(std::move(reason)) {}

OperationInterruptedException::OperationInterruptedException(ShutdownEventArgs reason)
    : AmqpException("The AMQP operation was interrupted: " + reason.ToString()), reason_(std::move(reason)) {}

}  // namespace QvMT4Connector::Amqp
