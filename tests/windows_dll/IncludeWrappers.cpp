#include "IncludeWrappers.h"

namespace QvMT4Connector::WindowsTests {
namespace {
using A = MqlArgument;
std::int32_t Flag(bool b) { return b ? 1 : 0; }
}  // namespace

std::vector<unsigned char> IncludeWrappers::Text(const std::wstring& text) {
  // Unmappable characters become the code page's default character, as in the terminal.
  const int wide = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  std::vector<unsigned char> bytes(static_cast<std::size_t>(n) + 1, 0);  // with the terminating zero
  if (n > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.data(), wide, reinterpret_cast<char*>(bytes.data()), n, nullptr, nullptr);
  }
  return bytes;
}

std::wstring IncludeWrappers::Take(std::uint64_t address) const {
  if (address == 0) return L"";
  const std::wstring text = Read(address);
  t_.Call("CoTaskMemFree", {A::Address(address)});
  return text;
}

std::wstring IncludeWrappers::Read(std::uint64_t address) const {
  std::wstring text;
  const auto length = static_cast<std::int32_t>(t_.Call("lstrlenA", {A::Address(address)}));
  if (length > 0) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    t_.Call("RtlMoveMemory", {A::Array(bytes), A::Address(address), A::Address(static_cast<std::uint64_t>(length))});
    const int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes.data()), length, nullptr, 0);
    text.resize(static_cast<std::size_t>(n));
    MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes.data()), length, text.data(), n);
  }
  return text;
}

void IncludeWrappers::Log(int level, int errorCode, const std::wstring& status, const std::wstring& message) const {
  auto s = Text(status), m = Text(message);
  t_.Call("QvLog", {A::Int(level), A::Int(errorCode), A::Array(s), A::Array(m)});
}

std::wstring IncludeWrappers::Init(const std::wstring& host, const std::wstring& loginEmail,
                                   const std::wstring& password, const std::wstring& systemId, double lotMultiplier,
                                   const std::wstring& expertVersion) const {
  auto h = Text(host), e = Text(loginEmail), p = Text(password), s = Text(systemId), v = Text(expertVersion);
  return Take(t_.Call("QvInit", {A::Array(h), A::Array(e), A::Array(p), A::Array(s), A::Double(lotMultiplier),
                                 A::Array(v)}));
}

std::wstring IncludeWrappers::DeInit() const { return Take(t_.Call("QvDeInit", {})); }

int IncludeWrappers::ReadResponses() const { return static_cast<std::int32_t>(t_.Call("QvReadResponses", {})); }

std::wstring IncludeWrappers::NextResponse() const { return Take(t_.Call("QvNextResponse", {})); }

std::wstring IncludeWrappers::OrderOpen(const std::wstring& loginEmail, const std::wstring& password,
                                        const std::wstring& systemId, int ticket, const std::wstring& symbol, int cmd,
                                        double volume, double price, double stoploss, double takeprofit,
                                        const std::wstring& timeStamp, const std::wstring& comment) const {
  auto e = Text(loginEmail), p = Text(password), s = Text(systemId), sym = Text(symbol), ts = Text(timeStamp),
       c = Text(comment);
  return Take(t_.Call("QvOrderOpen", {A::Array(e), A::Array(p), A::Array(s), A::Int(ticket), A::Array(sym),
                                      A::Int(cmd), A::Double(volume), A::Double(price), A::Double(stoploss),
                                      A::Double(takeprofit), A::Array(ts), A::Array(c)}));
}

std::wstring IncludeWrappers::OrderCancel(const std::wstring& loginEmail, const std::wstring& password,
                                          const std::wstring& systemId, int ticket,
                                          const std::wstring& comment) const {
  auto e = Text(loginEmail), p = Text(password), s = Text(systemId), c = Text(comment);
  return Take(t_.Call("QvOrderCancel", {A::Array(e), A::Array(p), A::Array(s), A::Int(ticket), A::Array(c)}));
}

std::wstring IncludeWrappers::OrderClose(const std::wstring& loginEmail, const std::wstring& password,
                                         const std::wstring& systemId, int ticket, const std::wstring& symbol, int cmd,
                                         double volume, double closePrice, const std::wstring& comment) const {
  auto e = Text(loginEmail), p = Text(password), s = Text(systemId), sym = Text(symbol), c = Text(comment);
  return Take(t_.Call("QvOrderClose", {A::Array(e), A::Array(p), A::Array(s), A::Int(ticket), A::Array(sym),
                                       A::Int(cmd), A::Double(volume), A::Double(closePrice), A::Array(c)}));
}

std::wstring IncludeWrappers::OrderModify(const std::wstring& loginEmail, const std::wstring& password,
                                          const std::wstring& systemId, int ticket, int cmd, double oldPrice,
                                          double oldStoploss, double oldTakeprofit, double newPrice,
                                          double newStoploss, double newTakeprofit,
                                          const std::wstring& comment) const {
  auto e = Text(loginEmail), p = Text(password), s = Text(systemId), c = Text(comment);
  return Take(t_.Call("QvOrderModify",
                      {A::Array(e), A::Array(p), A::Array(s), A::Int(ticket), A::Int(cmd), A::Double(oldPrice),
                       A::Double(oldStoploss), A::Double(oldTakeprofit), A::Double(newPrice), A::Double(newStoploss),
                       A::Double(newTakeprofit), A::Array(c)}));
}

void IncludeWrappers::CancelAllPendingSignals(const std::wstring& loginEmail, const std::wstring& password) const {
  auto e = Text(loginEmail), p = Text(password);
  t_.Call("QvCancelAllPendingSignals", {A::Array(e), A::Array(p)});
}

void IncludeWrappers::ParamsRequest(const std::wstring& loginEmail, const std::wstring& password,
                                    const std::wstring& systemId, double lotMultiplier, bool roundDownLots,
                                    bool ignoreStoploss, bool ignoreTakeprofit, double secondsBetweenPolling,
                                    bool sendOnlyMarketOrders, bool lockToChartSymbol, bool showMessagesAsAlerts,
                                    bool turnOnDebug, const std::wstring& expertVersion) const {
  auto e = Text(loginEmail), p = Text(password), s = Text(systemId), v = Text(expertVersion);
  t_.Call("ParamsRequest", {A::Array(e), A::Array(p), A::Array(s), A::Double(lotMultiplier), A::Int(Flag(roundDownLots)),
                            A::Int(Flag(ignoreStoploss)), A::Int(Flag(ignoreTakeprofit)),
                            A::Double(secondsBetweenPolling), A::Int(Flag(sendOnlyMarketOrders)),
                            A::Int(Flag(lockToChartSymbol)), A::Int(Flag(showMessagesAsAlerts)),
                            A::Int(Flag(turnOnDebug)), A::Array(v)});
}

}  // namespace QvMT4Connector::WindowsTests
