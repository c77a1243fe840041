// QvMT4Connector.dll as the terminal uses it: loaded with LoadLibrary from the host program's
// folder, the exports found by their plain names and called with the build's convention (32-bit
// stdcall for MetaTrader 4, x64 for MetaTrader 5),
// text results released with CoTaskMemFree, unloaded with FreeLibrary after QvDeInit.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <objbase.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Broker.h"
#include "Deployment.h"
#include "BrokerPeers.h"
#include "ExportTable.h"
#include "LogSandbox.h"
#include "NativeCall.h"

namespace {
namespace fs = std::filesystem;
using QvMT4Connector::Tools::ExportTable;
using QvMT4Connector::WindowsTests::Arguments;
using QvMT4Connector::WindowsTests::CallNative;
using QvMT4Connector::WindowsTests::kCalleeRemovesArguments;

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  return p.substr(0, p.find_last_of('\\'));
}

const std::string kLibrary = ProgramFolder() + "\\QvMT4Connector.dll";

// A fresh load of the library for each test: its whole state starts empty and goes with it.
class Library : public ::testing::Test {
 protected:
  explicit Library(std::string path = kLibrary) : library(std::move(path)) {}
  void SetUp() override {
    ASSERT_EQ(GetModuleHandleA(library.c_str()), nullptr) << "a previous test left the library loaded";
    table = std::make_unique<ExportTable>(library);
  }
  void TearDown() override {
    if (table && !unloaded) Unload();
  }

 public:
  const ExportTable& Table() const { return *table; }
  // The terminal's FreeLibrary when the Expert Advisor goes; the library must really leave.
  void Unload() {
    HMODULE module = GetModuleHandleA(library.c_str());
    ASSERT_NE(module, nullptr);
    ASSERT_TRUE(FreeLibrary(module));
    unloaded = true;
    EXPECT_EQ(GetModuleHandleA(library.c_str()), nullptr) << "FreeLibrary left the library in the process";
  }

 protected:
  const std::string library;
  std::unique_ptr<ExportTable> table;
  bool unloaded = false;
};

// ---- the caller itself: the conventions apart, and each argument where the callee reads it --------
std::int32_t __stdcall StdcallSum(std::int32_t a, double b, const char* c) {
  return a + static_cast<std::int32_t>(b) + (c != nullptr ? 1 : 0);
}
std::int32_t __cdecl CdeclSum(std::int32_t a, double b, const char* c) {
  return a + static_cast<std::int32_t>(b) + (c != nullptr ? 1 : 0);
}
// Mixed kinds past the four register arguments of x64: a digit of the result per argument.
std::int64_t __stdcall Digits(const char* a, std::int32_t b, double c, std::int32_t d, double e, std::int64_t f,
                              const char* g, std::int32_t h) {
  return ((((((static_cast<std::int64_t>(*a - '0') * 10 + b) * 10 + static_cast<std::int64_t>(c)) * 10 + d) * 10 +
            static_cast<std::int64_t>(e)) * 10 + f) * 10 + (*g - '0')) * 10 + h;
}

TEST(NativeCall, PassesEachArgumentAndMeasuresWhatTheCalleeRemoves) {
  const Arguments args = Arguments().Int(40).Double(1.0).Text("x");
  const auto std = CallNative(reinterpret_cast<const void*>(&StdcallSum), args);
  EXPECT_EQ(std.removedBytes, kCalleeRemovesArguments ? 16u : 0u);  // x64 has one convention
  EXPECT_EQ(static_cast<std::int32_t>(std.value), 42);
  const auto c = CallNative(reinterpret_cast<const void*>(&CdeclSum), args);
  EXPECT_EQ(c.removedBytes, 0u);
  EXPECT_EQ(static_cast<std::int32_t>(c.value), 42);

  const Arguments eight = Arguments().Text("1").Int(2).Double(3.0).Int(4).Double(5.0).Long(6).Text("7").Int(8);
  const auto d = CallNative(reinterpret_cast<const void*>(&Digits), eight);
  EXPECT_EQ(d.removedBytes, kCalleeRemovesArguments ? 44u : 0u);
  if (kCalleeRemovesArguments) {
    // A 64-bit result comes back in edx:eax; the probe keeps eax, the low half.
    EXPECT_EQ(static_cast<std::uint32_t>(d.value), static_cast<std::uint32_t>(12345678));
  } else {
    EXPECT_EQ(static_cast<std::int64_t>(d.value), 12345678);
  }
}

