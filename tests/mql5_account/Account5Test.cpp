#include "Account5.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
using namespace mql::mql5;

std::string Name(ENUM_TRADE_TRANSACTION_TYPE t) {
  switch (t) {
    case TRADE_TRANSACTION_ORDER_ADD: return "ORDER_ADD";
    case TRADE_TRANSACTION_ORDER_UPDATE: return "ORDER_UPDATE";
    case TRADE_TRANSACTION_ORDER_DELETE: return "ORDER_DELETE";
    case TRADE_TRANSACTION_HISTORY_ADD: return "HISTORY_ADD";
    case TRADE_TRANSACTION_DEAL_ADD: return "DEAL_ADD";
    case TRADE_TRANSACTION_POSITION: return "POSITION";
    case TRADE_TRANSACTION_REQUEST: return "REQUEST";
    default: return "OTHER";
  }
}

// "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:in#10 REQUEST": a deal with its entry and position ticket.
std::string Sequence(const Account& a, const std::vector<Transaction>& ts) {
  static const char* entries[] = {"in", "out", "inout", "outby"};
  std::string s;
  for (const auto& t : ts) {
    if (!s.empty()) s += " ";
    s += Name(t.trans.type);
    if (t.trans.type == TRADE_TRANSACTION_DEAL_ADD) {
      s += std::string(":") + entries[a.FindDeal(t.trans.deal)->entry] + "#" + std::to_string(t.trans.position);
    }
  }
  return s;
}

// "10:buy:0.7:id10 ..." for every position, in order.
std::string Positions(const Account& a) {
  std::string s;
  for (const auto& p : a.positions) {
    char volume[32];
    std::snprintf(volume, sizeof volume, "%g", p.volume);
    if (!s.empty()) s += " ";
    s += std::to_string(p.ticket) + (p.type == POSITION_TYPE_BUY ? ":buy:" : ":sell:") + volume + ":id" +
         std::to_string(p.identifier);
  }
  return s;
}

using Step = std::function<std::vector<Transaction>(Account&)>;
Step Open(ulong ticket, ENUM_ORDER_TYPE type, double lots, double price = 1.1) {
  return [=](Account& a) { return a.Open(ticket, type, L"EURUSD", lots, price, 0, 0, L"", 0); };
}

struct Case {
  const char* name;
  bool hedging;
  std::vector<Step> before;
  Step step;
  std::string transactions;  // of `step`
  std::string positions;     // after it
};

