#pragma once
// The wrappers of QvMT4Connector.mqh, made in C++ with the calls that the include makes: UTF-16
// text in, converted to ANSI arrays in the terminal's code page (StringToCharArray with CP_ACP);
// every text result read with kernel32's lstrlenA and RtlMoveMemory, converted back
// (CharArrayToString with CP_ACP) and freed with ole32's CoTaskMemFree, all through the
// include's own #import declarations.
#include <cstdint>
#include <string>
#include <vector>

#include "MqlTerminal.h"

namespace QvMT4Connector::WindowsTests {

class IncludeWrappers {
 public:
  // `terminal` holds the include's imports: the DLL's, kernel32's and ole32's.
  explicit IncludeWrappers(const MqlTerminal& terminal) : t_(terminal) {}

  // QvConnectorText
  static std::vector<unsigned char> Text(const std::wstring& text);
  // QvConnectorTake: Read, then CoTaskMemFree.
  std::wstring Take(std::uint64_t address) const;
  // The text of a result without freeing it, as an include that forgot the free would read it.
  std::wstring Read(std::uint64_t address) const;

  void Log(int level, int errorCode, const std::wstring& status, const std::wstring& message) const;
  std::wstring Init(const std::wstring& host, const std::wstring& loginEmail, const std::wstring& password,
                    const std::wstring& systemId, double lotMultiplier, const std::wstring& expertVersion) const;
  std::wstring DeInit() const;
  int ReadResponses() const;
  std::wstring NextResponse() const;
  std::wstring OrderOpen(const std::wstring& loginEmail, const std::wstring& password, const std::wstring& systemId,
                         int ticket, const std::wstring& symbol, int cmd, double volume, double price, double stoploss,
                         double takeprofit, const std::wstring& timeStamp, const std::wstring& comment) const;
  std::wstring OrderCancel(const std::wstring& loginEmail, const std::wstring& password, const std::wstring& systemId,
                           int ticket, const std::wstring& comment) const;
  std::wstring OrderClose(const std::wstring& loginEmail, const std::wstring& password, const std::wstring& systemId,
                          int ticket, const std::wstring& symbol, int cmd, double volume, double closePrice,
                          const std::wstring& comment) const;
  std::wstring OrderModify(const std::wstring& loginEmail, const std::wstring& password, const std::wstring& systemId,
                           int ticket, int cmd, double oldPrice, double oldStoploss, double oldTakeprofit,
                           double newPrice, double newStoploss, double newTakeprofit,
                           const std::wstring& comment) const;
  void CancelAllPendingSignals(const std::wstring& loginEmail, const std::wstring& password) const;
  void ParamsRequest(const std::wstring& loginEmail, const std::wstring& password, const std::wstring& systemId,
                     double lotMultiplier, bool roundDownLots, bool ignoreStoploss, bool ignoreTakeprofit,
                     double secondsBetweenPolling, bool sendOnlyMarketOrders, bool lockToChartSymbol,
                     bool showMessagesAsAlerts, bool turnOnDebug, const std::wstring& expertVersion) const;

 private:
  const MqlTerminal& t_;
};

}  // namespace QvMT4Connector::WindowsTests
