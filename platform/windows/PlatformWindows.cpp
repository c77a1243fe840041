// Windows side of the platform layer. 8-bit text is in the process's ANSI code page (CP_ACP).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>
// after windows.h, which they need
#include <bcrypt.h>
#include <objbase.h>

#include <climits>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/Platform.h"
#include "platform/PlatformNative.h"
#include "platform/windows/PlatformWindows.h"

namespace QvMT4Connector::Platform {

namespace {

// "what: <system message> (code N)" for the calling thread's last error.
std::runtime_error LastError(const char* what, DWORD code = GetLastError()) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(what);
  if (n > 0 && text != nullptr) {
    std::string system(text, n);
    while (!system.empty() && (system.back() == '\n' || system.back() == '\r' || system.back() == ' ')) {
      system.pop_back();
    }
    message += ": " + system;
  }
  if (text != nullptr) LocalFree(text);
  return std::runtime_error(message + " (code " + std::to_string(code) + ")");
}

int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("Text too long to convert");
  return static_cast<int>(size);
}

std::wstring ToWide(unsigned codePage, std::string_view text) {
  if (text.empty()) return {};
  const int length = CheckedLength(text.size());
  const int wide = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (wide <= 0) throw LastError("Cannot convert 8-bit text");
  std::wstring out(static_cast<std::size_t>(wide), L'\0');
  if (MultiByteToWideChar(codePage, 0, text.data(), length, out.data(), wide) != wide) {
    throw LastError("Cannot convert 8-bit text");
  }
  return out;
}

bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(wchar_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Windows names a folder by the path up to its last separator; a drive root keeps its "\".
std::wstring FolderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return path;
  if (slash == 0 || (slash == 2 && path[1] == L':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

}  // namespace

namespace Windows {

std::string ToAscii(unsigned codePage, std::string_view text) {
  const std::wstring wide = ToWide(codePage, text);
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const wchar_t c = wide[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // A character outside the basic plane is two UTF-16 units but still one '?'.
    if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) ++i;
    out.push_back('?');
  }
  return out;
}

std::string ToUtf8(unsigned codePage, std::string_view text) {
  const std::wstring wide = ToWide(codePage, text);
  if (wide.empty()) return {};
  const int length = CheckedLength(wide.size());
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) throw LastError("Cannot convert text to UTF-8");
  std::string out(static_cast<std::size_t>(bytes), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), bytes, nullptr, nullptr) != bytes) {
    throw LastError("Cannot convert text to UTF-8");
  }
  return out;
}

}  // namespace Windows

std::string AnsiToAscii(std::string_view ansi) { return Windows::ToAscii(CP_ACP, ansi); }

std::string PathText(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return {};
  const int length = CheckedLength(wide.size());
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return "(a path that cannot be shown)";
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), length, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) { return Windows::ToUtf8(CP_ACP, ansi); }

std::string ComputerName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) throw LastError("Cannot read the computer name");
  return std::string(name, size);
}

void CryptoRandom(std::uint8_t* out, std::size_t count) {
  while (count > 0) {
    const ULONG chunk = count > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(count);
    const NTSTATUS status = BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
      throw std::runtime_error("Cannot read random bytes: BCryptGenRandom failed with status " +
                               std::to_string(static_cast<unsigned long>(status)));
    }
    out += chunk;
    count -= chunk;
  }
}

std::uint64_t ThreadId() { return GetCurrentThreadId(); }

namespace {
// The module that holds this code: the DLL, or the program that links the library statically.
HMODULE ThisModule(DWORD flags) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | flags, reinterpret_cast<LPCWSTR>(&ThisModule),
                     &module);
  return module;
}

