#include "Steps.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "Program4.h"
#include "WinApi.h"

namespace mql {


int StepInt(const std::string& s) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end != '\0') throw std::runtime_error("not a whole number: " + s);
  return static_cast<int>(v);
}

ulong StepTicket(const std::string& s) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
  if (s.empty() || s[0] == '-' || *end != '\0' || v == 0 || errno == ERANGE) {
    throw std::runtime_error("not a ticket (1 to 18446744073709551615): " + s);
  }
  return v;
}

double StepDouble(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (s.empty() || *end != '\0') throw std::runtime_error("not a number: " + s);
  return v;
}

std::wstring StepRest(const std::string& line, std::size_t first) {
  std::istringstream in(line);
  std::string skip;
  for (std::size_t k = 0; k < first; ++k) in >> skip;
  std::string rest;
  std::getline(in, rest);
  const auto start = rest.find_first_not_of(' ');
  return start == std::string::npos ? L"" : FromUtf8(rest.substr(start));
}

namespace {
void Need(const std::vector<std::string>& w, std::size_t least, std::size_t most, const char* form) {
  if (w.size() < least || w.size() > most) throw std::runtime_error(std::string("expected: ") + form);
}

mql5::ENUM_ORDER_TYPE Mql5Type(const std::string& s) {
  using namespace mql5;
  static const std::map<std::string, ENUM_ORDER_TYPE> types{
      {"buy", ORDER_TYPE_BUY},           {"sell", ORDER_TYPE_SELL},           {"buylimit", ORDER_TYPE_BUY_LIMIT},
      {"selllimit", ORDER_TYPE_SELL_LIMIT}, {"buystop", ORDER_TYPE_BUY_STOP}, {"sellstop", ORDER_TYPE_SELL_STOP}};
  const auto it = types.find(s);
  if (it == types.end()) throw std::runtime_error("unknown order type: " + s);
  return it->second;
}
}  // namespace

bool IsAccountStep(const std::string& word, bool mql5) {
  static const char* const shared[] = {"open", "modify", "close", "closeby", "fill", "delete", "expire"};
  for (const char* s : shared) {
    if (word == s) return true;
  }
  return mql5 && (word == "partial" || word == "reverse");
}

// ---- MetaTrader 4's account: the order pool and its history ----
namespace {
int Mql4Type(const std::string& s) {
  static const std::map<std::string, int> types{
      {"buy", mql4::OP_BUY},           {"sell", mql4::OP_SELL},           {"buylimit", mql4::OP_BUYLIMIT},
      {"selllimit", mql4::OP_SELLLIMIT}, {"buystop", mql4::OP_BUYSTOP}, {"sellstop", mql4::OP_SELLSTOP}};
  const auto it = types.find(s);
  if (it == types.end()) throw std::runtime_error("unknown order type: " + s);
  return it->second;
}

mql::Order& Live(Terminal& t, int ticket) {
  bool inHistory = false;
  mql::Order* o = t.FindOrder(ticket, &inHistory);
  if (o == nullptr || inHistory) throw std::runtime_error("no order #" + std::to_string(ticket) + " in the pool");
  return *o;
}

// Moves the pool's order to the history, closed now at that price.
mql::Order& ToHistory(Terminal& t, int ticket, double price) {
  for (auto it = t.pool.begin(); it != t.pool.end(); ++it) {
    if (it->ticket == ticket) {
      mql::Order o = *it;
      t.pool.erase(it);
      o.closePrice = price;
      o.closeTime = t.now;
      t.history.push_back(o);
      return t.history.back();
    }
  }
  throw std::runtime_error("no order #" + std::to_string(ticket) + " in the pool");
}

// The part of the order that stays open, under the next ticket; the server counts lots in steps of 0.01.
void Remainder(Terminal& t, const mql::Order& from, double lots) {
  mql::Order rest = from;
  rest.ticket = t.nextTicket++;
  rest.lots = std::round(lots * 100) / 100;
  rest.comment = L"from #" + std::to_wstring(from.ticket);
  t.pool.push_back(rest);
}

void Close4(Terminal& t, int ticket, double price, double lots) {
  mql::Order& o = Live(t, ticket);
  if (o.type > mql4::OP_SELL) throw std::runtime_error("close: #" + std::to_string(ticket) + " is a pending order");
  if (lots < 0 || lots >= o.lots) {
    ToHistory(t, ticket, price);
    return;
  }
  const mql::Order open = o;
  const double left = open.lots - lots;
  const int next = t.nextTicket;
  mql::Order& closed = ToHistory(t, ticket, price);
  closed.lots = lots;
  closed.comment = L"to #" + std::to_wstring(next);
  Remainder(t, open, left);
}

void CloseBy4(Terminal& t, int ticket, int other, double price) {
  const mql::Order a = Live(t, ticket);
  const mql::Order b = Live(t, other);
  if (a.type > mql4::OP_SELL || b.type > mql4::OP_SELL || a.type == b.type) {
    throw std::runtime_error("closeby: two opposite market orders");
  }
  ToHistory(t, a.ticket, price);
  ToHistory(t, b.ticket, price);
  if (a.lots != b.lots) {
    const mql::Order& larger = a.lots > b.lots ? a : b;
    const mql::Order& smaller = a.lots > b.lots ? b : a;
    for (auto& h : t.history) {
      if (h.ticket == larger.ticket) h.lots = smaller.lots;
    }
    Remainder(t, larger, larger.lots - smaller.lots);
  }
}
}  // namespace

