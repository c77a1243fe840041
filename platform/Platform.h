#pragma once
// The few operating-system services the library needs. One implementation per OS
// (posix/, windows/); nothing outside this folder knows which one is built.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace QvMT4Connector::Platform {

// A moment on the local clock, broken down.
struct LocalTime {
  int year = 1970, month = 1, day = 1;      // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;    // 0..23, 0..59, 0..60
  int millisecond = 0;                     // 0..999
};

// --- 8-bit "ANSI" text (the process code page; UTF-8 on Linux) -------------
// Every character (not byte) outside ASCII becomes one '?'.
std::string AnsiToAscii(std::string_view ansi);
// The text as UTF-8, for names and settings that go on the wire.
std::string AnsiToUtf8(std::string_view ansi);
// Bytes as ASCII text: each byte above 127 becomes one '?'.
std::string AsciiText(std::string_view bytes);
std::string AsciiText(const std::vector<std::uint8_t>& bytes);

// --- identity and randomness -----------------------------------------------
std::string ComputerName();
// A random (version 4) UUID: 36 characters, lowercase, 8-4-4-4-12.
std::string NewUuid();
// Fills out with bytes from the OS's cryptographic source; throws std::runtime_error on failure.
void CryptoRandom(std::uint8_t* out, std::size_t count);

// --- trust -----------------------------------------------------------------------
// The certificates (DER) of the system's trusted roots where the TLS library cannot find them itself:
// Windows' ROOT store, read through CryptoAPI. Empty elsewhere (Linux: OpenSSL's default paths serve).
// Throws std::runtime_error when the store cannot be read or is empty.
std::vector<std::string> SystemRootCertificates();

// --- folders and the clock ---------------------------------------------------
// Paths are read and used in the OS's own form (UTF-16 on Windows): a folder name that the ANSI
// code page cannot spell, or that a narrow conversion would misread, still names the same folder.
std::filesystem::path CurrentDirectory();
// Folder of the host program's executable (the terminal's installation folder).
std::filesystem::path ExecutableDirectory();
// The file of the module that holds this code: the library (DLL or .so) the host loaded, or the
// program that links it statically. Empty, after a diagnostic, when the OS cannot say.
std::filesystem::path LibraryFile();
// Empty when files can be made in the folder: it is created when missing, then a file of its own is
// created there, opened for appending and deleted again. Otherwise what failed, as the OS says it.
// Trying is the only honest test: attributes and permission bits do not tell what Windows allows.
std::string FolderWriteFailure(const std::filesystem::path& folder);
// A path as 8-bit text for messages (the ANSI code page on Windows, a "?" for what it cannot spell).
std::string PathText(const std::filesystem::path& path);
LocalTime LocalNow();
// Small integer naming the calling thread, for log lines.
std::uint64_t ThreadId();

// --- the library's own threads -------------------------------------------------
// A host may unload the library while a thread of it still runs (an Expert Advisor that never called
// QvDeInit); on Windows the code would then be unmapped under that thread. So each thread of the
// library holds the library in memory from before it is made until its very last step, which on
// Windows lets go of the hold and ends the thread in one (FreeLibraryAndExitThread). Its function, and
// everything the function captured, is destroyed before that step: nothing of a thread outlives it,
// however many the library makes and ends. Elsewhere it is a plain thread. Like std::thread: it must
// be joined or detached before it is destroyed, and a function that throws ends the process.
class LibraryThread {
 public:
  using Id = std::uint64_t;  // 0 names no thread
  LibraryThread() = default;
  // Throws std::system_error when the system cannot make the thread; nothing is held then.
  explicit LibraryThread(std::function<void()> run);
  ~LibraryThread();
  LibraryThread(LibraryThread&& other) noexcept;
  LibraryThread& operator=(LibraryThread&& other) noexcept;
  LibraryThread(const LibraryThread&) = delete;
  LibraryThread& operator=(const LibraryThread&) = delete;

  bool joinable() const { return handle_ != 0; }
  // Waits until the thread has ended; from the thread itself it throws std::system_error.
  void join();
  void detach();
  Id id() const { return id_; }
  // The calling thread's Id, to be compared with id().
  static Id CurrentId();
  // How many threads of the library have not yet finished their function, joined or not.
  static int Running();

 private:
  std::uintptr_t handle_ = 0;  // the system's handle while joinable
  Id id_ = 0;
};

// --- sockets ---------------------------------------------------------------------
// Starts the system's socket library once per process, before the library's first socket or name
// lookup (Winsock's WSAStartup; nothing elsewhere). A host that started it already is not disturbed.
// Throws std::runtime_error when it cannot be started.
void StartSockets();

// --- files ---------------------------------------------------------------------
// A file held open for appending and for exclusive writing: other processes may read it, but no other
// LockedFile, in this process or another, can hold it meanwhile (an advisory lock on Linux, a share
// mode on Windows). Every Append goes straight to the operating system; nothing is buffered.
class LockedFile {
 public:
  // Opens the file, creating it when missing; `truncate` empties it once it is held. Throws
  // std::runtime_error naming the file and the reason (missing folder, held by another writer, ...).
  LockedFile(const std::filesystem::path& path, bool truncate);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Writes all bytes at the end of the file; throws std::runtime_error on failure.
  void Append(std::string_view bytes);

 private:
  std::intptr_t handle_;
};

// --- diagnostics and results --------------------------------------------------
// The logging library's own channel: standard error here, OutputDebugString on Windows.
void Diagnostic(std::string_view text);
// A NUL-terminated copy that belongs to the caller of an export (malloc / CoTaskMemAlloc).
// Returns nullptr only when the allocation fails.
char* AllocateResult(std::string_view text);

// --- test seams ----------------------------------------------------------------
// Linked into the tests from the static library only; nothing the terminal can reach.
namespace Testing {
// Empty function restores the real service.
void SetClock(std::function<LocalTime()> clock);
void SetExecutableDirectory(std::filesystem::path folder);   // an empty path restores the real folder
void SetLibraryFile(std::filesystem::path file);             // an empty path restores the real file
void SetCurrentDirectory(std::filesystem::path folder);      // an empty path restores the real folder
void SetDiagnosticSink(std::function<void(std::string_view)> sink);
}  // namespace Testing

}  // namespace QvMT4Connector::Platform
