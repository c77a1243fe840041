#pragma once
// The registry of named loggers, all writing through the root's outputs, which a configuration
// replaces while other threads go on logging.
#include <memory>
#include <string_view>

#include "logging/Level.h"
#include "logging/Settings.h"

namespace QvMT4Connector::Logging {

// One named logger of the engine; what it is made of stays inside the engine.
class NamedLogger;

namespace Repository {

// The one logger of that name (compared exactly), made on first request.
std::shared_ptr<NamedLogger> GetLogger(std::string_view name);

bool IsEnabled(const NamedLogger& log, Level level);

// Hands one line to the logger; a non-empty errorText follows the rendered line. Never throws:
// failures go to the diagnostic channel.
void Write(NamedLogger& log, Level level, std::string_view message, std::string_view errorText) noexcept;

// Closes the root's outputs, opens those of the settings and applies their threshold to every logger.
void Apply(const Settings& settings);

}  // namespace Repository
}  // namespace QvMT4Connector::Logging
