#pragma once
#include <filesystem>
#include <string_view>

namespace QvMT4Connector {

// Where the log files of a configuration go. A relative path names a file under the terminal's
// installation folder, as it always has; where its folder there cannot be written (a terminal under
// Program Files), it goes to the terminal's data folder instead, the one whose MQL4\Libraries holds
// this library: "experts\logs\..." becomes "MQL4\Logs\..." ("MQL5\Logs\..." for MetaTrader 5), beside the
// terminal's own logs, and any
// other relative path resolves against the data folder itself. A library outside MQL4\Libraries
// (the old experts\libraries, or a test host) has no data folder, and the path stays where it was.
// Absolute paths are used as written. Every choice is reported on the logging's diagnostic channel.
class LogLocation {
 public:
  LogLocation(std::filesystem::path installationFolder, std::filesystem::path libraryFile);

  // The file a configured path names; creates its folder when that folder can be written.
  std::filesystem::path Locate(std::string_view configured) const;

  // The data folder that holds <data>\MQL4\Libraries\<library> (MQL5 for MetaTrader 5); empty when the
  // library is elsewhere.
  static std::filesystem::path DataFolderOf(const std::filesystem::path& libraryFile);

 private:
  std::filesystem::path installationFolder_;
  std::filesystem::path libraryFile_;
};

}  // namespace QvMT4Connector