bool AccountStep4(Terminal& t, const std::vector<std::string>& w, const std::string& line) {
  const std::string& cmd = w[0];
  if (cmd == "open") {
    if (w.size() < 8) throw std::runtime_error("expected: open TICKET TYPE SYMBOL LOTS PRICE SL TP [COMMENT]");
    mql::Order o;
    o.ticket = StepInt(w[1]);
    if (t.FindOrder(o.ticket)) throw std::runtime_error("open: ticket " + w[1] + " exists already");
    o.type = Mql4Type(w[2]);
    o.symbol = FromUtf8(w[3]);
    o.lots = StepDouble(w[4]);
    o.openPrice = StepDouble(w[5]);
    o.stopLoss = StepDouble(w[6]);
    o.takeProfit = StepDouble(w[7]);
    o.openTime = t.now;
    o.comment = StepRest(line, 8);
    if (!t.prices.count(o.symbol)) t.prices[o.symbol] = {o.openPrice, o.openPrice};
    t.pool.push_back(o);
    t.nextTicket = std::max(t.nextTicket, o.ticket + 1);
  } else if (cmd == "modify") {
    Need(w, 5, 5, "modify TICKET PRICE SL TP");
    mql::Order& o = Live(t, StepInt(w[1]));
    o.openPrice = StepDouble(w[2]);
    o.stopLoss = StepDouble(w[3]);
    o.takeProfit = StepDouble(w[4]);
  } else if (cmd == "close") {
    Need(w, 3, 4, "close TICKET PRICE [LOTS]");
    Close4(t, StepInt(w[1]), StepDouble(w[2]), w.size() > 3 ? StepDouble(w[3]) : -1);
  } else if (cmd == "closeby") {
    Need(w, 4, 4, "closeby TICKET OTHER PRICE");
    CloseBy4(t, StepInt(w[1]), StepInt(w[2]), StepDouble(w[3]));
  } else if (cmd == "fill") {
    Need(w, 3, 3, "fill TICKET PRICE");
    mql::Order& o = Live(t, StepInt(w[1]));
    if (o.type < mql4::OP_BUYLIMIT) throw std::runtime_error("fill: #" + w[1] + " is not a pending order");
    o.type = o.type % 2 == 0 ? mql4::OP_BUY : mql4::OP_SELL;
    o.openPrice = StepDouble(w[2]);
    o.openTime = t.now;
  } else if (cmd == "delete" || cmd == "expire") {
    Need(w, 2, 2, "delete|expire TICKET");
    mql::Order& o = Live(t, StepInt(w[1]));
    if (o.type < mql4::OP_BUYLIMIT) throw std::runtime_error(cmd + ": #" + w[1] + " is not a pending order");
    if (cmd == "expire") o.expiration = t.now;
    ToHistory(t, o.ticket, o.openPrice);
  } else {
    return false;
  }
  return true;
}

