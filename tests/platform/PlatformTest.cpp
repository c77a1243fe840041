// The OS services behind Platform.h, on whichever OS the suite is built for.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
// after windows.h
#include <objbase.h>
#undef SetCurrentDirectory  // windows.h's macro would rename the seam of Platform.h

#include "platform/windows/PlatformWindows.h"
#endif

namespace Platform = QvMT4Connector::Platform;

namespace {

bool IsUuidV4(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (s[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    if (!dash && std::isupper(static_cast<unsigned char>(s[i]))) return false;
  }
  return s[14] == '4' && std::string("89ab").find(s[19]) != std::string::npos;
}

TEST(Identity, UuidsAreRandomVersion4InLowerCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string u = Platform::NewUuid();
    EXPECT_TRUE(IsUuidV4(u)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Identity, CryptoRandomFillsEveryByte) {
  // 4096 bytes that are all zero after the call would mean the buffer was not written.
  std::string a(4096, '\0'), b(4096, '\0');
  Platform::CryptoRandom(reinterpret_cast<std::uint8_t*>(a.data()), a.size());
  Platform::CryptoRandom(reinterpret_cast<std::uint8_t*>(b.data()), b.size());
  EXPECT_NE(a, std::string(4096, '\0'));
  EXPECT_NE(a, b);
  Platform::CryptoRandom(nullptr, 0);  // nothing asked, nothing done
}

TEST(Identity, ComputerNameIsNotEmpty) { EXPECT_FALSE(Platform::ComputerName().empty()); }

TEST(Identity, ThreadIdsTellThreadsApart) {
  const auto here = Platform::ThreadId();
  std::uint64_t there = here;
  std::thread([&] { there = Platform::ThreadId(); }).join();
  EXPECT_NE(here, there);
  EXPECT_EQ(here, Platform::ThreadId());
}

// Nothing of a library thread outlives it: once it has finished, its function and everything that
// captured are gone, joined or detached. On Windows it ends by letting go of the library
// (FreeLibraryAndExitThread), past any code of the thread's own, so these must go before that step.
TEST(LibraryThreads, NothingOfAThreadOutlivesIt) {
  const int before = Platform::LibraryThread::Running();
  auto captured = std::make_shared<int>(0);
  Platform::LibraryThread::Id inside = 0;
  Platform::LibraryThread joined([captured, &inside] { inside = Platform::LibraryThread::CurrentId(); });
  const auto id = joined.id();
  joined.join();
  EXPECT_EQ(captured.use_count(), 1);
  EXPECT_EQ(inside, id);
  EXPECT_NE(inside, Platform::LibraryThread::CurrentId());
  EXPECT_FALSE(joined.joinable());

  std::atomic<bool> go{false};
  Platform::LibraryThread detached([captured, &go] {
    while (!go) std::this_thread::yield();
  });
  detached.detach();
  EXPECT_EQ(Platform::LibraryThread::Running(), before + 1);
  EXPECT_EQ(captured.use_count(), 2);
  go = true;
  for (int i = 0; i < 1000 && Platform::LibraryThread::Running() != before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Platform::LibraryThread::Running(), before);
  EXPECT_EQ(captured.use_count(), 1);
}

TEST(Folders, ExecutableDirectoryHoldsThisProgram) {
  namespace fs = std::filesystem;
  const fs::path folder = Platform::ExecutableDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(fs::is_directory(folder)) << Platform::PathText(folder);
  EXPECT_NE(folder.native().back(), '\\');
#ifdef _WIN32
  const char* const program = "qv_windows_tests";  // the Windows build's one suite program
#else
  const char* const program = "test_platform";
#endif
  bool found = false;
  for (const auto& entry : fs::directory_iterator(folder)) {
    found = found || entry.path().stem() == program;
  }
  EXPECT_TRUE(found) << Platform::PathText(folder);
}

TEST(Folders, CurrentDirectoryIsTheProcessOne) {
  namespace fs = std::filesystem;
  EXPECT_EQ(Platform::CurrentDirectory(), fs::current_path());
}

TEST(Folders, SeamsOverrideAndRestore) {
  using std::filesystem::path;
  const path realExe = Platform::ExecutableDirectory();
  const path realCwd = Platform::CurrentDirectory();
  const path realLibrary = Platform::LibraryFile();
  Platform::Testing::SetExecutableDirectory("exe-folder");
  Platform::Testing::SetCurrentDirectory("cwd-folder");
  Platform::Testing::SetLibraryFile("lib-folder/library");
  EXPECT_EQ(Platform::ExecutableDirectory(), path("exe-folder"));
  EXPECT_EQ(Platform::CurrentDirectory(), path("cwd-folder"));
  EXPECT_EQ(Platform::LibraryFile(), path("lib-folder/library"));
  Platform::Testing::SetExecutableDirectory({});
  Platform::Testing::SetCurrentDirectory({});
  Platform::Testing::SetLibraryFile({});
  EXPECT_EQ(Platform::ExecutableDirectory(), realExe);
  EXPECT_EQ(Platform::CurrentDirectory(), realCwd);
  EXPECT_EQ(Platform::LibraryFile(), realLibrary);
}

// Linked statically, the library's module is this program (the DLL's own case runs under Wine,
// from a terminal's folders).
TEST(Folders, LibraryFileOfAStaticLinkIsThisProgram) {
  const std::filesystem::path file = Platform::LibraryFile();
  EXPECT_TRUE(std::filesystem::is_regular_file(file)) << Platform::PathText(file);
  EXPECT_EQ(file.parent_path(), Platform::ExecutableDirectory());
}

class WriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / ("qv-write-test-" + Platform::NewUuid());
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
};

TEST_F(WriteTest, AFolderThatCanBeWrittenIsMadeAndLeftEmpty) {
  const std::filesystem::path nested = folder / "a" / "b";
  EXPECT_EQ(Platform::FolderWriteFailure(nested), "");
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(std::filesystem::is_empty(nested));
  EXPECT_EQ(Platform::FolderWriteFailure(nested), "");  // there already
  EXPECT_TRUE(std::filesystem::is_empty(nested));
}

// What stops even an administrator (or root, as the tests run): a file where a folder must go.
TEST_F(WriteTest, AFileInTheWayIsAFailureThatSaysWhy) {
  std::filesystem::create_directories(folder);
  { std::ofstream(folder / "logs") << "not a folder"; }
  for (const auto& blocked : {folder / "logs", folder / "logs" / "inner"}) {
    SCOPED_TRACE(Platform::PathText(blocked));
    const std::string failure = Platform::FolderWriteFailure(blocked);
    EXPECT_NE(failure.find("cannot make the folder"), std::string::npos) << failure;
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "logs"));
}

#ifndef _WIN32
// Sets or clears the immutable flag of a folder (chattr +i); false where the file system or the
// process may not. An immutable folder refuses root too, as Program Files refuses a trader.
bool SetImmutable(const std::filesystem::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST_F(WriteTest, AFolderThatRefusesWritesFailsOnTheFolderOrOnTheFile) {
  const std::filesystem::path shut = folder / "shut";
  std::filesystem::create_directories(shut);
  if (!SetImmutable(shut, true)) GTEST_SKIP() << "this file system has no immutable folders for this process";
  const std::string onFolder = Platform::FolderWriteFailure(shut / "logs");
  const std::string onFile = Platform::FolderWriteFailure(shut);
  ASSERT_TRUE(SetImmutable(shut, false));
  EXPECT_NE(onFolder.find("cannot make the folder"), std::string::npos) << onFolder;
  EXPECT_NE(onFile.find("cannot open " + Platform::PathText(shut)), std::string::npos) << onFile;
  EXPECT_TRUE(std::filesystem::is_empty(shut));
}
#endif

TEST(Clock, LocalNowIsAPlausibleMoment) {
  const Platform::LocalTime t = Platform::LocalNow();
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
}

TEST(Results, AllocatedCopyIsTerminatedAndOwnedByTheCaller) {
  for (const std::string& text : {std::string(), std::string("ok"), std::string(10000, 'x')}) {
    char* p = Platform::AllocateResult(text);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), text);
#ifdef _WIN32
    CoTaskMemFree(p);  // the host's way to release a result
#else
    std::free(p);
#endif
  }
}

