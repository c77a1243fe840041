// The Expert Advisor's side of the DLL: the #import block of the repository's QvMT4Connector.mqh,
// read as MQL4 and as MQL5, against the DLL's real functions, what the includes and
// QvSignalProvider.mq4 and .mq5 call, and the include's way of calling the DLL (ANSI arrays in, results read
// with lstrlenA/RtlMoveMemory and freed with CoTaskMemFree) through a whole session, with the
// reading of the terminal that loads this build's DLL.
#include <gtest/gtest.h>

#include <windows.h>
// after windows.h
#include <psapi.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "BrokerPeers.h"
#include "ExportTable.h"
#include "IncludeWrappers.h"
#include "LogSandbox.h"
#include "MqlImports.h"
#include "MqlSource.h"
#include "MqlTerminal.h"

namespace {
namespace fs = std::filesystem;
using namespace QvMT4Connector::WindowsTests;
using QvMT4Connector::TestSupport::LogSandbox;
using QvMT4Connector::TestSupport::ReplyPublisher;
using QvMT4Connector::TestSupport::SignalTap;
using QvMT4Connector::TestSupport::WaitUntil;

constexpr char kDll[] = "QvMT4Connector.dll";

// A file of the repository, reached through Wine's drive Z: (the host's root).
std::string RepositoryFile(const char* path) {
  std::ifstream in(std::string("Z:") + path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}
std::string IncludeSource() { return RepositoryFile(QV_MQL4_INCLUDE); }

// The one include as each terminal's compiler reads it: MetaTrader 4 compiles it as MQL4 into a
// program that loads the 32-bit DLL, MetaTrader 5 as MQL5 into one that loads the 64-bit DLL. An
// address (a text result, what lstrlenA, RtlMoveMemory and CoTaskMemFree take) is as wide as the
// DLL's pointers.
struct Reading {
  const char* macro;
  const char* address;
};
constexpr Reading kMql4{"__MQL4__", "int"}, kMql5{"__MQL5__", "long"};
constexpr Reading kThisBuild = sizeof(void*) == 8 ? kMql5 : kMql4;
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8);

bool IsMql5(const Reading& reading) { return std::string(reading.macro) == kMql5.macro; }

std::string IncludeText(const Reading& reading = kThisBuild) {
  return MqlReading(IncludeSource(), reading.macro);
}
// Each terminal's Expert Advisor as its compiler reads it: the two includes and the program.
struct MqlFile {
  std::string name, text;
};
std::vector<MqlFile> ExpertFiles(const Reading& reading) {
  const bool mql5 = IsMql5(reading);
  return {{"QvMT4Connector.mqh", IncludeText(reading)},
          {"QvSignalProvider.mqh", MqlReading(RepositoryFile(QV_MQL_SHARED), reading.macro)},
          {mql5 ? "QvSignalProvider.mq5" : "QvSignalProvider.mq4",
           MqlReading(RepositoryFile(mql5 ? QV_MQL5_EXPERT : QV_MQL4_EXPERT), reading.macro)}};
}

// ---- the DLL's signatures in MQL4's terms ---------------------------------------------------------
template <class T>
struct MqlForm;
template <>
struct MqlForm<void> {
  static constexpr const char* value = "void";
};
template <>
struct MqlForm<std::int32_t> {
  static constexpr const char* value = "int";
};
template <>
struct MqlForm<double> {
  static constexpr const char* value = "double";
};
template <>
struct MqlForm<const char*> {  // a text argument: the ANSI array
  static constexpr const char* value = "uchar&[]";
};
// A text result: its address, in the reading's width.
template <class T>
std::string Form(const Reading& reading) {
  if constexpr (std::is_same_v<T, char*>) {
    return reading.address;
  } else {
    return MqlForm<T>::value;
  }
}

template <class R, class... Args>
std::string MqlSignature(const Reading& reading, const char* name, R(QV_CALL*)(Args...)) {
  const std::vector<std::string> forms{Form<Args>(reading)...};
  std::string s = Form<R>(reading) + " " + name + "(";
  for (std::size_t i = 0; i < forms.size(); ++i) s += (i ? ", " : "") + forms[i];
  return s + ")";
}

// What the include must declare for each export in a reading, from the DLL's own header (the same
// for both DLLs, but for the width of an address).
std::map<std::string, std::string> DllSignatures(const Reading& reading) {
  std::map<std::string, std::string> all;
#define QV_SIGNATURE(name) all[#name] = MqlSignature(reading, #name, static_cast<decltype(&::name)>(nullptr));
  QV_FOR_EACH_EXPORT(QV_SIGNATURE)
#undef QV_SIGNATURE
  return all;
}

// Every way in which the include's DLL block differs from the DLL; empty when it matches.
std::vector<std::string> DriftFromTheDll(const std::vector<MqlImport>& imports, const Reading& reading) {
  std::vector<std::string> problems;
  const auto expected = DllSignatures(reading);
  std::map<std::string, int> declared;
  for (const auto& d : ImportsOf(imports, kDll)) {
    if (++declared[d.name] > 1) problems.push_back(d.name + ": declared twice");
    const auto it = expected.find(d.name);
    if (it == expected.end()) {
      problems.push_back(d.name + ": not exported by the DLL");
    } else if (d.Signature() != it->second) {
      problems.push_back(d.name + ": declared `" + d.Signature() + "`, the DLL has `" + it->second + "`");
    }
  }
  for (const auto& [name, signature] : expected) {
    if (!declared.count(name)) problems.push_back(name + ": not declared");
  }
  return problems;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

// One slip in a real file, and part of the problem that a check must report for it.
struct Slip {
  const char* what;
  std::string from, to;  // the edit
  std::string problem;
};

// The text with the slip's edit made; the edit must find its place.
std::string WithSlip(const std::string& text, const Slip& slip) {
  const auto at = text.find(slip.from);
  if (at == std::string::npos) throw std::runtime_error("nothing to edit: " + slip.from);
  std::string edited = text;
  return edited.replace(at, slip.from.size(), slip.to);
}

TEST(IncludeFile, DeclaresEachExportAsTheDllExportsIt) {
  for (const Reading& reading : {kMql4, kMql5}) {
    SCOPED_TRACE(reading.macro);
    const auto imports = ParseImports(IncludeText(reading));
    EXPECT_EQ(ImportsOf(imports, kDll).size(), std::size(QvMT4Connector::Tools::ExportTable::kNames));
    const auto problems = DriftFromTheDll(imports, reading);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
    // The helpers that read and free results, as Windows declares them (SIZE_T and pointers are as
    // wide as an address; lstrlenA's int result is 32-bit in both).
    const std::string a = reading.address;
    const std::map<std::string, std::string> helpers = {
        {"lstrlenA", "int lstrlenA(" + a + ")"},
        {"RtlMoveMemory", "void RtlMoveMemory(uchar&[], " + a + ", " + a + ")"},
        {"CoTaskMemFree", "void CoTaskMemFree(" + a + ")"},
    };
    const auto kernel32 = ImportsOf(imports, "kernel32.dll"), ole32 = ImportsOf(imports, "ole32.dll");
    ASSERT_EQ(kernel32.size() + ole32.size(), helpers.size());
    for (const auto* block : {&kernel32, &ole32}) {
      for (const auto& d : *block) EXPECT_EQ(d.Signature(), helpers.at(d.name));
    }
  }
}

// The check itself: an include that drifts from the DLL in any of these ways is caught.
TEST(IncludeFile, TheCheckCatchesAnIncludeThatDrifts) {
  const std::vector<Slip> drifts = {
      {"a text result read as a UTF-16 string", "QV_ADDRESS QvDeInit();", "string QvDeInit();", "QvDeInit: declared"},
      {"a text argument passed as a UTF-16 string", "void QvCancelAllPendingSignals(uchar &loginEmail[]",
       "void QvCancelAllPendingSignals(string loginEmail", "QvCancelAllPendingSignals: declared"},
      {"a double declared as int", "double qvlotMultiplier", "int qvlotMultiplier", "QvInit: declared"},
      {"an array passed by value", "int  QvReadResponses();\n", "int  QvReadResponses(uchar buffer[]);\n",
       "QvReadResponses: declared"},
      {"a parameter too many", "uchar &raw_text[]);", "uchar &raw_text[], int extra);", "QvLog: declared"},
      {"a function left out", "QV_ADDRESS QvNextResponse();\n", "", "QvNextResponse: not declared"},
      {"a misspelt name", "void ParamsRequest(", "void ParamRequest(", "ParamRequest: not exported"},
  };
  const std::string real = IncludeSource();
  const auto drift = [&](const Slip& slip, const Reading& reading) {
    return DriftFromTheDll(ParseImports(MqlReading(WithSlip(real, slip), reading.macro)), reading);
  };
  for (const auto& slip : drifts) {
    for (const Reading& reading : {kMql4, kMql5}) {
      SCOPED_TRACE(std::string(slip.what) + " read as " + reading.macro);
      const auto problems = drift(slip, reading);
      ASSERT_FALSE(problems.empty());
      EXPECT_EQ(problems.front().rfind(slip.problem, 0), 0u) << Lines(problems);
    }
  }
  // The address width: one text result declared int is right for MQL4 only; the two widths
  // swapped are wrong for all seven text results in both.
  const Slip narrow{"a text result declared int", "QV_ADDRESS QvInit(", "int QvInit(", "QvInit: declared"};
  EXPECT_TRUE(drift(narrow, kMql4).empty());
  const auto caught = drift(narrow, kMql5);
  ASSERT_EQ(caught.size(), 1u) << Lines(caught);
  EXPECT_EQ(caught.front().rfind(narrow.problem, 0), 0u) << caught.front();
  const Slip swapped{"the widths swapped", "#define QV_ADDRESS long\n#else\n#define QV_ADDRESS int",
                     "#define QV_ADDRESS int\n#else\n#define QV_ADDRESS long", ""};
  for (const Reading& reading : {kMql4, kMql5}) {
    SCOPED_TRACE(reading.macro);
    EXPECT_EQ(drift(swapped, reading).size(), 7u) << "the seven text results";
  }
  // An #import block left open is no include at all.
  EXPECT_THROW(ParseImports("#import \"QvMT4Connector.dll\"\nint QvDeInit();\n"), std::runtime_error);
}

// ---- what the Expert Advisors' files call ----------------------------------------------------------
// No MQL compiler runs here, so the files may call only their own functions, with as many
// arguments as they are defined with, and the built-ins below, each one seen in MetaQuotes'
// documentation of that language. A function to add must be looked up there first.
const std::set<std::string> kDocumentedInBoth = {
    "Alert", "ArrayInitialize", "ArrayResize", "ArraySize", "CharArrayToString", "Comment", "DoubleToString",
    "EventKillTimer", "EventSetMillisecondTimer", "EventSetTimer", "ExpertRemove", "FileClose", "FileIsEnding",
    "FileIsExist", "FileMove", "FileOpen", "FileReadString", "FileWriteString", "GetLastError", "GetTickCount",
    "GlobalVariableCheck", "GlobalVariableGet", "GlobalVariableSet", "GlobalVariableSetOnCondition",
    "GlobalVariableTemp", "IntegerToString", "MathAbs", "MathMin", "NormalizeDouble", "Print", "StringFind",
    "StringSplit", "StringSubstr", "StringToCharArray", "StringToDouble", "StringToInteger", "Symbol",
    "TerminalInfoInteger", "TimeLocal", "TimeToString",
};
const std::set<std::string> kDocumentedMql4Only = {
    "AccountNumber", "IsDllsAllowed", "IsOptimization", "IsTesting", "MarketInfo", "OrderClosePrice",
    "OrderCloseTime", "OrderComment", "OrderLots", "OrderOpenPrice", "OrderOpenTime", "OrderSelect", "OrderStopLoss",
    "OrderSymbol", "OrderTakeProfit", "OrderTicket", "OrderType", "OrdersTotal",
};
const std::set<std::string> kDocumentedMql5Only = {
    "AccountInfoInteger", "HistoryDealGetDouble", "HistoryDealGetInteger", "HistoryDealGetString",
    "HistoryDealGetTicket", "HistoryDealsTotal", "HistoryOrderGetInteger", "HistoryOrderSelect", "HistorySelect",
    "MQLInfoInteger", "OrderGetDouble", "OrderGetInteger", "OrderGetString", "OrderGetTicket", "OrderSelect",
    "OrdersTotal", "PositionGetDouble", "PositionGetInteger", "PositionGetString", "PositionGetTicket",
    "PositionSelectByTicket", "PositionsTotal", "TimeCurrent",
};
bool Documented(const Reading& reading, const std::string& name) {
  const auto& own = IsMql5(reading) ? kDocumentedMql5Only : kDocumentedMql4Only;
  return kDocumentedInBoth.count(name) || own.count(name);
}
const std::set<std::string> kKeywords = {"if", "for", "while", "switch", "return", "sizeof"};

// Calls of one terminal's Expert Advisor that break the rule above.
std::vector<std::string> UnsureCalls(const std::vector<MqlFile>& files, const Reading& reading) {
  std::vector<std::string> code;
  for (const auto& file : files) code.push_back(MqlCode(file.text, MqlStrings::Empty));
  std::map<std::string, int> defined;
  std::vector<std::string> problems;
  for (const auto& c : code) {
    for (const auto& d : DefinitionsIn(c)) {
      if (!defined.emplace(d.name, d.arguments).second) problems.push_back(d.name + ": defined twice");
    }
  }
  for (size_t f = 0; f < files.size(); ++f) {
    for (const auto& call : CallsIn(code[f])) {
      const std::string at = files[f].name + ":" + std::to_string(call.line) + ": " + call.name;
      const auto it = defined.find(call.name);
      if (it != defined.end()) {
        if (call.arguments != it->second) {
          problems.push_back(at + " with " + std::to_string(call.arguments) + " arguments, defined with " +
                             std::to_string(it->second));
        }
      } else if (!kKeywords.count(call.name) && !Documented(reading, call.name)) {
        problems.push_back(at + " is neither defined in the files nor a documented " +
                           (IsMql5(reading) ? "MQL5" : "MQL4") + " function");
      }
    }
  }
  return problems;
}

// The files with the slip made in the first of the Expert Advisor's own that has its place (the
// DLL's include, the first file, stays as it is).
std::vector<MqlFile> WithSlip(std::vector<MqlFile> files, const Slip& slip) {
  for (size_t f = 1; f < files.size(); ++f) {
    if (files[f].text.find(slip.from) != std::string::npos) {
      files[f].text = WithSlip(files[f].text, slip);
      return files;
    }
  }
  throw std::runtime_error("nothing to edit: " + slip.from);
}

TEST(ExpertAdvisorFiles, CallOnlyTheirOwnAndDocumentedFunctions) {
  // Slips in the shared include are caught in both programs; each language's own in its program.
  const std::vector<Slip> shared = {
      {"an argument left out", "g_qTickets[0], g_qComments[0]);", "g_qTickets[0]);",
       "QvConnectorOrderCancel with 4 arguments"},
      {"a wrapper that does not exist", "QvConnectorReadResponses()", "QvConnectorReadReplies()",
       "QvConnectorReadReplies is neither"},
  };
  const std::vector<Slip> mql4 = {
      {"a misspelt MQL4 function", "int total = OrdersTotal();", "int total = OrderTotal();", "OrderTotal is neither"},
  };
  const std::vector<Slip> mql5 = {
      {"a misspelt MQL5 function", "int total = PositionsTotal();", "int total = PositionTotal();",
       "PositionTotal is neither"},
      {"an MQL4 function in the MQL5 program", "AccountInfoInteger(ACCOUNT_LOGIN)", "AccountNumber()",
       "AccountNumber is neither defined in the files nor a documented MQL5 function"},
  };
  for (const Reading& reading : {kMql4, kMql5}) {
    SCOPED_TRACE(reading.macro);
    const bool is5 = IsMql5(reading);
    const auto files = ExpertFiles(reading);
    const auto problems = UnsureCalls(files, reading);
    EXPECT_TRUE(problems.empty()) << Lines(problems);
    // The event handlers are there.
    std::vector<MqlCall> defined;
    for (const auto& file : files) {
      const auto more = DefinitionsIn(MqlCode(file.text, MqlStrings::Empty));
      defined.insert(defined.end(), more.begin(), more.end());
    }
    std::vector<std::string> handlers = {"OnInit", "OnDeinit", "OnTimer", "OnTick"};
    if (is5) handlers.push_back("OnTradeTransaction");
    for (const auto& handler : handlers) {
      EXPECT_TRUE(std::any_of(defined.begin(), defined.end(), [&](const MqlCall& d) { return d.name == handler; }))
          << handler;
    }

    std::vector<Slip> slips = shared;
    for (const auto& slip : is5 ? mql5 : mql4) slips.push_back(slip);
    for (const auto& slip : slips) {
      SCOPED_TRACE(slip.what);
      const auto found = UnsureCalls(WithSlip(files, slip), reading);
      ASSERT_EQ(found.size(), 1u) << Lines(found);
      EXPECT_NE(found.front().find(slip.problem), std::string::npos) << found.front();
    }
  }
}

// ---- calls through the include's declarations -------------------------------------------------------
// The include's modules loaded as the terminal loads them (the DLL from the program's folder),
// and unloaded again, so the next test finds the library fresh.
class ThroughTheInclude : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetModuleHandleA(kDll), nullptr) << "a previous test left the library loaded";
    terminal = std::make_unique<MqlTerminal>(ParseImports(IncludeText()));
    wrappers = std::make_unique<IncludeWrappers>(*terminal);
  }
  void TearDown() override {
    wrappers.reset();
    terminal.reset();
  }
  std::unique_ptr<MqlTerminal> terminal;
  std::unique_ptr<IncludeWrappers> wrappers;
};

