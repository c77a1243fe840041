#include "Account5.h"

#include <algorithm>
#include <cmath>

namespace mql {
namespace mql5 {

namespace {

bool BuySide(ENUM_ORDER_TYPE type) { return type % 2 == 0; }  // BUY, BUY_LIMIT, BUY_STOP, BUY_STOP_LIMIT
bool Pending(ENUM_ORDER_TYPE type) { return type >= ORDER_TYPE_BUY_LIMIT && type <= ORDER_TYPE_SELL_STOP_LIMIT; }
// Lots are counted in steps of 0.01, as the server does.
double Lots(double v) { return std::round(v * 100) / 100; }

Transaction OrderTransaction(ENUM_TRADE_TRANSACTION_TYPE type, const Order& o) {
  Transaction t;
  t.trans.type = type;
  t.trans.order = o.ticket;
  t.trans.symbol = String(o.symbol);
  t.trans.order_type = o.type;
  t.trans.order_state = o.state;
  t.trans.time_type = o.typeTime;
  t.trans.time_expiration = o.expiration;
  t.trans.price = o.priceOpen;
  t.trans.price_sl = o.sl;
  t.trans.price_tp = o.tp;
  t.trans.volume = o.volumeCurrent;
  t.trans.position = o.positionId;
  t.trans.position_by = o.positionById;
  return t;
}

Transaction DealTransaction(const Deal& d, ulong positionTicket) {
  Transaction t;
  t.trans.type = TRADE_TRANSACTION_DEAL_ADD;
  t.trans.deal = d.ticket;
  t.trans.order = d.order;
  t.trans.symbol = String(d.symbol);
  t.trans.deal_type = d.type;
  t.trans.price = d.price;
  t.trans.volume = d.volume;
  t.trans.position = positionTicket;
  return t;
}

}  // namespace

Position* Account::FindPosition(ulong ticket) {
  for (auto& p : positions) {
    if (p.ticket == ticket) return &p;
  }
  return nullptr;
}

Order* Account::FindOrder(ulong ticket) {
  for (auto& o : orders) {
    if (o.ticket == ticket) return &o;
  }
  return nullptr;
}

const Order* Account::FindHistoryOrder(ulong ticket) const {
  for (const auto& o : historyOrders) {
    if (o.ticket == ticket) return &o;
  }
  return nullptr;
}

const Deal* Account::FindDeal(ulong ticket) const {
  for (const auto& d : deals) {
    if (d.ticket == ticket) return &d;
  }
  return nullptr;
}

void Account::Taken(ulong ticket) {
  if (FindPosition(ticket) || FindOrder(ticket) || FindHistoryOrder(ticket)) {
    throw AccountError("ticket " + std::to_string(ticket) + " exists already");
  }
  if (ticket >= nextTicket) nextTicket = ticket + 1;
}

Order Account::NewOrder(ENUM_ORDER_TYPE type, const std::wstring& symbol, double volume, double price, mlong now) {
  Order o;
  o.ticket = nextTicket++;
  o.type = type;
  o.symbol = symbol;
  o.volumeInitial = o.volumeCurrent = Lots(volume);
  o.priceOpen = price;
  o.timeSetup = now;
  return o;
}

Transaction Account::Request(ENUM_TRADE_REQUEST_ACTIONS action, const Order& o, double price, uint retcode,
                             ulong deal) const {
  Transaction t;
  t.trans.type = TRADE_TRANSACTION_REQUEST;
  t.request.action = action;
  t.request.magic = static_cast<ulong>(o.magic);
  t.request.order = action == TRADE_ACTION_DEAL || action == TRADE_ACTION_CLOSE_BY ? 0 : o.ticket;
  t.request.symbol = String(o.symbol);
  t.request.volume = o.volumeInitial;
  t.request.price = price;
  t.request.sl = o.sl;
  t.request.tp = o.tp;
  t.request.type = o.type;
  t.request.type_time = o.typeTime;
  t.request.expiration = o.expiration;
  t.request.comment = String(o.comment);
  t.request.position = o.positionId;
  t.request.position_by = o.positionById;
  t.result.retcode = retcode;
  t.result.deal = deal;
  t.result.order = o.ticket;
  t.result.volume = deal ? o.volumeInitial : 0;
  t.result.price = deal ? price : 0;
  t.result.request_id = static_cast<uint>(requestId_ + 1);
  return t;
}

std::vector<Transaction> Account::Execute(Order o, double price, mlong now) {
  Deal d;
  d.ticket = nextDeal++;
  d.order = o.ticket;
  d.time = now;
  d.type = BuySide(o.type) ? DEAL_TYPE_BUY : DEAL_TYPE_SELL;
  d.volume = o.volumeInitial;
  d.price = price;
  d.magic = o.magic;
  d.symbol = o.symbol;
  d.comment = o.comment;
  const ENUM_POSITION_TYPE side = BuySide(o.type) ? POSITION_TYPE_BUY : POSITION_TYPE_SELL;
  // The position the deal changes: the one the order names, the symbol's one (netting), or none.
  auto it = positions.end();
  if (o.positionId != 0) {
    it = std::find_if(positions.begin(), positions.end(), [&](const Position& p) { return p.identifier == o.positionId; });
    if (it == positions.end()) throw AccountError("no position #" + std::to_string(o.positionId));
    if (it->type == side) throw AccountError("the order does not close position #" + std::to_string(it->ticket));
  } else if (!hedging) {
    it = std::find_if(positions.begin(), positions.end(), [&](const Position& p) { return p.symbol == o.symbol; });
  }
  ulong positionTicket = 0;
  if (it == positions.end()) {
    Position p;
    p.ticket = p.identifier = o.ticket;
    p.type = side;
    p.volume = d.volume;
    p.priceOpen = price;
    p.sl = o.sl;
    p.tp = o.tp;
    p.time = p.timeUpdate = now;
    p.magic = o.magic;
    p.symbol = o.symbol;
    p.comment = o.comment;
    positions.push_back(p);
    d.entry = DEAL_ENTRY_IN;
    positionTicket = p.ticket;
    o.positionId = p.identifier;
  } else if (it->type == side) {
    // Netting: the position grows, at the volume-weighted price.
    it->priceOpen = (it->priceOpen * it->volume + price * d.volume) / (it->volume + d.volume);
    it->volume = Lots(it->volume + d.volume);
    it->timeUpdate = now;
    d.entry = DEAL_ENTRY_IN;
    positionTicket = it->ticket;
    o.positionId = it->identifier;
  } else {
    o.positionId = it->identifier;
    positionTicket = it->ticket;
    const double rest = Lots(it->volume - d.volume);
    if (rest > 0) {
      it->volume = rest;
      it->timeUpdate = now;
      d.entry = DEAL_ENTRY_OUT;
    } else if (rest == 0) {
      positions.erase(it);
      d.entry = DEAL_ENTRY_OUT;
    } else {
      if (hedging || o.positionById != 0) throw AccountError("the order is larger than the position it closes");
      // Reversed: the identifier stays, the ticket becomes the reversing order's.
      it->type = side;
      it->volume = -rest;
      it->priceOpen = price;
      it->ticket = o.ticket;
      it->timeUpdate = now;
      it->sl = o.sl;
      it->tp = o.tp;
      it->comment = o.comment;
      d.entry = DEAL_ENTRY_INOUT;
      positionTicket = it->ticket;
    }
  }
  d.positionId = o.positionId;
  orders.erase(std::remove_if(orders.begin(), orders.end(), [&](const Order& x) { return x.ticket == o.ticket; }),
               orders.end());
  o.state = ORDER_STATE_FILLED;
  o.timeDone = now;
  o.volumeCurrent = 0;
  historyOrders.push_back(o);
  deals.push_back(d);
  return {OrderTransaction(TRADE_TRANSACTION_ORDER_DELETE, o), OrderTransaction(TRADE_TRANSACTION_HISTORY_ADD, o),
          DealTransaction(d, positionTicket)};
}

std::vector<Transaction> Account::MarketOrder(Order o, double price, mlong now, ENUM_TRADE_REQUEST_ACTIONS action) {
  o.state = ORDER_STATE_STARTED;
  o.priceOpen = price;
  std::vector<Transaction> out{OrderTransaction(TRADE_TRANSACTION_ORDER_ADD, o)};
  const Order sent = o;
  for (auto& t : Execute(o, price, now)) out.push_back(t);
  out.push_back(Request(action, sent, price, TRADE_RETCODE_DONE, deals.back().ticket));
  ++requestId_;
  return out;
}

std::vector<Transaction> Account::Open(ulong ticket, ENUM_ORDER_TYPE type, const std::wstring& symbol, double volume,
                                       double price, double sl, double tp, const std::wstring& comment, mlong now) {
  Taken(ticket);
  Order o;
  o.ticket = ticket;
  o.type = type;
  o.symbol = symbol;
  o.volumeInitial = o.volumeCurrent = Lots(volume);
  o.priceOpen = price;
  o.sl = sl;
  o.tp = tp;
  o.comment = comment;
  o.timeSetup = now;
  if (!Pending(type)) return MarketOrder(o, price, now, TRADE_ACTION_DEAL);
  o.state = ORDER_STATE_PLACED;
  orders.push_back(o);
  std::vector<Transaction> out{OrderTransaction(TRADE_TRANSACTION_ORDER_ADD, o),
                               Request(TRADE_ACTION_PENDING, o, price, TRADE_RETCODE_PLACED, 0)};
  ++requestId_;
  return out;
}

std::vector<Transaction> Account::Modify(ulong ticket, double price, double sl, double tp, mlong now) {
  std::vector<Transaction> out;
  if (Order* o = FindOrder(ticket)) {
    o->priceOpen = price;
    o->sl = sl;
    o->tp = tp;
    out = {OrderTransaction(TRADE_TRANSACTION_ORDER_UPDATE, *o),
           Request(TRADE_ACTION_MODIFY, *o, price, TRADE_RETCODE_DONE, 0)};
  } else if (Position* p = FindPosition(ticket)) {
    p->sl = sl;
    p->tp = tp;
    p->timeUpdate = now;
    Transaction t;
    t.trans.type = TRADE_TRANSACTION_POSITION;
    t.trans.symbol = String(p->symbol);
    t.trans.position = p->ticket;
    t.trans.price = p->priceOpen;
    t.trans.price_sl = sl;
    t.trans.price_tp = tp;
    t.trans.volume = p->volume;
    Order request;
    request.symbol = p->symbol;
    request.sl = sl;
    request.tp = tp;
    request.positionId = p->ticket;
    Transaction r = Request(TRADE_ACTION_SLTP, request, 0, TRADE_RETCODE_DONE, 0);
    r.result.order = 0;
    out = {t, r};
  } else {
    throw AccountError("no pending order or position #" + std::to_string(ticket));
  }
  ++requestId_;
  return out;
}

std::vector<Transaction> Account::Fill(ulong ticket, double price, mlong now) {
  Order* o = FindOrder(ticket);
  if (o == nullptr) throw AccountError("no pending order #" + std::to_string(ticket));
  return Execute(*o, price, now);
}

std::vector<Transaction> Account::Remove(ulong ticket, bool expired, mlong now) {
  Order* found = FindOrder(ticket);
  if (found == nullptr) throw AccountError("no pending order #" + std::to_string(ticket));
  Order o = *found;
  orders.erase(orders.begin() + (found - orders.data()));
  o.state = expired ? ORDER_STATE_EXPIRED : ORDER_STATE_CANCELED;
  o.timeDone = now;
  if (expired) {
    o.typeTime = ORDER_TIME_SPECIFIED;
    o.expiration = now;
  }
  historyOrders.push_back(o);
  std::vector<Transaction> out{OrderTransaction(TRADE_TRANSACTION_ORDER_DELETE, o),
                               OrderTransaction(TRADE_TRANSACTION_HISTORY_ADD, o)};
  if (!expired) {  // an expiry is the server's own: no request
    out.push_back(Request(TRADE_ACTION_REMOVE, o, o.priceOpen, TRADE_RETCODE_DONE, 0));
    ++requestId_;
  }
  return out;
}

std::vector<Transaction> Account::Close(ulong position, double price, double volume, mlong now) {
  const Position* p = FindPosition(position);
  if (p == nullptr) throw AccountError("no position #" + std::to_string(position));
  const double lots = volume < 0 ? p->volume : Lots(volume);
  if (lots <= 0 || lots > p->volume) throw AccountError("close: the volume does not fit the position");
  Order o = NewOrder(p->type == POSITION_TYPE_BUY ? ORDER_TYPE_SELL : ORDER_TYPE_BUY, p->symbol, lots, price, now);
  o.positionId = p->identifier;
  o.magic = p->magic;
  const ulong ticket = p->ticket;
  auto out = MarketOrder(o, price, now, TRADE_ACTION_DEAL);
  out.back().request.position = ticket;  // the request names the position by its ticket
  return out;
}

std::vector<Transaction> Account::Reverse(const std::wstring& symbol, double price, double volume, mlong now) {
  if (hedging) throw AccountError("reverse: a hedging account has no position to turn around");
  const auto it = std::find_if(positions.begin(), positions.end(), [&](const Position& p) { return p.symbol == symbol; });
  if (it == positions.end()) throw AccountError("reverse: no position on that symbol");
  if (Lots(volume) <= it->volume) throw AccountError("reverse: the volume must exceed the position's");
  return MarketOrder(NewOrder(it->type == POSITION_TYPE_BUY ? ORDER_TYPE_SELL : ORDER_TYPE_BUY, symbol, volume, price, now),
                     price, now, TRADE_ACTION_DEAL);
}

std::vector<Transaction> Account::CloseBy(ulong position, ulong other, double price, mlong now) {
  if (!hedging) throw AccountError("closeby: only on a hedging account");
  Position* a = FindPosition(position);
  Position* b = FindPosition(other);
  if (a == nullptr || b == nullptr || a->type == b->type || a->symbol != b->symbol) {
    throw AccountError("closeby: two opposite positions of one symbol");
  }
  const double lots = std::min(a->volume, b->volume);
  Order o = NewOrder(ORDER_TYPE_CLOSE_BY, a->symbol, lots, price, now);
  o.positionId = a->identifier;
  o.positionById = b->identifier;
  std::vector<Transaction> out{OrderTransaction(TRADE_TRANSACTION_ORDER_ADD, o)};
  const Order sent = o;
  o.state = ORDER_STATE_FILLED;
  o.timeDone = now;
  o.volumeCurrent = 0;
  historyOrders.push_back(o);
  out.push_back(OrderTransaction(TRADE_TRANSACTION_ORDER_DELETE, o));
  out.push_back(OrderTransaction(TRADE_TRANSACTION_HISTORY_ADD, o));
  // One deal for each position, each closing it by the other.
  for (Position* p : {a, b}) {
    Deal d;
    d.ticket = nextDeal++;
    d.order = o.ticket;
    d.time = now;
    d.type = p->type == POSITION_TYPE_BUY ? DEAL_TYPE_SELL : DEAL_TYPE_BUY;
    d.entry = DEAL_ENTRY_OUT_BY;
    d.volume = lots;
    d.price = price;
    d.magic = p->magic;
    d.positionId = p->identifier;
    d.symbol = p->symbol;
    deals.push_back(d);
    out.push_back(DealTransaction(d, p->ticket));
    p->volume = Lots(p->volume - lots);
    p->timeUpdate = now;
  }
  positions.erase(std::remove_if(positions.begin(), positions.end(), [](const Position& p) { return p.volume <= 0; }),
                  positions.end());
  out.push_back(Request(TRADE_ACTION_CLOSE_BY, sent, price, TRADE_RETCODE_DONE, deals.back().ticket));
  ++requestId_;
  return out;
}

}  // namespace mql5
}  // namespace mql
