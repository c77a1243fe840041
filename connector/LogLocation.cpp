#include "connector/LogLocation.h"

#include <iterator>
#include <string>
#include <utility>

#include "logging/Diagnostic.h"
#include "logging/Settings.h"
#include "platform/Platform.h"

namespace QvMT4Connector {
namespace fs = std::filesystem;

namespace {
// A folder name as Windows compares it: ASCII letters in either case.
bool SameName(const fs::path& name, std::string_view expected) {
  const fs::path::string_type& text = name.native();
  if (text.size() != expected.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<decltype(c)>(c - 'A' + 'a');
    char e = expected[i];
    if (e >= 'A' && e <= 'Z') e = static_cast<char>(e - 'A' + 'a');
    if (c != static_cast<decltype(c)>(static_cast<unsigned char>(e))) return false;
  }
  return true;
}

// The terminal's MQL folder (MQL4, or MQL5 for MetaTrader 5) whose Libraries holds the library.
bool InMqlLibraries(const fs::path& libraryFile) {
  const fs::path libraries = libraryFile.parent_path();
  const fs::path mql = libraries.parent_path().filename();
  return SameName(libraries.filename(), "Libraries") && (SameName(mql, "MQL4") || SameName(mql, "MQL5"));
}

// The data folder's counterpart of a relative path under the installation folder: the terminal keeps
// in MQL4\Logs (MQL5\Logs) what older terminals kept in experts\logs.
fs::path InDataFolder(const fs::path& relative, const fs::path& data, const fs::path& mql) {
  auto part = relative.begin();
  if (std::distance(relative.begin(), relative.end()) > 2 && SameName(*part, "experts") &&
      SameName(*std::next(part), "logs")) {
    fs::path moved = data / mql / "Logs";
    for (std::advance(part, 2); part != relative.end(); ++part) moved /= *part;
    return moved.lexically_normal();
  }
  return (data / relative).lexically_normal();
}
}  // namespace

LogLocation::LogLocation(fs::path installationFolder, fs::path libraryFile)
    : installationFolder_(std::move(installationFolder)), libraryFile_(std::move(libraryFile)) {}

fs::path LogLocation::DataFolderOf(const fs::path& libraryFile) {
  if (!InMqlLibraries(libraryFile)) return {};
  return libraryFile.parent_path().parent_path().parent_path();
}

fs::path LogLocation::Locate(std::string_view configured) const {
  const fs::path installed = Logging::ConfiguredPath(configured, installationFolder_);
  const fs::path relative = Logging::ConfiguredPath(configured, {});
  if (relative.has_root_path()) return installed;  // the configuration's own choice

  const fs::path folder = installed.parent_path();
  const std::string failure = Platform::FolderWriteFailure(folder);
  if (failure.empty()) {
    Logging::Diagnostic("the log goes to " + Platform::PathText(folder) +
                        " in the terminal's installation folder, which can be written");
    return installed;
  }
  const fs::path data = DataFolderOf(libraryFile_);
  if (data.empty()) {
    Logging::Diagnostic(Platform::PathText(folder) + " in the terminal's installation folder cannot be written (" +
                        failure + "), and the library is not in a terminal's MQL4\\Libraries or MQL5\\Libraries " +
                        "folder (" + Platform::PathText(libraryFile_) +
                        "), so there is no data folder to put the log in instead");
    return installed;
  }
  const fs::path moved = InDataFolder(relative, data, libraryFile_.parent_path().parent_path().filename());
  Logging::Diagnostic("the log goes to " + Platform::PathText(moved.parent_path()) +
                      " in the terminal's data folder, since " + Platform::PathText(folder) +
                      " in its installation folder cannot be written (" + failure + ")");
  return moved;
}

}  // namespace QvMT4Connector