TEST_F(ThroughTheInclude, EveryImportTakesTheArgumentsItDeclares) {
  // In the 32-bit build each call measures the bytes that the function removed and fails when they
  // differ from the declaration. Text arguments name a host where nothing listens, so QvInit is
  // refused at once.
  std::vector<unsigned char> text = IncludeWrappers::Text(L"127.0.0.3");
  for (const auto& d : ImportsOf(ParseImports(IncludeText()), kDll)) {
    SCOPED_TRACE(d.Signature());
    std::vector<MqlArgument> args;
    for (const auto& p : d.parameters) {
      args.push_back(p.Form() == "double" ? MqlArgument::Double(1.5)
                     : p.Form() == "int"  ? MqlArgument::Int(1)
                                          : MqlArgument::Array(text));
    }
    std::uint64_t result = 0;
    ASSERT_NO_THROW(result = terminal->Call(d.name, args));
    if (d.result == kThisBuild.address && d.name != "QvReadResponses") {
      EXPECT_NE(result, 0u) << "a text result";
      wrappers->Take(result);
    }
  }
  // The helpers, on real data.
  const char* abc = "abc";
  const auto address = MqlArgument::Address(reinterpret_cast<std::uintptr_t>(abc));
  EXPECT_EQ(static_cast<std::int32_t>(terminal->Call("lstrlenA", {address})), 3);
  std::vector<unsigned char> copy(3);
  terminal->Call("RtlMoveMemory", {MqlArgument::Array(copy), address, MqlArgument::Address(3)});
  EXPECT_EQ(std::string(copy.begin(), copy.end()), "abc");
  void* block = CoTaskMemAlloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_NO_THROW(terminal->Call("CoTaskMemFree", {MqlArgument::Address(reinterpret_cast<std::uintptr_t>(block))}));
  EXPECT_NE(wrappers->DeInit(), L"");  // closes what QvInit made before the library goes
}

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string p(path, n);
  return p.substr(0, p.find_last_of('\\'));
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  std::string field;
  for (const char c : text) {
    if (c == ',') {
      out.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  out.push_back(field);
  return out;
}

// The bytes of a text in the process's ANSI code page, as the service would publish them.
std::string Ansi(const std::wstring& text) {
  const auto bytes = IncludeWrappers::Text(text);
  return std::string(bytes.begin(), bytes.end() - 1);
}

TEST_F(ThroughTheInclude, WholeSessionAgainstTheBroker) {
  const std::wstring systemId = L"mql" + std::to_wstring(GetCurrentProcessId());
  const std::string systemIdAnsi = Ansi(systemId);
  const std::wstring email = L"mql.test@example.com", password = L"secret";
  SignalTap signals("mt4_signal.mql!test@example!com." + systemIdAnsi);
  ReplyPublisher service;
  const IncludeWrappers& w = *wrappers;

  const std::string tag = "include log line " + systemIdAnsi;
  w.Log(3, 17, L"QvSignalProvider", std::wstring(tag.begin(), tag.end()));
  // Every argument of a call has a value of its own, so that one read from another's place (a
  // register or stack slot mixed up between the two conventions) shows in the signal.
  ASSERT_EQ(w.Init(L"127.0.0.1", email, password, systemId, 1.5, L"2.1"), L"ok");
  // The seven flags one at a time, then all at once.
  std::vector<std::vector<std::string>> expected = {{"Login"}};
  for (int on = 0; on <= 7; ++on) {
    bool f[7];
    for (int i = 0; i < 7; ++i) f[i] = on == 7 || i == on;
    w.ParamsRequest(email, password, systemId, 1.5 + on, f[0], f[1], f[2], 5 + on, f[3], f[4], f[5], f[6],
                    L"2." + std::to_wstring(on));
    std::vector<std::string> fields{"Params", "1.0", "2." + std::to_string(on), std::to_string(on + 1) + ".5"};
    for (int i = 0; i < 7; ++i) {
      if (i == 3) fields.push_back(std::to_string(5 + on));
      fields.push_back(f[i] ? "True" : "False");
    }
    expected.push_back(fields);
  }
  // "caf\u00e9": outside ASCII, so the signal carries one "?" for it, whatever the code page.
  EXPECT_EQ(w.OrderOpen(email, password, systemId, 1001, L"EURUSD", 2, 0.1, 1.30512, 1.3, 1.31, L"2013.06.14 10:30:00",
                        L"caf\u00e9"),
            L"OK");
  EXPECT_EQ(w.OrderModify(email, password, systemId, 1003, 3, 1.2999, 1.29, 1.32, 1.3, 1.295, 1.33, L""), L"OK");
  EXPECT_EQ(w.OrderClose(email, password, systemId, 1004, L"GBPUSD", 1, 0.2, 1.3075, L"[tp]"), L"OK");
  EXPECT_EQ(w.OrderCancel(email, password, systemId, 1002, L""), L"OK");
  w.CancelAllPendingSignals(email, password);

  // What a consumer of the signals exchange sees, field by field after the common block.
  expected.insert(expected.end(), {
      {"Open", "1001", "EURUSD", "2", "0.1", "1.30512", "1.3", "1.31", "2013.06.14 10:30:00"},
      {"Replace", "1003", "3", "1.2999", "1.29", "1.32", "1.3", "1.295", "1.33"},
      {"Close", "1004", "GBPUSD", "1", "0.2", "1.3075"},
      {"Cancel", "1002"},
      {"CancelAllPendingSignals"},
  });
  for (const auto& want : expected) {
    SCOPED_TRACE(want.front());
    const auto signal = signals.Next();
    ASSERT_TRUE(signal.has_value()) << "no signal arrived";
    const auto fields = Fields(signal->Body);
    ASSERT_EQ(fields.size(), want.size() + 5) << signal->Body;
    EXPECT_EQ(fields[0], want.front());
    EXPECT_EQ(fields[1], "bXFsLnRlc3RAZXhhbXBsZS5jb20=");  // Base64 of the e-mail, all of it
    EXPECT_EQ(fields[3], systemIdAnsi);
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 6, fields.end()),
              std::vector<std::string>(want.begin() + 1, want.end()));
    if (want.front() == "Open") {
      EXPECT_EQ(fields[4], "Y2FmPw==");  // "caf?"
    } else if (want.front() == "Close") {
      EXPECT_EQ(fields[4], "W3RwXQ==");  // "[tp]"
    }
  }

  // Replies come back as strings; the library reads their bodies as ASCII, so a byte above 127
  // arrives as "?".
  const std::string replyKey = "tsqv.response.human.svc." + systemIdAnsi;
  service.Publish(replyKey, "first reply");
  service.Publish(replyKey, "r\xE9ponse");
  int waiting = 0;
  WaitUntil([&] { return (waiting = w.ReadResponses()) >= 2; }, std::chrono::seconds(5));
  ASSERT_EQ(waiting, 2);
  EXPECT_EQ(w.NextResponse(), L"first reply");
  EXPECT_EQ(w.NextResponse(), L"r?ponse");
  EXPECT_EQ(w.NextResponse(), L"");

  service.Publish(replyKey, "MT4002 logged in elsewhere");
  WaitUntil([&] { return (waiting = w.ReadResponses()) >= 1; }, std::chrono::seconds(5));
  ASSERT_EQ(waiting, 1);
  EXPECT_EQ(w.NextResponse(), L"MT4002 logged in elsewhere");
  // The library closed both connections on that reply; the Expert Advisor's QvDeInit then
  // reports what closing again found.
  const std::wstring closed = w.DeInit();
  EXPECT_NE(closed, L"OK");
  EXPECT_NE(closed, L"");

  // The include's log line went into the library's log whole, not as its first character.
  const fs::path logs = fs::path(ProgramFolder()) / "experts" / "logs" / "QvMT4Connector";
  std::string all;
  for (const auto& name : LogSandbox::FileNames(logs)) all += LogSandbox::ReadFile(logs / name);
  EXPECT_NE(all.find("Status: QvSignalProvider Message: " + tag), std::string::npos) << logs.string();
}

