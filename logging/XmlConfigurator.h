#pragma once
// The log configuration step that every Logger construction runs.
#include <string_view>

#include "logging/Settings.h"

namespace QvMT4Connector::Logging::XmlConfigurator {

// Configures the loggers from "experts\config\log4net_qvmt4_config.xml" under the current
// directory when that file exists, else from the built-in text. Each output file goes where
// `locate` puts it, once the configuration has been read whole; without a locator a relative path
// resolves against the executable's folder. Failures go to the diagnostic channel and leave the
// configuration as it was; nothing is thrown.
void Configure(std::string_view builtInText, const FileLocator& locate = {}) noexcept;

}  // namespace QvMT4Connector::Logging::XmlConfigurator
