#include "Steps.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "WinApi.h"

namespace mql {

using namespace mql5;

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

ENUM_ORDER_TYPE OrderType(const std::string& s) {
  static const std::map<std::string, ENUM_ORDER_TYPE> types{
      {"buy", ORDER_TYPE_BUY},           {"sell", ORDER_TYPE_SELL},           {"buylimit", ORDER_TYPE_BUY_LIMIT},
      {"selllimit", ORDER_TYPE_SELL_LIMIT}, {"buystop", ORDER_TYPE_BUY_STOP}, {"sellstop", ORDER_TYPE_SELL_STOP}};
  const auto it = types.find(s);
  if (it == types.end()) throw std::runtime_error("unknown order type: " + s);
  return it->second;
}
}  // namespace

bool AccountStep5(Terminal& t, const std::vector<std::string>& w, const std::string& line) {
  Account& a = t.account5;
  const std::string& cmd = w[0];
  std::vector<Transaction> raised;
  if (cmd == "account") {
    Need(w, 2, 2, "account netting|hedging");
    if (w[1] != "netting" && w[1] != "hedging") throw std::runtime_error("account netting|hedging");
    if (!a.positions.empty() || !a.orders.empty() || !a.deals.empty() || !a.historyOrders.empty()) {
      throw std::runtime_error("account: the margin mode is set before the first trade");
    }
    a.hedging = w[1] == "hedging";
    return true;
  }
  if (cmd == "open") {
    if (w.size() < 8) throw std::runtime_error("expected: open TICKET TYPE SYMBOL LOTS PRICE SL TP [COMMENT]");
    const std::wstring symbol = FromUtf8(w[3]);
    const double price = StepDouble(w[5]);
    if (!t.prices.count(symbol)) t.prices[symbol] = {price, price};
    raised = a.Open(StepTicket(w[1]), OrderType(w[2]), symbol, StepDouble(w[4]), price, StepDouble(w[6]),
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