// ---- MetaTrader 5's account ----
bool AccountStep5(Terminal& t, const std::vector<std::string>& w, const std::string& line) {
  using namespace mql5;
  mql5::Account& a = t.account5;
  const std::string& cmd = w[0];
  std::vector<mql5::Transaction> raised;
  if (cmd == "account") {
    Need(w, 2, 2, "account netting|hedging");
    if (w[1] != "netting" && w[1] != "hedging") throw std::runtime_error("account netting|hedging");
    if (!a.positions.empty() || !a.orders.empty() || !a.deals.empty() || !a.historyOrders.empty()) {
      throw std::runtime_error("account: the margin mode is set before the first trade");
    }
    a.hedging = w[1] == "hedging";
    return true;
  }
  if (cmd == "transactions") {
    Need(w, 2, 2, "transactions in-order|reversed");
    if (w[1] != "in-order" && w[1] != "reversed") throw std::runtime_error("transactions in-order|reversed");
    t.transactionsReversed = w[1] == "reversed";
    return true;
  }
  if (cmd == "open") {
    if (w.size() < 8) throw std::runtime_error("expected: open TICKET TYPE SYMBOL LOTS PRICE SL TP [COMMENT]");
    const std::wstring symbol = FromUtf8(w[3]);
    const double price = StepDouble(w[5]);
    if (!t.prices.count(symbol)) t.prices[symbol] = {price, price};
    raised = a.Open(StepTicket(w[1]), Mql5Type(w[2]), symbol, StepDouble(w[4]), price, StepDouble(w[6]),
                    StepDouble(w[7]), StepRest(line, 8), t.now);
  } else if (cmd == "modify") {
    Need(w, 5, 5, "modify TICKET PRICE SL TP");
    raised = a.Modify(StepTicket(w[1]), StepDouble(w[2]), StepDouble(w[3]), StepDouble(w[4]), t.now);
  } else if (cmd == "fill") {
    Need(w, 3, 3, "fill TICKET PRICE");
    raised = a.Fill(StepTicket(w[1]), StepDouble(w[2]), t.now);
  } else if (cmd == "delete" || cmd == "expire") {
    Need(w, 2, 2, "delete|expire TICKET");
    raised = a.Remove(StepTicket(w[1]), cmd == "expire", t.now);
  } else if (cmd == "close") {
    Need(w, 3, 4, "close TICKET PRICE [LOTS]");
    raised = a.Close(StepTicket(w[1]), StepDouble(w[2]), w.size() > 3 ? StepDouble(w[3]) : -1, t.now);
  } else if (cmd == "partial") {
    Need(w, 4, 4, "partial TICKET PRICE LOTS");
    raised = a.Close(StepTicket(w[1]), StepDouble(w[2]), StepDouble(w[3]), t.now);
  } else if (cmd == "closeby") {
    Need(w, 4, 4, "closeby TICKET OTHER PRICE");
    raised = a.CloseBy(StepTicket(w[1]), StepTicket(w[2]), StepDouble(w[3]), t.now);
  } else if (cmd == "reverse") {
    Need(w, 4, 4, "reverse SYMBOL PRICE LOTS");
    raised = a.Reverse(FromUtf8(w[1]), StepDouble(w[2]), StepDouble(w[3]), t.now);
  } else {
    return false;
  }
  for (auto& r : raised) t.transactions.push_back(r);
  return true;
}

}  // namespace mql