// ---- every export: its plain name, its argument bytes, its result before QvInit ----------------
std::string TakeText(std::uint64_t value) {
  return ExportTable::Take(reinterpret_cast<char*>(static_cast<std::uintptr_t>(value)));
}

struct ExportCase {
  const char* name;
  Arguments args;
  std::uint32_t bytes;  // what the callee must remove
};

std::vector<ExportCase> ExportCases() {
  const char* t = "t";
  return {
      {"QvLog", Arguments().Int(3).Int(17).Text("a").Text("b"), 16},
      {"QvReadResponses", Arguments(), 0},
      {"QvNextResponse", Arguments(), 0},
      {"QvDeInit", Arguments(), 0},
      {"QvOrderOpen",
       Arguments().Text(t).Text(t).Text(t).Int(1).Text("EURUSD").Int(0).Double(0.1).Double(1.1).Double(1.0).Double(
           1.2).Text("2013.05.14 09:03").Text(nullptr),
       64},
      {"QvOrderCancel", Arguments().Text(t).Text(t).Text(t).Int(1).Text("c"), 20},
      {"QvOrderClose", Arguments().Text(t).Text(t).Text(t).Int(1).Text("EURUSD").Int(0).Double(0.1).Double(1.1).Text("c"),
       44},
      {"QvOrderModify",
       Arguments().Text(t).Text(t).Text(t).Int(1).Int(2).Double(1).Double(2).Double(3).Double(4).Double(5).Double(6).Text(
           "c"),
       72},
      {"QvCancelAllPendingSignals", Arguments().Text(t).Text(t), 8},
      {"ParamsRequest",
       Arguments().Text(t).Text(t).Text(t).Double(1.5).Int(1).Int(0).Int(2).Double(30).Int(-1).Int(0).Int(1).Int(0).Text(
           "7.0"),
       60},
      // Nothing listens there: refused at once (an empty host name would mean this machine).
      {"QvInit", Arguments().Text(QvMT4Connector::TestSupport::RefusedHost).Text("a@b.c").Text("pw").Text("sys").Double(1.0).Text("7.0"), 28},
  };
}

TEST_F(Library, EachExportHasItsPlainNameAndTakesItsArguments) {
  const auto cases = ExportCases();
  ASSERT_EQ(cases.size(), std::size(ExportTable::kNames));
  HMODULE module = GetModuleHandleA(kLibrary.c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FARPROC fn = GetProcAddress(module, c.name);
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(c.args.StackBytes32(), c.bytes);
    const auto r = CallNative(reinterpret_cast<const void*>(fn), c.args);
    EXPECT_EQ(r.removedBytes, kCalleeRemovesArguments ? c.bytes : 0u);
    const std::string name = c.name;
    if (name == "QvReadResponses") {
      EXPECT_EQ(static_cast<std::int32_t>(r.value), -301);  // no receiver yet
    } else if (name == "QvNextResponse") {
      EXPECT_EQ(TakeText(r.value), "Error");
    } else if (name == "QvDeInit") {
      EXPECT_EQ(TakeText(r.value), "OK");
    } else if (name.rfind("QvOrder", 0) == 0) {
      const std::string text = TakeText(r.value);  // no sender yet: the failure's text
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, "OK");
      EXPECT_NE(text, "(null)");
    } else if (name == "QvInit") {
      const std::string text = TakeText(r.value);
      EXPECT_NE(text, "ok");
      EXPECT_NE(text, "(null)");
    }
  }
  // Decorated forms are not what the terminal looks for, and are not there.
  EXPECT_EQ(GetProcAddress(module, "_QvInit@28"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "QvInit@28"), nullptr);
  // After a QvInit that could not connect, closing has no channel to close: a failure text.
  const std::string closed = ExportTable::Take(table->QvDeInit());
  EXPECT_FALSE(closed.empty());
  EXPECT_NE(closed, "(null)");
}

TEST_F(Library, TextResultsAreFreshCoTaskMemoryOwnedByTheCaller) {
  IMalloc* allocator = nullptr;
  ASSERT_EQ(CoGetMalloc(1, &allocator), S_OK);
  char* first = table->QvNextResponse();
  char* second = table->QvNextResponse();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_STREQ(first, "Error");  // still readable and unchanged after the second call
  EXPECT_STREQ(second, "Error");
  EXPECT_EQ(allocator->DidAlloc(first), 1) << "not from the COM task allocator";
  CoTaskMemFree(first);
  CoTaskMemFree(second);
  allocator->Release();
  EXPECT_EQ(ExportTable::Take(table->QvDeInit()), "OK");
}