TEST(Text, AsciiPassesUnchanged) {
  const std::string ascii = "user@example.com, 1.5; ~!#$%^&*()";
  EXPECT_EQ(Platform::AnsiToAscii(ascii), ascii);
  EXPECT_EQ(Platform::AnsiToUtf8(ascii), ascii);
  EXPECT_EQ(Platform::AnsiToAscii(""), "");
  EXPECT_EQ(Platform::AnsiToUtf8(""), "");
}

#ifdef _WIN32
namespace Windows = QvMT4Connector::Platform::Windows;

struct CodePageCase {
  unsigned codePage;
  const char* text;
  const char* ascii;
  const char* utf8;
};

TEST(WindowsText, EachCharacterOutsideAsciiIsOneQuestionMark) {
  const CodePageCase cases[] = {
      {1252, "caf\xE9", "caf?", "caf\xC3\xA9"},
      {1252, "\x80 5", "? 5", "\xE2\x82\xAC 5"},                    // euro sign
      {1251, "\xCF\xF0\xE8", "???", "\xD0\x9F\xD1\x80\xD0\xB8"},     // Cyrillic
      {932, "\x93\xFA\x96\x7B", "??", "\xE6\x97\xA5\xE6\x9C\xAC"},   // two double-byte characters
      {65001, "a\xF0\x9F\x98\x80z", "a?z", "a\xF0\x9F\x98\x80z"},     // a surrogate pair is one character
      {65001, "\xC3\xA9\xF0\x9F\x98\x80", "??", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Windows::ToAscii(c.codePage, c.text), c.ascii) << c.codePage << " " << c.text;
    EXPECT_EQ(Windows::ToUtf8(c.codePage, c.text), c.utf8) << c.codePage << " " << c.text;
  }
}

