// The terminal's folder as traders name it: an accent, Cyrillic, Japanese, a long dash. A terminal
// host in such a folder loads the library, which must write its day file there, clean up old ones
// and read a configuration file there, whatever the ANSI code page (Wine takes it from LANG; the
// suite runs these cases again under 1251 and 932).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Broker.h"
#include "LogSandbox.h"

namespace {
namespace fs = std::filesystem;

fs::path ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(std::wstring(path, n)).parent_path();
}

std::string ReadAll(const fs::path& file) {
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

void WriteAll(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  const HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  CloseHandle(h);
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) files.push_back(it->path());
  return files;
}

// The one file in a folder and its bytes; a failure when there is not exactly one.
std::string OnlyFile(const fs::path& folder, const std::wstring& prefix) {
  const auto files = FilesIn(folder);
  EXPECT_EQ(files.size(), 1u);
  if (files.size() != 1) return {};
  EXPECT_EQ(files[0].filename().native().rfind(prefix, 0), 0u);
  return ReadAll(files[0]);
}

// A terminal session from that folder (its program folder and its current directory), against a
// host where no broker listens: every export runs and logs, and nothing waits. The session runs
// under this program as its debugger, which is how the library's diagnostic lines (OutputDebugString)
// reach anyone; they are returned.
std::vector<std::string> RunTerminal(const fs::path& folder, const std::wstring& library = L"QvMT4Connector.dll") {
  const std::string refused = QvMT4Connector::TestSupport::RefusedHost;
  std::wstring command = L"\"" + (folder / L"terminal_host.exe").native() + L"\" --library \"" + library +
                         L"\" --host " + std::wstring(refused.begin(), refused.end()) + L" --poll-seconds 0";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<std::string> said;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                      folder.c_str(), &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return said;
  }
  DWORD code = 1;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, 300000)) {
      ADD_FAILURE() << "the session sent no debug event for five minutes";
      TerminateProcess(process.hProcess, 1);
      break;
    }
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        const OUTPUT_DEBUG_STRING_INFO& text = event.u.DebugString;
        std::string line(text.nDebugStringLength, '\0');
        SIZE_T got = 0;
        if (!text.fUnicode &&
            ReadProcessMemory(process.hProcess, text.lpDebugStringData, line.data(), line.size(), &got)) {
          line.resize(got);
          while (!line.empty() && (line.back() == '\0' || line.back() == '\n')) line.pop_back();
          said.push_back(line);
        }
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The loader's breakpoint is the debugger's; every other exception is the program's own.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        code = event.u.ExitProcess.dwExitCode;
        running = false;
        break;
      default: break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(code, 0u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return said;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// Names that the code page under test spells, and one that no single code page spells whole.
std::vector<std::wstring> FolderNames() {
  std::vector<std::wstring> names{L"caf\u00e9 \u2014 \u041f\u0440\u0438\u043c\u0435\u0440 \u65e5\u672c"};
  switch (GetACP()) {
    case 1252: names.push_back(L"Jos\u00e9 \u2014 caf\u00e9"); break;
    case 1251: names.push_back(L"\u0422\u0435\u0440\u043c\u0438\u043d\u0430\u043b \u2014 \u0411\u0440\u043e\u043a\u0435\u0440"); break;
    case 932: names.push_back(L"\u65e5\u672c\u8a9e\u306e\u7aef\u672b"); break;
    default: break;
  }
  return names;
}

TEST(TerminalFolder, NonAsciiNamesHoldTheDayFileTheCleanUpAndTheConfiguration) {
  // The suite's runs under other code pages say which one they asked Wine for.
  if (const char* expected = std::getenv("QV_EXPECTED_ACP")) {
    ASSERT_EQ(GetACP(), std::stoul(expected));
  }
  const fs::path program = ProgramFolder();
  if (!fs::exists(program / L"terminal_host.exe")) GTEST_SKIP() << "built without the tools";

  for (const std::wstring& name : FolderNames()) {
    SCOPED_TRACE("code page " + std::to_string(GetACP()) + ", folder name of " + std::to_string(name.size()) +
                 " characters");
    const fs::path folder = fs::temp_directory_path() / (name + L" " + std::to_wstring(GetCurrentProcessId()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const wchar_t* file : {L"terminal_host.exe", L"QvMT4Connector.dll"}) fs::copy_file(program / file, folder / file);

    // The built-in configuration: the day file, and an old one cleaned up beside it.
    const fs::path logs = folder / L"experts" / L"logs" / L"QvMT4Connector";
    WriteAll(logs / L"QvMT4Connector_2000-01-01.log", "old\r\n");
    RunTerminal(folder);
    const std::string day = OnlyFile(logs, L"QvMT4Connector_");
    EXPECT_NE(day.find("|RaRU4DAV|"), std::string::npos) << day;
    EXPECT_NE(day.find("session starts"), std::string::npos) << day;

    // A configuration file in the folder takes over.
    WriteAll(folder / L"experts" / L"config" / L"log4net_qvmt4_config.xml",
             QvMT4Connector::TestSupport::kCustomLogConfiguration);
    RunTerminal(folder);
    const std::string custom = OnlyFile(folder / L"experts" / L"logs" / L"custom", L"custom_");
    EXPECT_NE(custom.find("RaRU4DAV|"), std::string::npos) << custom;
    EXPECT_NE(custom.find("session starts"), std::string::npos) << custom;

    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
}

}  // namespace

namespace {
// The terminal's two folders: the installation folder with terminal.exe (here the host), and the data
// folder whose MQL4\Libraries holds the DLL. The log goes to the first while it can be written, else
// to the data folder's MQL4\Logs; the diagnostic channel says which and why. A session from `install`
// with the DLL under `data`; `refusal` is what the refused write reports, nullptr where it succeeds.
void ExpectLogFolder(const fs::path& install, const fs::path& data, const char* refusal) {
  const fs::path program = ProgramFolder();
  const fs::path library = data / L"MQL4" / L"Libraries" / L"QvMT4Connector.dll";
  fs::create_directories(install);
  fs::create_directories(library.parent_path());
  fs::copy_file(program / L"terminal_host.exe", install / L"terminal_host.exe", fs::copy_options::overwrite_existing);
  fs::copy_file(program / L"QvMT4Connector.dll", library, fs::copy_options::overwrite_existing);

  const std::vector<std::string> said = RunTerminal(install, library.native());

  const fs::path installLogs = install / L"experts" / L"logs" / L"QvMT4Connector";
  const fs::path dataLogs = data / L"MQL4" / L"Logs" / L"QvMT4Connector";
  const fs::path chosen = refusal ? dataLogs : installLogs;
  const std::string day = OnlyFile(chosen, L"QvMT4Connector_");
  EXPECT_NE(day.find("|RaRU4DAV|"), std::string::npos) << day;
  EXPECT_NE(day.find("session starts"), std::string::npos) << day;
  if (refusal) {
    EXPECT_TRUE(FilesIn(installLogs).empty());
  } else {
    EXPECT_FALSE(fs::exists(dataLogs));
  }

  const std::string line = "QvMT4Connector logging: the log goes to " + chosen.string() +
                           (refusal ? " in the terminal's data folder, since " + installLogs.string() +
                                          " in its installation folder cannot be written ("
                                    : std::string(" in the terminal's installation folder, which can be written"));
  const std::string all = Joined(said);
  EXPECT_NE(all.find(line), std::string::npos) << "expected: " << line << "\nsaid:\n" << all;
  if (refusal) {
    EXPECT_NE(all.find(refusal), std::string::npos) << all;
  }
  EXPECT_EQ(all.find("nothing is written"), std::string::npos) << all;
}

fs::path Fresh(const std::wstring& name) {
  const fs::path folder =
      (fs::temp_directory_path() / (name + L" " + std::to_wstring(GetCurrentProcessId()))).lexically_normal();
  fs::remove_all(folder);
  return folder;
}

TEST(TerminalLogFolder, TheInstallationFolderWhileItCanBeWrittenElseTheDataFolder) {
  if (!fs::exists(ProgramFolder() / L"terminal_host.exe")) GTEST_SKIP() << "built without the tools";
  const fs::path root = Fresh(L"qv-log-folder");
  {
    SCOPED_TRACE("an installation folder that can be written");
    ExpectLogFolder(root / L"open", root / L"open-data", nullptr);
  }
  {
    // A file where experts\logs must go stops every writer, root included.
    SCOPED_TRACE("a file where experts\\logs must go");
    WriteAll(root / L"file" / L"experts" / L"logs", "not a folder\r\n");
    ExpectLogFolder(root / L"file", root / L"file-data", "cannot make the folder");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// As under Program Files: Windows answers "access denied" to making the folder, or to making the
// file in it. The immutable folders come from the suite's CTest fixture (shut-folders.sh).
TEST(TerminalLogFolder, AnAccessDeniedOnTheFolderOrTheFileMovesTheLogToTheDataFolder) {
  if (!fs::exists(ProgramFolder() / L"terminal_host.exe")) GTEST_SKIP() << "built without the tools";
  const char* shut = std::getenv("QV_SHUT_FOLDERS");
  if (shut == nullptr) GTEST_SKIP() << "QV_SHUT_FOLDERS names no shut folders (CTest's windows_suite does)";
  std::string unix(shut);
  std::replace(unix.begin(), unix.end(), '/', '\\');
  const fs::path base = fs::path(L"Z:" + std::wstring(unix.begin(), unix.end()));
  if (fs::exists(base / L"unsupported")) GTEST_SKIP() << ReadAll(base / L"unsupported");
  const fs::path data = Fresh(L"qv-log-folder-data");
  {
    SCOPED_TRACE("experts\\logs cannot be made");
    ExpectLogFolder(base / L"folder", data / L"folder", "cannot make the folder");
  }
  {
    SCOPED_TRACE("no file can be made in experts\\logs\\QvMT4Connector");
    ExpectLogFolder(base / L"file", data / L"file", "access denied");
  }
  std::error_code ignored;
  fs::remove_all(data, ignored);
}

}  // namespace
