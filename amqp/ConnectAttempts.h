#pragma once
// Connection attempts that ran out of time, remembered by host and port for a short pause. An attempt
// to the same place within that pause fails at once with the same text: calls queued behind a failing
// reconnection, or the second connection of a start, do not each wait out their own limit. An attempt
// that fails quickly (refused, login denied) is not remembered: repeating it costs nothing.
#include <chrono>
#include <optional>
#include <string>

namespace QvMT4Connector::Amqp::ConnectAttempts {

constexpr std::chrono::milliseconds kPause{2000};

// The text of an attempt to `endpoint` that ran out of time less than kPause ago.
std::optional<std::string> RecentTimeout(const std::string& endpoint);
void RecordTimeout(const std::string& endpoint, const std::string& text);
void RecordSuccess(const std::string& endpoint);

}  // namespace QvMT4Connector::Amqp::ConnectAttempts
