#include "Program4.h"

namespace mql {

using namespace mql4;

void Program4::refreshRates() {
  _Symbol = String(chart_.symbol);
  Bid = chart_.terminal.Bid(chart_.symbol);
  Ask = chart_.terminal.Ask(chart_.symbol);
}

// ---- trading ----
int Program4::OrdersTotal() { return static_cast<int>(chart_.terminal.pool.size()); }
int Program4::OrdersHistoryTotal() { return static_cast<int>(chart_.terminal.history.size()); }

bool Program4::OrderSelect(int index, int select, int pool) {
  Terminal& t = chart_.terminal;
  const Order* found = nullptr;
  if (select == SELECT_BY_TICKET) {
    found = t.FindOrder(index);  // the pool argument is ignored
  } else if (select == SELECT_BY_POS) {
    const auto& list = pool == MODE_HISTORY ? t.history : t.pool;
    if (index >= 0 && index < static_cast<int>(list.size())) found = &list[static_cast<std::size_t>(index)];
  }
  if (found == nullptr) {
    lastError_ = select == SELECT_BY_TICKET ? ERR_INVALID_TICKET : ERR_INVALID_FUNCTION_PARAMVALUE;
    return false;
  }
  // The selection is a copy: later changes on the server show at the next OrderSelect.
  selected_ = *found;
  if (selected_.closeTime == 0) {
    const bool buySide = selected_.type % 2 == 0;
    selected_.closePrice = buySide ? t.Bid(selected_.symbol) : t.Ask(selected_.symbol);
  }
  hasSelected_ = true;
  if (select == SELECT_BY_POS && pool == MODE_TRADES && t.duringScan) {
    const auto change = std::move(t.duringScan);
    t.duringScan = nullptr;
    change();
  }
  return true;
}

const Order* Program4::Selected() {
  if (!hasSelected_) {
    lastError_ = ERR_NO_ORDER_SELECTED;
    return nullptr;
  }
  return &selected_;
}

int Program4::OrderTicket() { return Selected() ? selected_.ticket : 0; }
int Program4::OrderType() { return Selected() ? selected_.type : 0; }
double Program4::OrderLots() { return Selected() ? selected_.lots : 0; }
double Program4::OrderOpenPrice() { return Selected() ? selected_.openPrice : 0; }
double Program4::OrderClosePrice() { return Selected() ? selected_.closePrice : 0; }
double Program4::OrderStopLoss() { return Selected() ? selected_.stopLoss : 0; }
double Program4::OrderTakeProfit() { return Selected() ? selected_.takeProfit : 0; }
datetime Program4::OrderOpenTime() { return Selected() ? selected_.openTime : 0; }
datetime Program4::OrderCloseTime() { return Selected() ? selected_.closeTime : 0; }
datetime Program4::OrderExpiration() { return Selected() ? selected_.expiration : 0; }
string Program4::OrderSymbol() { return Selected() ? String(selected_.symbol) : String(); }
string Program4::OrderComment() { return Selected() ? String(selected_.comment) : String(); }
int Program4::OrderMagicNumber() { return Selected() ? selected_.magic : 0; }

double Program4::MarketInfo(string symbol, int type) {
  const Terminal& t = chart_.terminal;
  if (t.prices.count(symbol.w()) == 0) {
    lastError_ = ERR_UNKNOWN_SYMBOL;
    return 0;
  }
  switch (type) {
    case MODE_BID:
      return t.Bid(symbol.w());
    case MODE_ASK:
      return t.Ask(symbol.w());
    case MODE_POINT:
      return 0.00001;
    case MODE_DIGITS:
      return 5;
    default:
      lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
      return 0;
  }
}

int Program4::AccountNumber() { return chart_.terminal.accountNumber; }

int Program4::GetLastError() {
  const int e = lastError_;
  lastError_ = 0;  // MQL4's GetLastError resets it
  return e;
}

bool Program4::IsDllsAllowed() { return chart_.terminal.dllsAllowed; }
bool Program4::IsTesting() { return chart_.tester; }
bool Program4::IsOptimization() { return false; }
}  // namespace mql