// The full path of a module's file (nullptr: the program's); empty, with the reason, when Windows
// cannot say. Paths may be longer than MAX_PATH.
std::wstring ModuleFile(HMODULE module, std::string& failure) {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD n = GetModuleFileNameW(module, path.data(), size);
    if (n == 0) {
      failure = LastError("GetModuleFileNameW").what();
      return {};
    }
    if (n < size) return std::wstring(path.data(), n);
    if (path.size() >= 32768) {
      failure = "the path is too long";
      return {};
    }
    path.resize(path.size() * 2);  // truncated: try a larger buffer
  }
}
}  // namespace

namespace {
DWORD WINAPI RunLibraryThread(void* function) {
  Native::RunThreadFunction(function);
  // The hold taken for this thread goes with the thread in one step: past it the library's code may be
  // gone. Nothing of the thread's own is left to destroy (it went in RunThreadFunction).
  if (HMODULE module = ThisModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) FreeLibraryAndExitThread(module, 0);
  return 0;
}
}  // namespace

LibraryThread::LibraryThread(std::function<void()> run) {
  void* function = Native::NewThreadFunction(std::move(run));
  HMODULE held = ThisModule(0);  // one more reference, given back by the thread at its end
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, RunLibraryThread, function, 0, &id);
  if (thread == nullptr) {
    const DWORD error = GetLastError();
    if (held != nullptr) FreeLibrary(held);
    Native::DropThreadFunction(function);
    throw std::system_error(static_cast<int>(error), std::system_category(), "Cannot start a thread");
  }
  handle_ = reinterpret_cast<std::uintptr_t>(thread);
  id_ = id;
}

void LibraryThread::join() {
  if (!joinable()) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "No thread to join");
  if (id_ == CurrentId()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur), "A thread cannot join itself");
  }
  const auto thread = reinterpret_cast<HANDLE>(handle_);
  if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "Cannot join a thread");
  }
  CloseHandle(thread);
  handle_ = 0;
  id_ = 0;
}

void LibraryThread::detach() {
  if (!joinable()) throw std::system_error(std::make_error_code(std::errc::invalid_argument), "No thread to detach");
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = 0;
  id_ = 0;
}

LibraryThread::Id LibraryThread::CurrentId() { return GetCurrentThreadId(); }

void StartSockets() {
  // Once, and never cleaned up: sockets of the library may outlive any point that could (as rabbitmq-c's
  // own start-up does too); every WSAStartup is counted, so a host's own start is not disturbed.
  static const int started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) throw std::runtime_error("Cannot start Winsock: error " + std::to_string(started));
}


namespace Native {

// The COM task allocator, so a host can release results with CoTaskMemFree.
void* AllocateResultMemory(std::size_t size) { return CoTaskMemAlloc(size); }

LocalTime LocalNow() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.millisecond = st.wMilliseconds;
  return t;
}

std::filesystem::path ExecutableDirectory() {
  std::string failure;
  const std::wstring file = ModuleFile(nullptr, failure);
  if (file.empty()) {
    Diagnostic("Cannot read the program's path (" + failure + "); using the current directory");
    return CurrentDirectory();
  }
  return FolderOf(file);
}

std::filesystem::path LibraryFile() {
  // Not nullptr, which would name the program instead.
  const HMODULE module = ThisModule(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
  if (module == nullptr) {
    Diagnostic(LastError("Cannot find the library's own module").what());
    return {};
  }
  std::string failure;
  const std::wstring file = ModuleFile(module, failure);
  if (file.empty()) Diagnostic("Cannot read the library's own path (" + failure + ")");
  return file;
}

std::filesystem::path CurrentDirectory() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) break;
    std::wstring path(needed, L'\0');
    const DWORD n = GetCurrentDirectoryW(needed, path.data());
    if (n == 0) break;
    if (n < needed) {
      path.resize(n);
      return path;
    }
    // The directory changed between the two calls and grew: ask again.
  }
  Diagnostic(LastError("Cannot read the current directory; using \".\"").what());
  return ".";
}

void Diagnostic(std::string_view text) {
  std::string line(text);
  line += '\n';
  OutputDebugStringA(line.c_str());
}

}  // namespace Native
}  // namespace QvMT4Connector::Platform