// The process's private memory: its commit charge, which Windows reports as PagefileUsage (and
// again as PrivateUsage, which Wine leaves at 0).
std::size_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PagefileUsage;
}

TEST_F(ThroughTheInclude, FreedResultsLeavePrivateMemoryFlat) {
  const IncludeWrappers& w = *wrappers;
  constexpr int kCalls = 20000;
  constexpr std::size_t kFlat = 64 * 1024;
  // Results that need no broker: before QvInit QvNextResponse gives "Error" and QvDeInit "OK".
  const auto call = [&](int i) { return i % 2 ? w.NextResponse() : w.DeInit(); };
  for (int i = 0; i < 200; ++i) call(i);  // the library's first-call set-up

  const std::size_t before = PrivateBytes();
  int wrong = 0;
  for (int i = 0; i < kCalls; ++i) wrong += call(i) != (i % 2 ? L"Error" : L"OK");
  const std::size_t after = PrivateBytes();
  EXPECT_EQ(wrong, 0);
  const std::size_t growth = after - std::min(after, before);
  EXPECT_LT(growth, kFlat) << before << " -> " << after << " bytes";
  RecordProperty("growth_bytes_freed", static_cast<int>(growth));

  // The same results read but never freed: the measure sees them pile up.
  const std::size_t start = PrivateBytes();
  for (int i = 0; i < kCalls; ++i) w.Read(terminal->Call("QvNextResponse", {}));
  const std::size_t leaked = PrivateBytes() - start;
  EXPECT_GT(leaked, kFlat) << "leaking " << kCalls << " results went unseen";
  RecordProperty("growth_bytes_not_freed", static_cast<int>(leaked));
}

}  // namespace
