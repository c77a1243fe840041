#pragma once
// The five levels of the engine's loggers, ordered by severity; the numbers are the engine's own.
#include <cstdint>

namespace QvMT4Connector::Logging {

enum class Level : std::int32_t {
  Debug = 1,
  Info = 2,
  Warn = 3,
  Error = 4,
  Fatal = 5,
};

// A threshold admits every level at or above it; these two admit all and none.
constexpr std::int32_t kThresholdAll = 0;
constexpr std::int32_t kThresholdOff = static_cast<std::int32_t>(Level::Fatal) + 1;

// The name written to the log: "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
inline const char* LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  return "ERROR";
}

}  // namespace QvMT4Connector::Logging