// ---- one whole session against the local broker ---------------------------------------------------
using QvMT4Connector::TestSupport::LogSandbox;
using QvMT4Connector::TestSupport::ReplyPublisher;
using QvMT4Connector::TestSupport::SignalTap;
using QvMT4Connector::TestSupport::WaitUntil;

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string f;
  while (std::getline(in, f, ',')) out.push_back(f);
  if (!text.empty() && text.back() == ',') out.emplace_back();
  return out;
}

// Polls until the library counts `expected` replies; returns the last count.
int WaitForReplies(const ExportTable& t, int expected) {
  int n = 0;
  WaitUntil([&] { return (n = t.QvReadResponses()) >= expected; }, std::chrono::seconds(5));
  return n;
}

// Everything the day files "QvMT4Connector_yyyy-MM-dd.log" of the folder hold.
std::string DayFiles(const fs::path& folder) {
  std::string all;
  for (const auto& name : LogSandbox::FileNames(folder)) {
    if (name.rfind("QvMT4Connector_", 0) == 0 && fs::path(name).extension() == ".log") {
      all += LogSandbox::ReadFile(folder / name);
    }
  }
  return all;
}

// One whole session with the broker at `host` through the library that `fixture` loaded; the service's
// side uses the plain port of the same broker.
void WholeSession(Library& fixture, const std::string& host, const std::string& systemId) {
  const std::string email = "wine.test@example.com";
  SignalTap signals("mt4_signal.wine!test@example!com." + systemId, host);
  ReplyPublisher service(host);
  const std::string replyKey = "tsqv.response.human.svc." + systemId;
  const ExportTable& t = fixture.Table();

  ASSERT_EQ(ExportTable::Take(t.QvInit(host.c_str(), email.c_str(), "secret", systemId.c_str(), 1.5, "7.0")), "ok");
  // "caf\xE9": the comment in the terminal's code page (1252 here); on the wire each
  // character outside ASCII is one "?".
  EXPECT_EQ(ExportTable::Take(t.QvOrderOpen(email.c_str(), "secret", systemId.c_str(), 11, "EURUSD", 0, 0.1, 1.1, 1.0,
                                            1.2, "2013.05.14 09:03", "caf\xE9")),
            "OK");
  EXPECT_EQ(ExportTable::Take(t.QvOrderClose(email.c_str(), "secret", systemId.c_str(), 11, "EURUSD", 0, 0.1, 1.15,
                                             nullptr)),
            "OK");
  EXPECT_EQ(ExportTable::Take(t.QvOrderCancel(email.c_str(), "secret", systemId.c_str(), 12, "c")), "OK");
  EXPECT_EQ(ExportTable::Take(t.QvOrderModify(email.c_str(), "secret", systemId.c_str(), 13, 2, 1, 0.9, 1.3, 1.05,
                                              0.95, 1.35, "m")),
            "OK");
  t.ParamsRequest(email.c_str(), "secret", systemId.c_str(), 1.5, 1, 0, 2, 30, -1, 0, 1, 0, "7.0");
  t.QvCancelAllPendingSignals(email.c_str(), "secret");

  const char* kinds[] = {"Login", "Open", "Close", "Cancel", "Replace", "Params", "CancelAllPendingSignals"};
  for (const char* kind : kinds) {
    const auto signal = signals.Next();
    ASSERT_TRUE(signal.has_value()) << "no " << kind << " signal arrived";
    const auto fields = Fields(signal->Body);
    EXPECT_EQ(fields[0], kind);
    ASSERT_GE(fields.size(), 6u);
    EXPECT_EQ(fields[1], "d2luZS50ZXN0QGV4YW1wbGUuY29t");  // Base64 of the e-mail
    EXPECT_EQ(fields[3], systemId);
    if (fields[0] == "Open") {
      EXPECT_EQ(fields[4], "Y2FmPw==");  // Base64 of "caf?"
    }
  }

  service.Publish(replyKey, "first reply");
  service.Publish(replyKey, "second reply");
  ASSERT_EQ(WaitForReplies(t, 2), 2);
  EXPECT_EQ(ExportTable::Take(t.QvNextResponse()), "first reply");
  EXPECT_EQ(ExportTable::Take(t.QvNextResponse()), "second reply");
  EXPECT_EQ(ExportTable::Take(t.QvNextResponse()), "");

  service.Publish(replyKey, "MT4002 logged in elsewhere");
  ASSERT_EQ(WaitForReplies(t, 1), 1);
  EXPECT_EQ(ExportTable::Take(t.QvNextResponse()), "MT4002 logged in elsewhere");
  // Both connections are closed already: deleting the queue of the closed receiver fails, and
  // QvDeInit reports that failure's text.
  const std::string closed = ExportTable::Take(t.QvDeInit());
  EXPECT_NE(closed, "OK");
  EXPECT_NE(closed.find("closed"), std::string::npos) << closed;

  fixture.Unload();  // after QvDeInit nothing of the library may still run

  // The log of the day, under the host program's folder.
  const fs::path logs = fs::path(ProgramFolder()) / "experts" / "logs" / "QvMT4Connector";
  EXPECT_NE(DayFiles(logs).find(systemId), std::string::npos) << "no session lines in " << logs.string();
}

