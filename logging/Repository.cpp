#include "logging/Repository.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

#include <atomic>
#include <climits>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/Diagnostic.h"
#include "logging/Outputs.h"
#include "logging/Testing.h"

namespace QvMT4Connector::Logging {

// spdlog's logger is what a named logger is made of.
class NamedLogger : public spdlog::logger {
 public:
  using spdlog::logger::logger;
};

namespace {
using spdlog::details::log_msg;

std::string_view View(spdlog::string_view_t s) { return {s.data(), s.size()}; }

spdlog::level::level_enum ThresholdToSpdlog(std::int32_t threshold) {
  if (threshold <= kThresholdAll) return spdlog::level::trace;
  if (threshold >= kThresholdOff) return spdlog::level::off;
  return ToSpdlog(static_cast<Level>(threshold));
}

struct Taps {
  std::mutex lock;
  int next = 1;
  std::map<int, Testing::Tap> taps;
  std::atomic<bool> any{false};  // outside the tests there are none, and a line takes no lock for them

  void Notify(const log_msg& msg) {
    if (!any.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> g(lock);
    const auto level = static_cast<std::int32_t>(FromSpdlog(msg.level));
    for (auto& entry : taps) entry.second(level, View(msg.logger_name), View(msg.payload));
  }
};

// The one sink of every logger: hands each line to the configured outputs.
class RootSink final : public spdlog::sinks::sink {
 public:
  void log(const log_msg& msg) override {
    {
      std::shared_lock<std::shared_mutex> g(lock_);
      for (const auto& output : outputs_) {
        try {
          output->log(msg);
        } catch (const std::exception& e) {
          Diagnostic(e.what());
        }
      }
    }
    taps.Notify(msg);
  }
  void flush() override {}
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  // The old outputs close before the new ones open: a file is held by one writer at a time.
  // Lines logged meanwhile wait for the new outputs.
  void Replace(const std::vector<AppenderSettings>& appenders) {
    std::unique_lock<std::shared_mutex> g(lock_);
    outputs_.clear();
    for (const auto& settings : appenders) outputs_.push_back(MakeOutput(settings));
  }

  Taps taps;

 private:
  std::shared_mutex lock_;
  std::vector<std::shared_ptr<spdlog::sinks::sink>> outputs_;
};

struct Registry {
  std::mutex lock;  // guards loggers and threshold changes
  std::map<std::string, std::shared_ptr<NamedLogger>, std::less<>> loggers;
  std::int32_t threshold = kThresholdOff;  // nothing is enabled before a configuration
  std::shared_ptr<RootSink> root = std::make_shared<RootSink>();

  void SetThreshold(std::int32_t value) {
    std::lock_guard<std::mutex> g(lock);
    threshold = value;
    for (auto& entry : loggers) entry.second->set_level(ThresholdToSpdlog(value));
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: logging goes on during static destruction
  // Its files, though, close when the library goes (FreeLibrary, dlclose, exit): a library loaded
  // again finds its log file free instead of held by the handle of the one before. Made after r,
  // so whatever logs from a destructor and was made later still writes first.
  static const struct FileCloser {
    ~FileCloser() { r->root->Replace({}); }
  } closer;
  return *r;
}
}  // namespace

namespace Repository {

std::shared_ptr<NamedLogger> GetLogger(std::string_view name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> g(r.lock);
  const auto found = r.loggers.find(name);
  if (found != r.loggers.end()) return found->second;
  auto log = std::make_shared<NamedLogger>(std::string(name), r.root);
  log->set_level(ThresholdToSpdlog(r.threshold));
  log->set_error_handler([](const std::string& message) { Diagnostic(message); });
  r.loggers.emplace(std::string(name), log);
  return log;
}

bool IsEnabled(const NamedLogger& log, Level level) { return log.should_log(ToSpdlog(level)); }

void Write(NamedLogger& log, Level level, std::string_view message, std::string_view errorText) noexcept {
  try {
    if (errorText.empty()) {
      log.log(ToSpdlog(level), spdlog::string_view_t(message.data(), message.size()));
      return;
    }
    std::string payload;
    payload.reserve(message.size() + 2 + errorText.size());
    payload.append(message).append("\r\n").append(errorText);
    const int split = message.size() > INT_MAX ? INT_MAX : static_cast<int>(message.size());
    log.log(spdlog::source_loc{kErrorTextTag, split, nullptr}, ToSpdlog(level),
            spdlog::string_view_t(payload.data(), payload.size()));
  } catch (const std::exception& e) {
    Diagnostic(e.what());
  } catch (...) {
    Diagnostic("unknown failure while writing a line");
  }
}

void Apply(const Settings& settings) {
  Registry& r = registry();
  r.root->Replace(settings.appenders);
  r.SetThreshold(settings.threshold);
}

}  // namespace Repository

namespace Testing {
int AddTap(Tap tap) {
  Taps& t = registry().root->taps;
  std::lock_guard<std::mutex> g(t.lock);
  const int id = t.next++;
  t.taps.emplace(id, std::move(tap));
  t.any.store(true, std::memory_order_release);
  return id;
}

void RemoveTap(int id) {
  Taps& t = registry().root->taps;
  std::lock_guard<std::mutex> g(t.lock);
  t.taps.erase(id);
  t.any.store(!t.taps.empty(), std::memory_order_release);
}

void Reset() {
  Registry& r = registry();
  r.root->Replace({});
  r.SetThreshold(kThresholdOff);
}
}  // namespace Testing

}  // namespace QvMT4Connector::Logging
