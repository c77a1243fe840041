// Where the log goes: the installation folder while it can be written, else the data folder whose
// MQL4\Libraries holds the library, with the choice on the diagnostic channel. Real folders; what
// stops a write is a file where a folder must go, which stops root too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LogSandbox.h"
#include "connector/LogLocation.h"
#include "connector/interface/FLogger.h"

namespace {
namespace fs = std::filesystem;
using QvMT4Connector::LogLocation;
using QvMT4Connector::Interface::FLogger;
using QvMT4Connector::TestSupport::LogSandbox;
namespace Platform = QvMT4Connector::Platform;

struct DataFolderCase {
  const char* library;   // under the sandbox, "/" separated
  const char* data;      // under the sandbox; nullptr: none
};

TEST(LogLocation, TheDataFolderIsTheOneAboveMqlLibraries) {
  const fs::path root = fs::path("terminals") / "one";
  const DataFolderCase cases[] = {
      {"data/MQL4/Libraries/QvMT4Connector.dll", "data"},
      {"data/mql4/LIBRARIES/QvMT4Connector.dll", "data"},  // Windows names ignore letter case
      {"install/experts/libraries/QvMT4Connector.dll", nullptr},
      {"data/MQL4/Libraries/sub/QvMT4Connector.dll", nullptr},
      {"data/MQL5/Libraries/QvMT4Connector.dll", "data"},  // MetaTrader 5's 64-bit library
      {"data/MQL6/Libraries/QvMT4Connector.dll", nullptr},
      {"build/tests/qv_tests", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    const fs::path expected = c.data ? (root / c.data) : fs::path();
    EXPECT_EQ(LogLocation::DataFolderOf((root / c.library).lexically_normal()), expected.lexically_normal());
  }
  EXPECT_EQ(LogLocation::DataFolderOf({}), fs::path());
}

struct LocateCase {
  const char* name;
  bool installWritable;
  const char* library;     // under the sandbox
  const char* configured;  // as a configuration writes it
  const char* expected;    // under the sandbox
  const char* said;        // in the one diagnostic
};

TEST(LogLocation, RelativePathsGoWhereTheLogCanBeWritten) {
  const LocateCase cases[] = {
      {"writable installation", true, "data/MQL4/Libraries/QvMT4Connector.dll",
       "experts\\logs\\QvMT4Connector\\QvMT4Connector.log", "install/experts/logs/QvMT4Connector/QvMT4Connector.log",
       "in the terminal's installation folder, which can be written"},
      {"the built-in file moves to MQL4/Logs", false, "data/MQL4/Libraries/QvMT4Connector.dll",
       "experts\\logs\\QvMT4Connector\\QvMT4Connector.log", "data/MQL4/Logs/QvMT4Connector/QvMT4Connector.log",
       "in the terminal's data folder, since "},
      {"a configured file under experts/logs moves too", false, "data/MQL4/Libraries/QvMT4Connector.dll",
       "Experts/LOGS/custom/custom.log", "data/MQL4/Logs/custom/custom.log", "in the terminal's data folder"},
      {"MetaTrader 5's library logs to MQL5/Logs", false, "data/MQL5/Libraries/QvMT4Connector.dll",
       "experts\\logs\\QvMT4Connector\\QvMT4Connector.log", "data/MQL5/Logs/QvMT4Connector/QvMT4Connector.log",
       "in the terminal's data folder, since "},
      {"any other relative path resolves in the data folder", false, "data/MQL4/Libraries/QvMT4Connector.dll",
       "mine\\a.log", "data/mine/a.log", "in the terminal's data folder"},
      {"no data folder keeps the path", false, "install/experts/libraries/QvMT4Connector.dll",
       "experts\\logs\\QvMT4Connector\\QvMT4Connector.log", "install/experts/logs/QvMT4Connector/QvMT4Connector.log",
       "so there is no data folder to put the log in instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogSandbox sandbox;
    const fs::path install = sandbox.Folder() / "install";
    // A file where the first folder of the path must go.
    std::string top(c.configured);
    top = top.substr(0, top.find_first_of("\\/"));
    if (!c.installWritable) LogSandbox::WriteFile(install / top, "not a folder");

    const fs::path located = LogLocation(install, sandbox.Folder() / c.library).Locate(c.configured);

    const fs::path expected = (sandbox.Folder() / c.expected).lexically_normal();
    EXPECT_EQ(located, expected);
    const auto said = sandbox.Diagnostics();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
    if (c.installWritable) {
      EXPECT_NE(said[0].find(Platform::PathText(expected.parent_path())), std::string::npos) << said[0];
      // Made, and the write test left nothing behind in it.
      EXPECT_TRUE(fs::is_directory(expected.parent_path()));
      EXPECT_TRUE(LogSandbox::FileNames(expected.parent_path()).empty());
    } else {
      // The folder that was refused and why, and the folder chosen instead.
      EXPECT_NE(said[0].find("cannot be written (cannot make the folder"), std::string::npos) << said[0];
      EXPECT_NE(said[0].find(Platform::PathText((install / top).lexically_normal())), std::string::npos) << said[0];
      if (std::string(c.expected).rfind("data/", 0) == 0) {
        EXPECT_NE(said[0].find("the log goes to " + Platform::PathText(expected.parent_path())), std::string::npos)
            << said[0];
      }
    }
  }
}

TEST(LogLocation, AnAbsolutePathIsUsedAsWrittenWithoutAWriteTest) {
  LogSandbox sandbox;
  const fs::path absolute = sandbox.Folder() / "elsewhere" / "a.log";
  const fs::path located = LogLocation(sandbox.Folder() / "install", sandbox.Folder() / "data/MQL4/Libraries/x.dll")
                               .Locate(absolute.u8string());
  EXPECT_EQ(located, absolute.lexically_normal());
  EXPECT_FALSE(fs::exists(absolute.parent_path()));
  EXPECT_TRUE(sandbox.Diagnostics().empty());
}

// The whole way through the Logger: the built-in configuration and a configuration file with a
// relative path, in a terminal whose installation folder cannot be written.
TEST(LogLocation, TheLoggerWritesIntoTheDataFolderWhenTheInstallationFolderIsShut) {
  LogSandbox sandbox;
  LogSandbox::WriteFile(sandbox.Folder() / "experts" / "logs", "not a folder");
  Platform::Testing::SetLibraryFile(sandbox.Folder() / "data" / "MQL4" / "Libraries" / "QvMT4Connector.so");
  const fs::path logs = sandbox.Folder() / "data" / "MQL4" / "Logs";

  FLogger::Create("QvMT4")->Info("built-in");
  EXPECT_EQ(LogSandbox::ReadFile(logs / "QvMT4Connector" / "QvMT4Connector_2013-05-14.log"),
            "2013-05-14 09:03:07,045|INFO |QvMT4|built-in\r\n");

  LogSandbox::WriteFile(sandbox.ConfigFile(), QvMT4Connector::TestSupport::kCustomLogConfiguration);
  FLogger::Create("Receiver")->Info("configured");
  EXPECT_EQ(LogSandbox::ReadFile(logs / "custom" / "custom_2013-05-14.log"), "Receiver|configured\r\n");
  EXPECT_TRUE(sandbox.Diagnosed("the log goes to " + Platform::PathText((logs / "custom").lexically_normal())));
  EXPECT_FALSE(sandbox.Diagnosed("nothing is written"));
}

}  // namespace
