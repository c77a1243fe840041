#pragma once
// The simulated terminal that every chart shares: the account on the trade server (MetaTrader 4's
// order pool and history, or MetaTrader 5's positions, orders and deals; prices), the simulated clock, "Allow DLL imports", the terminal's global variables, the
// data folder, and the output lines that the runner reads.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Account5.h"
#include "MqlTypes.h"

namespace mql {

struct Order {
  int ticket = 0;
  int type = 0;  // OP_BUY ... OP_SELLSTOP
  double lots = 0, openPrice = 0, closePrice = 0, stopLoss = 0, takeProfit = 0;
  mlong openTime = 0, closeTime = 0, expiration = 0;
  std::wstring symbol, comment;
  int magic = 0;
};

struct GlobalVariable {
  double value = 0;
  mlong time = 0;
  bool temporary = false;
};

class Terminal {
 public:
  // The clock starts at 2024.01.02 09:00:00 (a Tuesday) and moves only with the timer events.
  static constexpr mlong kStartTime = 1704186000;

  explicit Terminal(std::wstring folder) : filesFolder(std::move(folder)) {}

  // One output line, "kind text" or "kind[N] text" for the chart N > 1; line ends in the text
  // are written as \n so that every event stays one line.
  void Emit(int chart, const char* kind, const std::wstring& text) const;

  // The account on the server: MetaTrader 4's.
  std::vector<Order> pool;     // market and pending orders, in the order they appeared
  std::vector<Order> history;  // closed and deleted orders, in the order they left the pool
  int nextTicket = 1;
  std::map<std::wstring, std::pair<double, double>> prices;  // symbol: bid, ask
  int accountNumber = 20240102;
  // MetaTrader 5's, and the trade transactions of its changes that the programs have yet to get.
  mql5::Account account5;
  std::vector<mql5::Transaction> transactions;
  // MetaQuotes does not guarantee the order in which a change's transactions arrive: a scenario may
  // have them arrive last first.
  bool transactionsReversed = false;

  mlong now = kStartTime;
  mlong elapsedMs = 0;  // for GetTickCount
  bool dllsAllowed = true;
  std::map<std::wstring, GlobalVariable> globals;
  std::wstring filesFolder;  // <data folder>\MQL4\Files or MQL5\Files
  // Changes on the server that happen while a program scans the pool: right after its next
  // successful OrderSelect by position in the pool (MQL4), PositionGetTicket or OrderGetTicket
  // (MQL5) (the runner's "during-scan" steps).
  std::function<void()> duringScan;

  // The order of the pool or the history with that ticket; nullptr when neither has it.
  Order* FindOrder(int ticket, bool* inHistory = nullptr);
  double Bid(const std::wstring& symbol) const;
  double Ask(const std::wstring& symbol) const;
};

// One chart with its copy of the program.
struct Chart {
  Terminal& terminal;
  int number = 1;
  std::wstring symbol = L"EURUSD";
  mlong id = 0;
  bool tester = false;
  std::wstring comment;
};

}  // namespace mql
