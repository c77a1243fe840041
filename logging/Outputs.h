#pragma once
// The outputs a configuration can name, as spdlog sinks that render each line by a pattern layout:
// the console and the date-rolled file. Only the engine's own files include this header.
#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include <memory>

#include "logging/Level.h"
#include "logging/Settings.h"

namespace QvMT4Connector::Logging {

// A line with an error object carries "message CR LF error text" as its spdlog payload, so every sink
// shows both; this source file name marks such a payload, and the source line tells where the message
// ends, so that the layouts can put the error text after the whole line.
constexpr char kErrorTextTag[] = "qv:error-text";

spdlog::level::level_enum ToSpdlog(Level level);
Level FromSpdlog(spdlog::level::level_enum level);

// Opens the output; a file that cannot be opened is reported on the diagnostic channel, not thrown.
std::shared_ptr<spdlog::sinks::sink> MakeOutput(const AppenderSettings& settings);

}  // namespace QvMT4Connector::Logging
