#pragma once
// The shutdown reasons that the layer makes itself.
#include <amqp.h>

#include <cstdint>
#include <string>

#include "amqp/Amqp.h"

namespace QvMT4Connector::Amqp {

// A close sent by the broker (connection.close or channel.close).
ShutdownEventArgs PeerClose(std::uint16_t code, amqp_bytes_t text, std::uint16_t classId, std::uint16_t methodId);
// A close the library noticed or decided itself (lost socket, missed heartbeats, time limits).
ShutdownEventArgs LibraryClose(std::string text, std::string cause);
// An orderly close asked for by the application.
ShutdownEventArgs ApplicationClose();

}  // namespace QvMT4Connector::Amqp
