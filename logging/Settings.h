#pragma once
// What a log configuration asks for: the threshold and the outputs of the root logger, which every
// named logger of the library passes its lines to.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/Level.h"

namespace QvMT4Connector::Logging {

// A file per local date, named from the base file and the date pattern.
struct RollingFileSettings {
  std::string file;                  // base file as configured, "\" or "/" separated
  std::filesystem::path path;        // the base file it names, as the configuration step located it
  std::string datePattern = ".yyyy-MM-dd";  // .NET date format of the suffix
  bool appendToFile = true;          // false empties the file at every opening
  int maxDateRollBackups = -1;       // dates kept before today; negative keeps every file
  bool preserveExtension = false;    // the date goes before the extension instead of after the name
};

struct AppenderSettings {
  enum class Kind { RollingFile, Console };
  Kind kind = Kind::RollingFile;
  std::string name;
  std::string pattern;               // PatternLayout conversion pattern
  bool standardError = false;        // Console: standard error instead of standard output
  RollingFileSettings rollingFile;   // RollingFile
};

struct Settings {
  std::int32_t threshold = static_cast<std::int32_t>(Level::Debug);  // kThresholdAll .. kThresholdOff
  std::vector<AppenderSettings> appenders;
};

// A path as configurations write it ("experts\logs\x.log"), resolved against a folder when relative.
// "/" separates on every system we build for, so "\" becomes "/". The text is UTF-8, as XML gives it.
inline std::filesystem::path ConfiguredPath(std::string_view path, const std::filesystem::path& folder) {
  std::string generic(path);
  std::replace(generic.begin(), generic.end(), '\\', '/');
  const std::filesystem::path p = std::filesystem::u8path(generic);
  return (p.is_absolute() ? p : folder / p).lexically_normal();
}

// Where the configuration step puts a configured file: the host decides what relative paths mean.
using FileLocator = std::function<std::filesystem::path(std::string_view configured)>;

}  // namespace QvMT4Connector::Logging