TEST_F(Library, WholeSessionAgainstTheBroker) {
  WholeSession(*this, "127.0.0.1", "win" + std::to_string(GetCurrentProcessId()));
}

#ifdef QV_TLS_DLL_TESTS
// The DLL of a build with QV_BROKER_TLS=ON and the test CA built in (scripts/test-windows.sh builds it),
// in a folder of its own beside the program.
class TlsLibrary : public Library {
 protected:
  TlsLibrary() : Library(ProgramFolder() + "\\tls\\QvMT4Connector.dll") {}
};

TEST_F(TlsLibrary, WholeSessionOverTls) {
  WholeSession(*this, QvMT4Connector::TestSupport::Deployment::TlsHost(),
               "wintls" + std::to_string(GetCurrentProcessId()));
}

TEST_F(TlsLibrary, ARefusedConnectionGivesTheReasonAndNoOk) {
  using QvMT4Connector::TestSupport::RefusedHost;
  const std::string where = std::string("Cannot connect to ") + RefusedHost + ":5671";
  const std::string r = ExportTable::Take(table->QvInit(RefusedHost, "a@b.c", "pw", "sys", 1.0, "7.0"));
  EXPECT_NE(r, "ok");
  EXPECT_NE(r.find(where), std::string::npos) << r;
  const std::string sent = ExportTable::Take(table->QvOrderCancel("a@b.c", "pw", "sys", 1, "c"));
  EXPECT_NE(sent, "OK");
  EXPECT_NE(sent.find(where), std::string::npos) << sent;
}
#endif

// The terminal unloads the library when an Expert Advisor goes and loads it again for the next:
// the new copy must find the day file free and write to it.
TEST_F(Library, ACopyLoadedAgainWritesToTheSameLogFile) {
  const std::string tag = std::to_string(GetCurrentProcessId()) + "." + std::to_string(GetTickCount());
  const std::string first = "first copy " + tag, second = "second copy " + tag;
  table->QvLog(3, 1, "reload", first.c_str());
  Unload();
  table = std::make_unique<ExportTable>(kLibrary);
  unloaded = false;
  table->QvLog(3, 1, "reload", second.c_str());
  Unload();
  const fs::path logs = fs::path(ProgramFolder()) / "experts" / "logs" / "QvMT4Connector";
  const std::string all = DayFiles(logs);
  EXPECT_NE(all.find(first), std::string::npos) << logs.string();
  EXPECT_NE(all.find(second), std::string::npos) << "the second copy wrote nothing to " << logs.string();
}

// A terminal unloads the library when the last Expert Advisor that imports it goes, also one that was
// cut off in OnDeinit or never called QvDeInit. The connections' threads keep the library in memory
// and run on (heartbeats), and the process lives on and ends cleanly. It runs in a process of its own
// (gtest's death-test child), whose exit code tells how it went; the suite's process stays clean.
TEST_F(Library, UnloadedWithoutDeInitItsThreadsRunOnSafely) {
  using namespace std::chrono_literals;
  const std::string systemId = "winunload" + std::to_string(GetCurrentProcessId());
  EXPECT_EXIT(
      {
        if (ExportTable::Take(table->QvInit("127.0.0.1", "wine.unload@example.com", "secret", systemId.c_str(), 1.5,
                                            "7.0")) != "ok") {
          std::exit(2);
        }
        HMODULE module = GetModuleHandleA(kLibrary.c_str());
        if (module == nullptr || !FreeLibrary(module)) std::exit(3);
        if (GetModuleHandleA(kLibrary.c_str()) == nullptr) std::exit(4);  // gone under its own threads
        std::this_thread::sleep_for(75s);  // well over two heartbeat intervals (30 and 31 s)
        if (GetModuleHandleA(kLibrary.c_str()) == nullptr) std::exit(5);
        std::exit(0);  // with both connections still open
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