TEST(WindowsText, AnsiMeansTheProcessCodePage) {
  const std::string sample = "\xE9\xC0\x80 x";
  EXPECT_EQ(Platform::AnsiToAscii(sample), Windows::ToAscii(GetACP(), sample));
  EXPECT_EQ(Platform::AnsiToUtf8(sample), Windows::ToUtf8(GetACP(), sample));
}

TEST(WindowsText, UnknownCodePageIsAnError) {
  EXPECT_THROW(Windows::ToAscii(12345, "x"), std::runtime_error);
  EXPECT_THROW(Windows::ToUtf8(12345, "x"), std::runtime_error);
}

TEST(WindowsFolders, ExecutableDirectoryIsTheFolderOfTheModule) {
  wchar_t path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  std::wstring expected(path);
  expected.resize(expected.find_last_of(L'\\'));
  EXPECT_EQ(Platform::ExecutableDirectory().native(), expected);
}

// A folder whose name needs code pages 1252 (é), 1251 (Cyrillic) and 932 (Japanese) at once, and a
// dash that 1251 and 932 spell differently: no ANSI code page holds all of it, so only a path kept
// wide from Windows to the file names it.
const wchar_t kWideName[] = L"caf\u00e9 \u2014 \u041f\u0440\u0438\u043c\u0435\u0440 \u65e5\u672c";

class WideFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::filesystem::temp_directory_path() / (kWideName + std::wstring(L" ") + std::to_wstring(GetCurrentProcessId()));
    std::filesystem::create_directories(folder);
    wchar_t cwd[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, cwd);
    before = cwd;
  }
  void TearDown() override {
    SetCurrentDirectoryW(before.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::wstring before;
};

TEST_F(WideFolder, CurrentDirectoryKeepsEveryCharacter) {
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  EXPECT_EQ(Platform::CurrentDirectory().native(), folder.native());
}

TEST_F(WideFolder, LockedFileOpensTheFileOfThatName) {
  const std::filesystem::path file = folder / (std::wstring(kWideName) + L".log");
  {
    Platform::LockedFile out(file, false);
    out.Append("line\r\n");
  }
  // The one file in the folder is the one named, with what was written.
  std::vector<std::wstring> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  EXPECT_EQ(names, std::vector<std::wstring>{file.filename().native()});
  EXPECT_EQ(std::filesystem::file_size(file), 6u);
}
#endif

}  // namespace
