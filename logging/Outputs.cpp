#include "logging/Outputs.h"

#include <spdlog/sinks/base_sink.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "logging/DateRolledFile.h"
#include "logging/PatternLayout.h"
#include "platform/Platform.h"

namespace QvMT4Connector::Logging {
namespace {
using spdlog::details::log_msg;

std::string_view View(spdlog::string_view_t s) { return {s.data(), s.size()}; }

// The lines of an spdlog message as our layouts see them.
Event EventOf(const log_msg& msg, const Platform::LocalTime& now, bool withThread) {
  Event event;
  event.time = now;
  event.level = FromSpdlog(msg.level);
  event.logger = View(msg.logger_name);
  event.message = View(msg.payload);
  const auto split = static_cast<std::size_t>(msg.source.line);
  if (msg.source.filename == kErrorTextTag && split + 2 <= event.message.size()) {
    event.errorText = event.message.substr(split + 2);
    event.message = event.message.substr(0, split);
  }
  if (withThread) event.thread = Platform::ThreadId();
  return event;
}

// An output that renders each line by a pattern layout; spdlog's own formatters are not used.
class LayoutSink : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  explicit LayoutSink(const std::string& pattern) : layout_(pattern) {}
  // Writes one rendered line; `now` is the time the line carries.
  virtual void Output(const Platform::LocalTime& now, std::string_view line) = 0;

 private:
  void sink_it_(const log_msg& msg) final {
    const Platform::LocalTime now = Platform::LocalNow();
    line_.clear();
    layout_.Render(EventOf(msg, now, layout_.ShowsThread()), line_);
    Output(now, line_);
  }
  void flush_() override {}
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

  PatternLayout layout_;
  std::string line_;  // reused under the sink's lock
};

class ConsoleSink final : public LayoutSink {
 public:
  ConsoleSink(const std::string& pattern, bool standardError)
      : LayoutSink(pattern), stream_(standardError ? stderr : stdout) {}

 private:
  void Output(const Platform::LocalTime&, std::string_view line) override {
    if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size() || std::fflush(stream_) != 0) {
      throw std::runtime_error("cannot write to the console");
    }
  }
  std::FILE* stream_;
};

class DateRolledFileSink final : public LayoutSink {
 public:
  DateRolledFileSink(const std::string& pattern, const RollingFileSettings& settings)
      : LayoutSink(pattern), file_(settings, Platform::LocalNow()) {}

 private:
  void Output(const Platform::LocalTime& now, std::string_view line) override { file_.Write(now, line); }
  DateRolledFile file_;
};
}  // namespace

spdlog::level::level_enum ToSpdlog(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Fatal: return spdlog::level::critical;
  }
  return spdlog::level::err;
}

Level FromSpdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::err: return Level::Error;
    default: return Level::Fatal;
  }
}

std::shared_ptr<spdlog::sinks::sink> MakeOutput(const AppenderSettings& settings) {
  if (settings.kind == AppenderSettings::Kind::Console) {
    return std::make_shared<ConsoleSink>(settings.pattern, settings.standardError);
  }
  return std::make_shared<DateRolledFileSink>(settings.pattern, settings.rollingFile);
}

}  // namespace QvMT4Connector::Logging
