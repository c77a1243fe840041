#pragma once
// MetaTrader 5's account on the trade server, as far as an Expert Advisor that watches trades needs
// it: positions (hedging: one per opening deal; netting: one per symbol, increased, reduced and
// reversed), pending orders, the history of orders and deals. Each change returns the trade
// transactions the terminal hands to OnTradeTransaction, in the order the terminal sends them.
#include <stdexcept>
#include <string>
#include <vector>

#include "Trade5.h"

namespace mql {
namespace mql5 {

struct Position {
  ulong ticket = 0;
  ulong identifier = 0;  // the opening order's ticket; kept when a netting position reverses
  ENUM_POSITION_TYPE type = POSITION_TYPE_BUY;
  double volume = 0, priceOpen = 0, sl = 0, tp = 0;
  mlong time = 0, timeUpdate = 0;
  mlong magic = 0;
  std::wstring symbol, comment;
};

struct Order {
  ulong ticket = 0;
  ENUM_ORDER_TYPE type = ORDER_TYPE_BUY;
  ENUM_ORDER_STATE state = ORDER_STATE_STARTED;
  ENUM_ORDER_TYPE_TIME typeTime = ORDER_TIME_GTC;
  double volumeInitial = 0, volumeCurrent = 0, priceOpen = 0, sl = 0, tp = 0;
  mlong timeSetup = 0, timeDone = 0, expiration = 0;
  mlong magic = 0;
  ulong positionId = 0, positionById = 0;
  std::wstring symbol, comment;
};

struct Deal {
  ulong ticket = 0, order = 0;
  mlong time = 0;
  ENUM_DEAL_TYPE type = DEAL_TYPE_BUY;
  ENUM_DEAL_ENTRY entry = DEAL_ENTRY_IN;
  mlong magic = 0;
  ulong positionId = 0;
  double volume = 0, price = 0, profit = 0;
  std::wstring symbol, comment;
};

struct Transaction {
  MqlTradeTransaction trans;
  MqlTradeRequest request;  // filled for TRADE_TRANSACTION_REQUEST only
  MqlTradeResult result;
};

// A step the account cannot take (no such ticket, a pending order where a position is needed...).
struct AccountError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Account {
 public:
  bool hedging = true;
  std::vector<Position> positions;  // in the order they opened
  std::vector<Order> orders;        // pending orders, in the order they were placed
  std::vector<Order> historyOrders;  // filled, cancelled and expired orders, in the order they left
  std::vector<Deal> deals;
  ulong nextTicket = 1;       // for the orders the server numbers itself: above every ticket given
  ulong nextDeal = 1000001;   // deals are numbered apart from orders and positions

  // A market order TICKET (buy or sell) fills at once; a pending order TICKET is placed.
  std::vector<Transaction> Open(ulong ticket, ENUM_ORDER_TYPE type, const std::wstring& symbol, double volume,
                                double price, double sl, double tp, const std::wstring& comment, mlong now);
  // A pending order's price, SL and TP; a position's SL and TP (the price is ignored).
  std::vector<Transaction> Modify(ulong ticket, double price, double sl, double tp, mlong now);
  std::vector<Transaction> Fill(ulong ticket, double price, mlong now);
  std::vector<Transaction> Remove(ulong ticket, bool expired, mlong now);
  // The position closes, wholly or by `volume` (< 0: wholly), by a closing order of the next ticket.
  std::vector<Transaction> Close(ulong position, double price, double volume, mlong now);
  std::vector<Transaction> CloseBy(ulong position, ulong other, double price, mlong now);
  // Netting: an opposite market order larger than the symbol's position turns it around.
  std::vector<Transaction> Reverse(const std::wstring& symbol, double price, double volume, mlong now);

  Position* FindPosition(ulong ticket);
  Order* FindOrder(ulong ticket);
  const Order* FindHistoryOrder(ulong ticket) const;
  const Deal* FindDeal(ulong ticket) const;
  void Taken(ulong ticket);  // an order ticket the scenario gave: the server's own numbers go above it

 private:
  // The order executes at that price: its deal changes the positions; the transactions of the
  // execution (the order leaves, enters the history, the deal is added).
  std::vector<Transaction> Execute(Order order, double price, mlong now);
  Transaction Request(ENUM_TRADE_REQUEST_ACTIONS action, const Order& order, double price, uint retcode,
                      ulong deal) const;
  std::vector<Transaction> MarketOrder(Order order, double price, mlong now, ENUM_TRADE_REQUEST_ACTIONS action);
  Order NewOrder(ENUM_ORDER_TYPE type, const std::wstring& symbol, double volume, double price, mlong now);
  ulong requestId_ = 0;
};

}  // namespace mql5
}  // namespace mql
