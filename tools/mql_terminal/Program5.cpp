#include "Program5.h"

#include <ctime>

namespace mql {

using namespace mql5;  // mql::Order is MQL4's: MQL5's is named mql5::Order here

namespace {
double CurrentPrice(const Terminal& t, const std::wstring& symbol, bool buySide) {
  return buySide ? t.Bid(symbol) : t.Ask(symbol);
}
}  // namespace

int Program5::GetLastError() {
  // The shared built-ins set MQL4's numbers; the two that MQL5 numbers otherwise are turned into
  // MQL5's here (mql5.com/en/docs/constants/errorswarnings/errorcodes).
  switch (lastError_) {
    case err::ERR_INVALID_FUNCTION_PARAMVALUE:
      return ERR_INVALID_PARAMETER;
    case err::ERR_GLOBAL_VARIABLE_NOT_FOUND:
      return ERR_GLOBALVARIABLE_NOT_FOUND;
    default:
      return lastError_;  // the file errors share their numbers
  }
}

void Program5::TimeToStruct(datetime value, MqlDateTime& dt) {
  const std::time_t t = static_cast<std::time_t>(value.value);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  dt.year = tm.tm_year + 1900;
  dt.mon = tm.tm_mon + 1;
  dt.day = tm.tm_mday;
  dt.hour = tm.tm_hour;
  dt.min = tm.tm_min;
  dt.sec = tm.tm_sec;
  dt.day_of_week = tm.tm_wday;
  dt.day_of_year = tm.tm_yday;
}

void Program5::ScanStep() {
  Terminal& t = chart_.terminal;
  if (t.duringScan) {
    const auto change = std::move(t.duringScan);
    t.duringScan = nullptr;
    change();
  }
}

// ---- positions ----
int Program5::PositionsTotal() { return static_cast<int>(chart_.terminal.account5.positions.size()); }

ulong Program5::PositionGetTicket(int index) {
  const auto& list = chart_.terminal.account5.positions;
  if (index < 0 || index >= static_cast<int>(list.size())) {
    lastError_ = ERR_TRADE_POSITION_NOT_FOUND;
    return 0;
  }
  position_ = list[static_cast<std::size_t>(index)];
  hasPosition_ = true;
  ScanStep();
  return position_.ticket;
}

string Program5::PositionGetSymbol(int index) {
  return PositionGetTicket(index) != 0 ? String(position_.symbol) : String();
}

bool Program5::PositionSelect(string symbol) {
  for (const auto& p : chart_.terminal.account5.positions) {
    if (p.symbol == symbol.w()) {
      position_ = p;
      hasPosition_ = true;
      return true;
    }
  }
  lastError_ = ERR_TRADE_POSITION_NOT_FOUND;
  return false;
}

bool Program5::PositionSelectByTicket(ulong ticket) {
  const mql5::Position* p = chart_.terminal.account5.FindPosition(ticket);
  if (p == nullptr) {
    lastError_ = ERR_TRADE_POSITION_NOT_FOUND;
    return false;
  }
  position_ = *p;
  hasPosition_ = true;
  return true;
}

bool Program5::PositionGetInteger(ENUM_POSITION_PROPERTY_INTEGER id, mlong& v) {
  if (!hasPosition_) {
    lastError_ = ERR_TRADE_POSITION_NOT_FOUND;
    return false;
  }
  const mql5::Position& p = position_;
  switch (id) {
    case POSITION_TICKET: v = static_cast<mlong>(p.ticket); break;
    case POSITION_TIME: v = p.time; break;
    case POSITION_TIME_MSC: v = p.time * 1000; break;
    case POSITION_TIME_UPDATE: v = p.timeUpdate; break;
    case POSITION_TIME_UPDATE_MSC: v = p.timeUpdate * 1000; break;
    case POSITION_TYPE: v = p.type; break;
    case POSITION_MAGIC: v = p.magic; break;
    case POSITION_IDENTIFIER: v = static_cast<mlong>(p.identifier); break;
    case POSITION_REASON: v = 0; break;  // POSITION_REASON_CLIENT
  }
  return true;
}

mlong Program5::PositionGetInteger(ENUM_POSITION_PROPERTY_INTEGER id) {
  mlong v = 0;
  return PositionGetInteger(id, v) ? v : 0;
}

bool Program5::PositionGetDouble(ENUM_POSITION_PROPERTY_DOUBLE id, double& v) {
  if (!hasPosition_) {
    lastError_ = ERR_TRADE_POSITION_NOT_FOUND;
    return false;
  }
  const mql5::Position& p = position_;
  switch (id) {
    case POSITION_VOLUME: v = p.volume; break;
    case POSITION_PRICE_OPEN: v = p.priceOpen; break;
    case POSITION_SL: v = p.sl; break;
    case POSITION_TP: v = p.tp; break;
    case POSITION_PRICE_CURRENT: v = CurrentPrice(chart_.terminal, p.symbol, p.type == POSITION_TYPE_BUY); break;
    case POSITION_SWAP:
    case POSITION_PROFIT: v = 0; break;
  }
  return true;
}

double Program5::PositionGetDouble(ENUM_POSITION_PROPERTY_DOUBLE id) {
  double v = 0;
  return PositionGetDouble(id, v) ? v : 0;
}

bool Program5::PositionGetString(ENUM_POSITION_PROPERTY_STRING id, string& v) {
  if (!hasPosition_) {
    lastError_ = ERR_TRADE_POSITION_NOT_FOUND;
    return false;
  }
  v = id == POSITION_SYMBOL ? String(position_.symbol) : id == POSITION_COMMENT ? String(position_.comment) : String();
  return true;
}

string Program5::PositionGetString(ENUM_POSITION_PROPERTY_STRING id) {
  string v;
  return PositionGetString(id, v) ? v : String();
}

// ---- orders (pending, and of the history) ----
namespace {
mlong OrderInteger(const mql5::Order& o, ENUM_ORDER_PROPERTY_INTEGER id) {
  switch (id) {
    case ORDER_TICKET: return static_cast<mlong>(o.ticket);
    case ORDER_TIME_SETUP: return o.timeSetup;
    case ORDER_TYPE: return o.type;
    case ORDER_STATE: return o.state;
    case ORDER_TIME_EXPIRATION: return o.expiration;
    case ORDER_TIME_DONE: return o.timeDone;
    case ORDER_TIME_SETUP_MSC: return o.timeSetup * 1000;
    case ORDER_TIME_DONE_MSC: return o.timeDone * 1000;
    case ORDER_TYPE_FILLING: return ORDER_FILLING_FOK;
    case ORDER_TYPE_TIME: return o.typeTime;
    case ORDER_MAGIC: return o.magic;
    case ORDER_REASON: return 0;  // ORDER_REASON_CLIENT
    case ORDER_POSITION_ID: return static_cast<mlong>(o.positionId);
    case ORDER_POSITION_BY_ID: return static_cast<mlong>(o.positionById);
  }
  return 0;
}

double OrderDouble(const Terminal& t, const mql5::Order& o, ENUM_ORDER_PROPERTY_DOUBLE id) {
  switch (id) {
    case ORDER_VOLUME_INITIAL: return o.volumeInitial;
    case ORDER_VOLUME_CURRENT: return o.volumeCurrent;
    case ORDER_PRICE_OPEN: return o.priceOpen;
    case ORDER_SL: return o.sl;
    case ORDER_TP: return o.tp;
    case ORDER_PRICE_CURRENT: return CurrentPrice(t, o.symbol, o.type % 2 != 0);
    case ORDER_PRICE_STOPLIMIT: return 0;
  }
  return 0;
}

String OrderString(const mql5::Order& o, ENUM_ORDER_PROPERTY_STRING id) {
  return id == ORDER_SYMBOL ? String(o.symbol) : id == ORDER_COMMENT ? String(o.comment) : String();
}
}  // namespace

int Program5::OrdersTotal() { return static_cast<int>(chart_.terminal.account5.orders.size()); }

ulong Program5::OrderGetTicket(int index) {
  const auto& list = chart_.terminal.account5.orders;
  if (index < 0 || index >= static_cast<int>(list.size())) {
    lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
    return 0;
  }
  order_ = list[static_cast<std::size_t>(index)];
  hasOrder_ = true;
  ScanStep();
  return order_.ticket;
}

bool Program5::OrderSelect(ulong ticket) {
  const mql5::Order* o = chart_.terminal.account5.FindOrder(ticket);
  if (o == nullptr) {
    lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
    return false;
  }
  order_ = *o;
  hasOrder_ = true;
  return true;
}

bool Program5::OrderGetInteger(ENUM_ORDER_PROPERTY_INTEGER id, mlong& v) {
  if (!hasOrder_) {
    lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
    return false;
  }
  v = OrderInteger(order_, id);
  return true;
}

mlong Program5::OrderGetInteger(ENUM_ORDER_PROPERTY_INTEGER id) {
  mlong v = 0;
  return OrderGetInteger(id, v) ? v : 0;
}

bool Program5::OrderGetDouble(ENUM_ORDER_PROPERTY_DOUBLE id, double& v) {
  if (!hasOrder_) {
    lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
    return false;
  }
  v = OrderDouble(chart_.terminal, order_, id);
  return true;
}

double Program5::OrderGetDouble(ENUM_ORDER_PROPERTY_DOUBLE id) {
  double v = 0;
  return OrderGetDouble(id, v) ? v : 0;
}

bool Program5::OrderGetString(ENUM_ORDER_PROPERTY_STRING id, string& v) {
  if (!hasOrder_) {
    lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
    return false;
  }
  v = OrderString(order_, id);
  return true;
}

string Program5::OrderGetString(ENUM_ORDER_PROPERTY_STRING id) {
  string v;
  return OrderGetString(id, v) ? v : String();
}

// ---- history ----
bool Program5::HistorySelect(datetime from_date, datetime to_date) {
  const mql5::Account& a = chart_.terminal.account5;
  historyOrders_.clear();
  historyDeals_.clear();
  for (const auto& o : a.historyOrders) {
    if (o.timeSetup >= from_date.value && o.timeSetup <= to_date.value) historyOrders_.push_back(o.ticket);
  }
  for (const auto& d : a.deals) {
    if (d.time >= from_date.value && d.time <= to_date.value) historyDeals_.push_back(d.ticket);
  }
  return true;
}

bool Program5::HistorySelectByPosition(mlong position_id) {
  const mql5::Account& a = chart_.terminal.account5;
  historyOrders_.clear();
  historyDeals_.clear();
  for (const auto& o : a.historyOrders) {
    if (static_cast<mlong>(o.positionId) == position_id) historyOrders_.push_back(o.ticket);
  }
  for (const auto& d : a.deals) {
    if (static_cast<mlong>(d.positionId) == position_id) historyDeals_.push_back(d.ticket);
  }
  return true;
}

bool Program5::HistoryOrderSelect(ulong ticket) {
  historyOrders_.clear();
  if (chart_.terminal.account5.FindHistoryOrder(ticket) == nullptr) {
    lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
    return false;
  }
  historyOrders_.push_back(ticket);
  return true;
}

bool Program5::HistoryDealSelect(ulong ticket) {
  historyDeals_.clear();
  if (chart_.terminal.account5.FindDeal(ticket) == nullptr) {
    lastError_ = ERR_TRADE_DEAL_NOT_FOUND;
    return false;
  }
  historyDeals_.push_back(ticket);
  return true;
}

ulong Program5::HistoryOrderGetTicket(int index) {
  if (index < 0 || index >= static_cast<int>(historyOrders_.size())) {
    lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
    return 0;
  }
  return historyOrders_[static_cast<std::size_t>(index)];
}

ulong Program5::HistoryDealGetTicket(int index) {
  if (index < 0 || index >= static_cast<int>(historyDeals_.size())) {
    lastError_ = ERR_TRADE_DEAL_NOT_FOUND;
    return 0;
  }
  return historyDeals_[static_cast<std::size_t>(index)];
}

// An order or deal is read only once the history selection holds it.
const mql5::Order* Program5::FindHistoryOrder(ulong ticket) {
  for (ulong t : historyOrders_) {
    if (t == ticket) return chart_.terminal.account5.FindHistoryOrder(ticket);
  }
  lastError_ = ERR_TRADE_ORDER_NOT_FOUND;
  return nullptr;
}

const mql5::Deal* Program5::FindHistoryDeal(ulong ticket) {
  for (ulong t : historyDeals_) {
    if (t == ticket) return chart_.terminal.account5.FindDeal(ticket);
  }
  lastError_ = ERR_TRADE_DEAL_NOT_FOUND;
  return nullptr;
}

mlong Program5::HistoryOrderGetInteger(ulong ticket, ENUM_ORDER_PROPERTY_INTEGER id) {
  const mql5::Order* o = FindHistoryOrder(ticket);
  return o ? OrderInteger(*o, id) : 0;
}

double Program5::HistoryOrderGetDouble(ulong ticket, ENUM_ORDER_PROPERTY_DOUBLE id) {
  const mql5::Order* o = FindHistoryOrder(ticket);
  if (o == nullptr) return 0;
  return id == ORDER_PRICE_CURRENT ? o->priceOpen : OrderDouble(chart_.terminal, *o, id);
}

string Program5::HistoryOrderGetString(ulong ticket, ENUM_ORDER_PROPERTY_STRING id) {
  const mql5::Order* o = FindHistoryOrder(ticket);
  return o ? OrderString(*o, id) : String();
}

mlong Program5::HistoryDealGetInteger(ulong ticket, ENUM_DEAL_PROPERTY_INTEGER id) {
  const mql5::Deal* d = FindHistoryDeal(ticket);
  if (d == nullptr) return 0;
  switch (id) {
    case DEAL_TICKET: return static_cast<mlong>(d->ticket);
    case DEAL_ORDER: return static_cast<mlong>(d->order);
    case DEAL_TIME: return d->time;
    case DEAL_TIME_MSC: return d->time * 1000;
    case DEAL_TYPE: return d->type;
    case DEAL_ENTRY: return d->entry;
    case DEAL_MAGIC: return d->magic;
    case DEAL_REASON: return 0;  // DEAL_REASON_CLIENT
    case DEAL_POSITION_ID: return static_cast<mlong>(d->positionId);
  }
  return 0;
}

double Program5::HistoryDealGetDouble(ulong ticket, ENUM_DEAL_PROPERTY_DOUBLE id) {
  const mql5::Deal* d = FindHistoryDeal(ticket);
  if (d == nullptr) return 0;
  switch (id) {
    case DEAL_VOLUME: return d->volume;
    case DEAL_PRICE: return d->price;
    case DEAL_PROFIT: return d->profit;
    default: return 0;
  }
}

string Program5::HistoryDealGetString(ulong ticket, ENUM_DEAL_PROPERTY_STRING id) {
  const mql5::Deal* d = FindHistoryDeal(ticket);
  if (d == nullptr) return String();
  return id == DEAL_SYMBOL ? String(d->symbol) : id == DEAL_COMMENT ? String(d->comment) : String();
}

// ---- account and symbols ----
mlong Program5::AccountInfoInteger(ENUM_ACCOUNT_INFO_INTEGER id) {
  const Terminal& t = chart_.terminal;
  switch (id) {
    case ACCOUNT_LOGIN: return t.accountNumber;
    case ACCOUNT_TRADE_MODE: return ACCOUNT_TRADE_MODE_DEMO;
    case ACCOUNT_LEVERAGE: return 100;
    case ACCOUNT_LIMIT_ORDERS: return 0;
    case ACCOUNT_MARGIN_MODE:
      return t.account5.hedging ? ACCOUNT_MARGIN_MODE_RETAIL_HEDGING : ACCOUNT_MARGIN_MODE_RETAIL_NETTING;
    case ACCOUNT_TRADE_ALLOWED:
    case ACCOUNT_TRADE_EXPERT: return 1;
  }
  return 0;
}

double Program5::AccountInfoDouble(ENUM_ACCOUNT_INFO_DOUBLE id) {
  return id == ACCOUNT_BALANCE || id == ACCOUNT_EQUITY ? 10000.0 : 0.0;
}

string Program5::AccountInfoString(ENUM_ACCOUNT_INFO_STRING id) {
  switch (id) {
    case ACCOUNT_NAME: return String(L"Scenario");
    case ACCOUNT_SERVER: return String(L"Simulated-Server");
    case ACCOUNT_CURRENCY: return String(L"USD");
    case ACCOUNT_COMPANY: return String(L"Simulated");
  }
  return String();
}

bool Program5::SymbolInfoDouble(string name, ENUM_SYMBOL_INFO_DOUBLE id, double& v) {
  const Terminal& t = chart_.terminal;
  if (t.prices.count(name.w()) == 0) {
    lastError_ = ERR_MARKET_UNKNOWN_SYMBOL;
    return false;
  }
  switch (id) {
    case SYMBOL_BID: v = t.Bid(name.w()); break;
    case SYMBOL_ASK: v = t.Ask(name.w()); break;
    case SYMBOL_POINT:
    case SYMBOL_TRADE_TICK_SIZE: v = 0.00001; break;
    case SYMBOL_VOLUME_MIN:
    case SYMBOL_VOLUME_STEP: v = 0.01; break;
    case SYMBOL_VOLUME_MAX: v = 500; break;
  }
  return true;
}

double Program5::SymbolInfoDouble(string name, ENUM_SYMBOL_INFO_DOUBLE id) {
  double v = 0;
  return SymbolInfoDouble(name, id, v) ? v : 0;
}

bool Program5::SymbolInfoInteger(string name, ENUM_SYMBOL_INFO_INTEGER id, mlong& v) {
  const Terminal& t = chart_.terminal;
  if (t.prices.count(name.w()) == 0) {
    lastError_ = ERR_MARKET_UNKNOWN_SYMBOL;
    return false;
  }
  switch (id) {
    case SYMBOL_SELECT: v = 1; break;
    case SYMBOL_DIGITS: v = 5; break;
    case SYMBOL_SPREAD: v = static_cast<mlong>((t.Ask(name.w()) - t.Bid(name.w())) / 0.00001 + 0.5); break;
  }
  return true;
}

mlong Program5::SymbolInfoInteger(string name, ENUM_SYMBOL_INFO_INTEGER id) {
  mlong v = 0;
  return SymbolInfoInteger(name, id, v) ? v : 0;
}

bool Program5::SymbolInfoTick(string symbol, MqlTick& tick) {
  const Terminal& t = chart_.terminal;
  if (t.prices.count(symbol.w()) == 0) {
    lastError_ = ERR_MARKET_UNKNOWN_SYMBOL;
    return false;
  }
  tick = MqlTick{};
  tick.time = t.now;
  tick.time_msc = t.now * 1000;
  tick.bid = t.Bid(symbol.w());
  tick.ask = t.Ask(symbol.w());
  return true;
}

}  // namespace mql
