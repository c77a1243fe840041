// The OS-independent half of the platform layer: the test seams that wrap the real services,
// and what only builds on them.
#include "platform/Platform.h"
#include "platform/PlatformNative.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

namespace QvMT4Connector::Platform {
namespace {
struct Overrides {
  std::mutex lock;
  std::function<LocalTime()> clock;
  std::atomic<bool> clockSet{false};  // spares every log line the lock while no test clock is set
  std::filesystem::path executableDirectory;
  std::filesystem::path libraryFile;
  std::filesystem::path currentDirectory;
  std::function<void(std::string_view)> diagnostic;
};
Overrides& overrides() {
  static Overrides* o = new Overrides;  // never destroyed: used from late static destructors
  return *o;
}
}  // namespace

// The same on every OS: only the random source differs.
std::string NewUuid() {
  std::uint8_t b[16];
  CryptoRandom(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char hex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(hex[b[i] >> 4]);
    s.push_back(hex[b[i] & 0x0F]);
  }
  return s;
}

std::string AsciiText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) text.push_back(static_cast<unsigned char>(c) < 128 ? c : '?');
  return text;
}

std::string AsciiText(const std::vector<std::uint8_t>& bytes) {
  return AsciiText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

char* AllocateResult(std::string_view text) {
  auto* p = static_cast<char*>(Native::AllocateResultMemory(text.size() + 1));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  return p;
}

LocalTime LocalNow() {
  if (!overrides().clockSet.load(std::memory_order_acquire)) return Native::LocalNow();
  std::function<LocalTime()> clock;
  {
    std::lock_guard<std::mutex> g(overrides().lock);
    clock = overrides().clock;
  }
  return clock ? clock() : Native::LocalNow();
}

std::filesystem::path ExecutableDirectory() {
  {
    std::lock_guard<std::mutex> g(overrides().lock);
    if (!overrides().executableDirectory.empty()) return overrides().executableDirectory;
  }
  return Native::ExecutableDirectory();
}

std::filesystem::path LibraryFile() {
  {
    std::lock_guard<std::mutex> g(overrides().lock);
    if (!overrides().libraryFile.empty()) return overrides().libraryFile;
  }
  return Native::LibraryFile();
}

std::string FolderWriteFailure(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return "cannot make the folder: " + ec.message();
  // A name of its own, so that no file another writer holds (the log itself) stands in the way.
  const std::filesystem::path probe = folder / ("~write-test-" + NewUuid() + ".tmp");
  try {
    LockedFile file(probe, false);
  } catch (const std::exception& e) {
    return e.what();
  }
  if (!std::filesystem::remove(probe, ec) && ec) {
    Diagnostic("cannot delete the write test file " + PathText(probe) + ": " + ec.message());
  }
  return {};
}

std::filesystem::path CurrentDirectory() {
  {
    std::lock_guard<std::mutex> g(overrides().lock);
    if (!overrides().currentDirectory.empty()) return overrides().currentDirectory;
  }
  return Native::CurrentDirectory();
}

void Diagnostic(std::string_view text) {
  std::function<void(std::string_view)> sink;
  {
    std::lock_guard<std::mutex> g(overrides().lock);
    sink = overrides().diagnostic;
  }
  if (sink) {
    sink(text);
  } else {
    Native::Diagnostic(text);
  }
}

namespace {
std::atomic<int> threadsRunning{0};
}  // namespace

namespace Native {
void* NewThreadFunction(std::function<void()> run) {
  auto* function = new std::function<void()>(std::move(run));
  ++threadsRunning;
  return function;
}

void DropThreadFunction(void* function) {
  delete static_cast<std::function<void()>*>(function);
  --threadsRunning;
}

void RunThreadFunction(void* function) {
  std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(function));
  try {
    (*run)();
  } catch (...) {
    std::terminate();
  }
  run.reset();
  --threadsRunning;
}
}  // namespace Native

int LibraryThread::Running() { return threadsRunning.load(); }

LibraryThread::~LibraryThread() {
  if (joinable()) std::terminate();  // as std::thread: a thread nobody joins or lets go of is a fault
}

LibraryThread::LibraryThread(LibraryThread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), id_(std::exchange(other.id_, 0)) {}

LibraryThread& LibraryThread::operator=(LibraryThread&& other) noexcept {
  if (joinable()) std::terminate();
  handle_ = std::exchange(other.handle_, 0);
  id_ = std::exchange(other.id_, 0);
  return *this;
}

namespace Testing {
void SetClock(std::function<LocalTime()> clock) {
  std::lock_guard<std::mutex> g(overrides().lock);
  overrides().clock = std::move(clock);
  overrides().clockSet.store(static_cast<bool>(overrides().clock), std::memory_order_release);
}
void SetExecutableDirectory(std::filesystem::path folder) {
  std::lock_guard<std::mutex> g(overrides().lock);
  overrides().executableDirectory = std::move(folder);
}
void SetLibraryFile(std::filesystem::path file) {
  std::lock_guard<std::mutex> g(overrides().lock);
  overrides().libraryFile = std::move(file);
}
void SetCurrentDirectory(std::filesystem::path folder) {
  std::lock_guard<std::mutex> g(overrides().lock);
  overrides().currentDirectory = std::move(folder);
}
void SetDiagnosticSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> g(overrides().lock);
  overrides().diagnostic = std::move(sink);
}
}  // namespace Testing
}  // namespace QvMT4Connector::Platform