TEST(Mql5Account, EachChangeGivesItsTransactionsAndPositions) {
  constexpr ulong kBig = 3000000000ULL;
  const std::vector<Case> cases = {
      {"market buy opens", true, {}, Open(10, ORDER_TYPE_BUY, 1),
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:in#10 REQUEST", "10:buy:1:id10"},
      {"a ticket above 2^31", true, {}, Open(kBig, ORDER_TYPE_SELL, 1),
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:in#3000000000 REQUEST", "3000000000:sell:1:id3000000000"},
      {"hedging: a second buy is a second position", true, {Open(10, ORDER_TYPE_BUY, 1)}, Open(11, ORDER_TYPE_BUY, 1),
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:in#11 REQUEST", "10:buy:1:id10 11:buy:1:id11"},
      {"partial close keeps the ticket", true, {Open(10, ORDER_TYPE_BUY, 1)},
       [](Account& a) { return a.Close(10, 1.2, 0.3, 0); },
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:out#10 REQUEST", "10:buy:0.7:id10"},
      {"full close", true, {Open(10, ORDER_TYPE_BUY, 1)}, [](Account& a) { return a.Close(10, 1.2, -1, 0); },
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:out#10 REQUEST", ""},
      {"pending placed", true, {}, Open(20, ORDER_TYPE_BUY_LIMIT, 1, 1.0), "ORDER_ADD REQUEST", ""},
      {"pending modified", true, {Open(20, ORDER_TYPE_BUY_LIMIT, 1, 1.0)},
       [](Account& a) { return a.Modify(20, 1.01, 0.9, 1.2, 0); }, "ORDER_UPDATE REQUEST", ""},
      {"pending deleted", true, {Open(20, ORDER_TYPE_SELL_STOP, 1, 1.0)},
       [](Account& a) { return a.Remove(20, false, 0); }, "ORDER_DELETE HISTORY_ADD REQUEST", ""},
      {"pending expired: no request", true, {Open(20, ORDER_TYPE_SELL_STOP, 1, 1.0)},
       [](Account& a) { return a.Remove(20, true, 0); }, "ORDER_DELETE HISTORY_ADD", ""},
      {"pending filled: no new order, no request", true, {Open(20, ORDER_TYPE_BUY_LIMIT, 1, 1.0)},
       [](Account& a) { return a.Fill(20, 1.0, 0); }, "ORDER_DELETE HISTORY_ADD DEAL_ADD:in#20", "20:buy:1:id20"},
      {"position SL/TP", true, {Open(10, ORDER_TYPE_BUY, 1)}, [](Account& a) { return a.Modify(10, 0, 1.0, 1.3, 0); },
       "POSITION REQUEST", "10:buy:1:id10"},
      {"close by, unequal", true, {Open(10, ORDER_TYPE_BUY, 1), Open(11, ORDER_TYPE_SELL, 0.4)},
       [](Account& a) { return a.CloseBy(10, 11, 1.15, 0); },
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:outby#10 DEAL_ADD:outby#11 REQUEST", "10:buy:0.6:id10"},
      {"netting: a buy adds to the position", false, {Open(10, ORDER_TYPE_BUY, 1)}, Open(11, ORDER_TYPE_BUY, 0.5),
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:in#10 REQUEST", "10:buy:1.5:id10"},
      {"netting: a smaller sell reduces it", false, {Open(10, ORDER_TYPE_BUY, 1)}, Open(11, ORDER_TYPE_SELL, 0.4),
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:out#10 REQUEST", "10:buy:0.6:id10"},
      {"netting: an equal sell closes it", false, {Open(10, ORDER_TYPE_BUY, 1)}, Open(11, ORDER_TYPE_SELL, 1),
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:out#10 REQUEST", ""},
      {"netting: reverse keeps the identifier, takes the order's ticket", false, {Open(10, ORDER_TYPE_BUY, 1)},
       [](Account& a) { return a.Reverse(L"EURUSD", 1.3, 1.5, 0); },
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:inout#11 REQUEST", "11:sell:0.5:id10"},
      {"netting: a larger sell order reverses too", false, {Open(10, ORDER_TYPE_BUY, 1)}, Open(12, ORDER_TYPE_SELL, 3),
       "ORDER_ADD ORDER_DELETE HISTORY_ADD DEAL_ADD:inout#12 REQUEST", "12:sell:2:id10"},
      {"netting: a pending fill joins the position", false,
       {Open(10, ORDER_TYPE_SELL, 1), Open(20, ORDER_TYPE_BUY_LIMIT, 0.4, 1.0)},
       [](Account& a) { return a.Fill(20, 1.0, 0); }, "ORDER_DELETE HISTORY_ADD DEAL_ADD:out#10", "10:sell:0.6:id10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a;
    a.hedging = c.hedging;
    for (const auto& b : c.before) b(a);
    const auto ts = c.step(a);
    EXPECT_EQ(Sequence(a, ts), c.transactions);
    EXPECT_EQ(Positions(a), c.positions);
  }
}

TEST(Mql5Account, ServerNumbersStayClearOfGivenTickets) {
  Account a;
  a.Open(3000000000ULL, ORDER_TYPE_BUY, L"EURUSD", 1, 1.1, 0, 0, L"", 0);
  const auto ts = a.Close(3000000000ULL, 1.2, 0.5, 0);
  EXPECT_EQ(ts.front().trans.order, 3000000001ULL);  // the closing order
  EXPECT_EQ(ts.back().request.position, 3000000000ULL);
  EXPECT_EQ(ts.back().result.deal, 1000002ULL);  // deals apart, from 1000001
  ASSERT_EQ(a.historyOrders.size(), 2U);
  EXPECT_EQ(a.historyOrders[1].positionId, 3000000000ULL);
}

TEST(Mql5Account, RefusesStepsThatDoNotFit) {
  struct Refused {
    const char* name;
    bool hedging;
    Step step;
  };
  const std::vector<Refused> cases = {
      {"a ticket given twice", true, Open(10, ORDER_TYPE_BUY, 1)},
      {"closing more than the position", true, [](Account& a) { return a.Close(10, 1.2, 2, 0); }},
      {"closing a pending order as a position", true, [](Account& a) { return a.Close(20, 1.2, -1, 0); }},
      {"filling a position", true, [](Account& a) { return a.Fill(10, 1.2, 0); }},
      {"deleting a position", true, [](Account& a) { return a.Remove(10, false, 0); }},
      {"reversing on a hedging account", true, [](Account& a) { return a.Reverse(L"EURUSD", 1.2, 3, 0); }},
      {"close by on a netting account", false, [](Account& a) { return a.CloseBy(10, 11, 1.2, 0); }},
      {"reversing with too little", false, [](Account& a) { return a.Reverse(L"EURUSD", 1.2, 0.5, 0); }},
      {"modifying what is not there", true, [](Account& a) { return a.Modify(99, 1, 1, 1, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a;
    a.hedging = c.hedging;
    a.Open(10, ORDER_TYPE_BUY, L"EURUSD", 1, 1.1, 0, 0, L"", 0);
    a.Open(20, ORDER_TYPE_BUY_LIMIT, L"EURUSD", 1, 1.0, 0, 0, L"", 0);
    const std::string before = Positions(a);
    EXPECT_THROW(c.step(a), AccountError);
    EXPECT_EQ(Positions(a), before);
  }
}

}  // namespace
