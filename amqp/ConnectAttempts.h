#pragma once
// What became of connection attempts, so that calls do not each wait out an attempt of their own:
// - An attempt that ran out of time is remembered by host and port for a short pause: an attempt to the
//   same place within that pause fails at once with the same text (the second connection of a start,
//   calls after a failing reconnection).
// - An attempt in flight is shared: a call that began while an attempt to the same connection (host,
//   port, virtual host, user) ran, and would then make one itself, takes that attempt's failure at once.
// - A call that ran out of time waiting for such an attempt (behind the lock of its caller) can still
//   take the failure text of the attempt that held it up.
#include <chrono>
#include <optional>
#include <string>

namespace QvMT4Connector::Amqp::ConnectAttempts {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPause{2000};

// The text of an attempt to `endpoint` (host:port) that ran out of time less than kPause ago.
std::optional<std::string> RecentTimeout(const std::string& endpoint);
// The text of an attempt to `connection` that failed at or after `since`.
std::optional<std::string> FailedSince(const std::string& connection, Clock::time_point since);
// Waits at most `grace` for the attempts in flight to end, then the text of the latest attempt that failed
// at or after `since`, if any.
std::optional<std::string> AwaitFailureSince(Clock::time_point since, std::chrono::milliseconds grace);

// An attempt begins; it ends with exactly one of the two records below.
void Begin();
void RecordFailure(const std::string& endpoint, const std::string& connection, const std::string& text,
                   bool timedOut);
void RecordSuccess(const std::string& endpoint, const std::string& connection);

}  // namespace QvMT4Connector::Amqp::ConnectAttempts
