#pragma once
// MQL4's own built-ins (docs.mql4.com) on top of the shared ones: the order pool and history of
// MetaTrader 4's account, the predefined Bid/Ask/Point/Digits, and the rules where MQL4 differs from
// MQL5 (GetLastError resets the error, WHOLE_ARRAY is 0, FileOpen's default delimiter is ';').
#include "MqlProgram.h"

namespace mql {
namespace mql4 {
constexpr int OP_BUY = 0, OP_SELL = 1, OP_BUYLIMIT = 2, OP_SELLLIMIT = 3, OP_BUYSTOP = 4, OP_SELLSTOP = 5;
constexpr int SELECT_BY_POS = 0, SELECT_BY_TICKET = 1, MODE_TRADES = 0, MODE_HISTORY = 1;
constexpr int MODE_BID = 9, MODE_ASK = 10, MODE_POINT = 11, MODE_DIGITS = 12;
constexpr int WHOLE_ARRAY = 0;  // MQL4's table gives 0 (MQL5's headers -1)
using err::ERR_CANNOT_OPEN_FILE, err::ERR_GLOBAL_VARIABLE_NOT_FOUND, err::ERR_INVALID_FILEHANDLE,
    err::ERR_INVALID_FUNCTION_PARAMVALUE, err::ERR_NO_ERROR, err::ERR_WRONG_FILENAME;
constexpr int ERR_NO_ORDER_SELECTED = 4105, ERR_UNKNOWN_SYMBOL = 4106, ERR_INVALID_TICKET = 4108;
}  // namespace mql4

class Program4 : public Program {
 public:
  using Program::Program;
  void refreshRates() override;

 protected:
  // ---- predefined variables (docs.mql4.com/predefined) ----
  double Bid = 0, Ask = 0, Point = 0.00001;
  int Digits = 5;
  bool RefreshRates() {
    refreshRates();
    return true;
  }

  // ---- trading ----
  int OrdersTotal();
  int OrdersHistoryTotal();
  bool OrderSelect(int index, int select, int pool = mql4::MODE_TRADES);
  int OrderTicket();
  int OrderType();
  double OrderLots();
  double OrderOpenPrice();
  double OrderClosePrice();
  double OrderStopLoss();
  double OrderTakeProfit();
  datetime OrderOpenTime();
  datetime OrderCloseTime();
  datetime OrderExpiration();
  string OrderSymbol();
  string OrderComment();
  int OrderMagicNumber();
  double MarketInfo(string symbol, int type);
  int AccountNumber();

  // ---- checkup ----
  int GetLastError();  // returns the error and resets it
  bool IsDllsAllowed();
  bool IsTesting();
  bool IsOptimization();

  template <class... A>
  string StringConcatenate(const A&... args) {
    return String(Join({PrintText(args)...}));
  }
  int FileOpen(string file_name, int open_flags, short delimiter = ';', uint codepage = CP_ACP) {
    return OpenFile(file_name, open_flags, delimiter, codepage);
  }

 private:
  const Order* Selected();
  Order selected_;
  bool hasSelected_ = false;
};

}  // namespace mql
