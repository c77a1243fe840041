#pragma once
// MQL5's own built-ins (mql5.com/en/docs) on top of the shared ones: positions, pending orders and
// the history of orders and deals of MetaTrader 5's account, the account's and symbols' properties,
// the trade events (OnTrade, OnTradeTransaction), and the rules where MQL5 differs from MQL4
// (GetLastError keeps the error, WHOLE_ARRAY is -1, FileOpen's default delimiter is a tab,
// StringConcatenate writes into its first argument).
#include "MqlProgram.h"
#include "Trade5.h"

namespace mql {
namespace mql5 {
constexpr int WHOLE_ARRAY = -1;
// mql5.com/en/docs/constants/errorswarnings/errorcodes (GetLastError turns the shared built-ins'
// MQL4 numbers into these)
constexpr int ERR_SUCCESS = 0, ERR_INVALID_PARAMETER = 4003, ERR_GLOBALVARIABLE_NOT_FOUND = 4501,
              ERR_MARKET_UNKNOWN_SYMBOL = 4301, ERR_TRADE_POSITION_NOT_FOUND = 4753, ERR_TRADE_ORDER_NOT_FOUND = 4754,
              ERR_TRADE_DEAL_NOT_FOUND = 4755;
using err::ERR_CANNOT_OPEN_FILE, err::ERR_INVALID_FILEHANDLE, err::ERR_WRONG_FILENAME;
}  // namespace mql5

class Program5 : public Program {
 public:
  using Program::Program;

  // Filled in by the translator for the handlers the program has.
  virtual void mqlrt_trade() {}
  virtual void mqlrt_trade_transaction(const mql5::MqlTradeTransaction&, const mql5::MqlTradeRequest&,
                                       const mql5::MqlTradeResult&) {}

 protected:
  using MqlTradeTransaction = mql5::MqlTradeTransaction;
  using MqlTick = mql5::MqlTick;
  using MqlDateTime = mql5::MqlDateTime;

  int GetLastError();  // MQL5 keeps the error until ResetLastError
  template <class... A>
  int StringConcatenate(string& string_var, const A&... args) {
    string_var = String(Join({PrintText(args)...}));
    return static_cast<int>(string_var.w().size());
  }
  int FileOpen(string file_name, int open_flags, short delimiter = '\t', uint codepage = CP_ACP) {
    return OpenFile(file_name, open_flags, delimiter, codepage);
  }
  template <class T>
  void ZeroMemory(T& value) {
    value = T{};
  }
  double Point() { return _Point; }
  int Digits() { return _Digits; }
  void TimeToStruct(datetime value, MqlDateTime& dt_struct);

  // ---- positions ----
  int PositionsTotal();
  ulong PositionGetTicket(int index);
  string PositionGetSymbol(int index);
  bool PositionSelect(string symbol);
  bool PositionSelectByTicket(ulong ticket);
  mlong PositionGetInteger(mql5::ENUM_POSITION_PROPERTY_INTEGER property_id);
  bool PositionGetInteger(mql5::ENUM_POSITION_PROPERTY_INTEGER property_id, mlong& long_var);
  double PositionGetDouble(mql5::ENUM_POSITION_PROPERTY_DOUBLE property_id);
  bool PositionGetDouble(mql5::ENUM_POSITION_PROPERTY_DOUBLE property_id, double& double_var);
  string PositionGetString(mql5::ENUM_POSITION_PROPERTY_STRING property_id);
  bool PositionGetString(mql5::ENUM_POSITION_PROPERTY_STRING property_id, string& string_var);

  // ---- pending orders ----
  int OrdersTotal();
  ulong OrderGetTicket(int index);
  bool OrderSelect(ulong ticket);
  mlong OrderGetInteger(mql5::ENUM_ORDER_PROPERTY_INTEGER property_id);
  bool OrderGetInteger(mql5::ENUM_ORDER_PROPERTY_INTEGER property_id, mlong& long_var);
  double OrderGetDouble(mql5::ENUM_ORDER_PROPERTY_DOUBLE property_id);
  bool OrderGetDouble(mql5::ENUM_ORDER_PROPERTY_DOUBLE property_id, double& double_var);
  string OrderGetString(mql5::ENUM_ORDER_PROPERTY_STRING property_id);
  bool OrderGetString(mql5::ENUM_ORDER_PROPERTY_STRING property_id, string& string_var);

  // ---- history: what HistorySelect chose; an order or deal read by its ticket ----
  bool HistorySelect(datetime from_date, datetime to_date);
  bool HistorySelectByPosition(mlong position_id);
  bool HistoryOrderSelect(ulong ticket);
  bool HistoryDealSelect(ulong ticket);
  int HistoryOrdersTotal() { return static_cast<int>(historyOrders_.size()); }
  ulong HistoryOrderGetTicket(int index);
  mlong HistoryOrderGetInteger(ulong ticket_number, mql5::ENUM_ORDER_PROPERTY_INTEGER property_id);
  double HistoryOrderGetDouble(ulong ticket_number, mql5::ENUM_ORDER_PROPERTY_DOUBLE property_id);
  string HistoryOrderGetString(ulong ticket_number, mql5::ENUM_ORDER_PROPERTY_STRING property_id);
  int HistoryDealsTotal() { return static_cast<int>(historyDeals_.size()); }
  ulong HistoryDealGetTicket(int index);
  mlong HistoryDealGetInteger(ulong ticket_number, mql5::ENUM_DEAL_PROPERTY_INTEGER property_id);
  double HistoryDealGetDouble(ulong ticket_number, mql5::ENUM_DEAL_PROPERTY_DOUBLE property_id);
  string HistoryDealGetString(ulong ticket_number, mql5::ENUM_DEAL_PROPERTY_STRING property_id);

  // ---- account and symbols ----
  mlong AccountInfoInteger(mql5::ENUM_ACCOUNT_INFO_INTEGER property_id);
  double AccountInfoDouble(mql5::ENUM_ACCOUNT_INFO_DOUBLE property_id);
  string AccountInfoString(mql5::ENUM_ACCOUNT_INFO_STRING property_id);
  double SymbolInfoDouble(string name, mql5::ENUM_SYMBOL_INFO_DOUBLE prop_id);
  bool SymbolInfoDouble(string name, mql5::ENUM_SYMBOL_INFO_DOUBLE prop_id, double& double_var);
  mlong SymbolInfoInteger(string name, mql5::ENUM_SYMBOL_INFO_INTEGER prop_id);
  bool SymbolInfoInteger(string name, mql5::ENUM_SYMBOL_INFO_INTEGER prop_id, mlong& long_var);
  bool SymbolInfoTick(string symbol, MqlTick& tick);

 private:
  const mql5::Order* FindHistoryOrder(ulong ticket);
  const mql5::Deal* FindHistoryDeal(ulong ticket);
  void ScanStep();  // the runner's during-scan steps happen here

  // Copies, as MQL5 keeps the selected position's and order's properties until the next selection.
  mql5::Position position_;
  bool hasPosition_ = false;
  mql5::Order order_;
  bool hasOrder_ = false;
  std::vector<ulong> historyOrders_, historyDeals_;  // the tickets HistorySelect chose
};

}  // namespace mql
