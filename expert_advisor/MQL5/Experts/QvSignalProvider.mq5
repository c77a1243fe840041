//+------------------------------------------------------------------+
//|                                             QvSignalProvider.mq5 |
//|            Sends this account's trades to the Quorvex service    |
//+------------------------------------------------------------------+
// What it sends. MetaTrader 5 keeps positions, pending orders and deals apart; the signals speak of
// orders, each under one id. Each signal stream has one id: a position's identifier (the ticket of
// the order that opened it), or a pending order's ticket.
//   a position opened (a deal "in")               Open of the position's ticket
//   a position partly or wholly closed (a deal    Close of that ticket with the deal's volume and
//     "out", also a close by an opposite one)       price
//   a position's SL or TP changed                 Modify (old and new levels)
//   a pending order placed                        Open of the order's ticket (types 2-5 as in MT4)
//   a pending order's price, SL or TP changed     Modify
//   a pending order deleted, expired or rejected  Cancel
//   a pending order filled                        nothing: the position it opens has the order's
//                                                 ticket as its identifier, so its later changes and
//                                                 its close go under the same id as the Open did
// Netting accounts (one position per symbol): a deal that adds to a position is sent as an Open of
// its own, under the ticket of the order that added it (the added volume at the deal's price, the
// position's SL and TP). A position is so followed as the parts that built it; a deal that reduces
// it closes the oldest parts first (a Close per part touched), and a Modify of its SL or TP is sent
// for each part. A reversal (a deal "in/out") is a Close of every part and an Open of the new
// direction's volume under the reversing order's ticket. A follower so always holds, per symbol,
// the position's net volume. Hedging accounts are the same with one part per position.
// Stop-limit orders have no signal kind: they are not sent; the position one opens is an Open.
// A market order filled in several deals is one Open of its whole volume (its deals wait until the
// order has left the list of orders, at most 10 s). A pending order filled in parts is followed
// as the position's part from its first fill; the unfilled rest is not followed further.
// Tickets: MetaTrader 5's are 64-bit, a signal's order id is a 32-bit int. A stream whose id is
// above 2147483647 is never cut: none of its signals is sent, each refused one is printed, and the
// first one raises an Alert.
//
// How it looks. OnTradeTransaction looks at once at each change (promptness); OnTick and a 250 ms
// timer look again (safety: the terminal may drop transactions, and what happened while it was not
// running is seen at the start). Each look reads the deals after the last one taken (the account
// history, which never changes), then the pending orders, then the positions' SL and TP, and sends
// what differs from what it followed. Nothing is taken from a transaction's fields: what the history
// and the lists say is sent, so nothing is sent twice or from a transaction that a later one undid.
// Trades that exist when it starts for the first time are taken as they are (no signals);
// afterwards what it follows, the last deal taken and the queue are saved in MQL5\Files
// (QvSignalProvider_<account>.dat), so a restart sends what happened meanwhile.
// "Send only market orders" leaves pending orders out (one that fills then counts as a new
// position); "Only orders of this chart's symbol" leaves other symbols' new trades out. A trade it
// follows is followed to its end whatever these settings become.
//
// Nothing lost, nothing invented, login first, one copy per terminal, nothing from the Strategy
// Tester, alerts only for the service's replies: as the MetaTrader 4 Expert Advisor (the shared
// QvSignalProvider.mqh). A pending order that leaves the list is cancelled only when the history
// says so; a position's volume changes only through the deals the history holds.
#property strict
#property description "Sends this account's trades to the Quorvex signal service (QvMT4Connector.dll)."

#define QV_STATE_HEADER "QvSignalProvider5 state 1"
#define QV_FILES_FOLDER "MQL5\\Files\\"
// The largest order id that a signal carries (the library's orderid is a 32-bit int).
#define QV_LARGEST_ID 2147483647
// A pending order missing from the list and from the history is reported after this long: the
// terminal removes it from the list a moment before it adds it to the history.
#define QV_MISSING_MS 5000
// How long the deals of a market order that is still being filled wait for its further deals.
#define QV_FILLING_MS 10000

#include <QvSignalProvider.mqh>

// What is followed, one index per pending order or per part of a position, as last seen.
bool     g_pending[];      // a pending order (else a part of a position)
long     g_keys[];         // the pending order's ticket, or the position's identifier
long     g_reportAs[];     // the id its signals carry
int      g_types[];        // MetaTrader 4's order type: 0 buy, 1 sell, 2-5 the pending kinds
double   g_lots[];
double   g_prices[];
double   g_stoplosses[];
double   g_takeprofits[];
datetime g_openTimes[];
string   g_symbols[];
string   g_comments[];
uint     g_missingSince[]; // a pending order not in the list and not final in the history: since (0: seen)
bool     g_missingSaid[];
long     g_lastDeal = 0;   // the newest deal taken into account
datetime g_lastDealTime = 0;
long     g_refused[];      // ids above QV_LARGEST_ID already alerted
long     g_fillingDeal = 0; // the deal whose order is still being filled, and since when
uint     g_fillingFrom = 0;

//+------------------------------------------------------------------+
//| What the shared part asks of this terminal                       |
//+------------------------------------------------------------------+
bool QvsInTester()
{
   return MQLInfoInteger(MQL_TESTER) != 0 || MQLInfoInteger(MQL_OPTIMIZATION) != 0;
}

bool QvsDllsAllowed()
{
   return MQLInfoInteger(MQL_DLLS_ALLOWED) != 0 && TerminalInfoInteger(TERMINAL_DLLS_ALLOWED) != 0;
}

long QvsAccount()
{
   return AccountInfoInteger(ACCOUNT_LOGIN);
}

int QvsFollowedCount()
{
   return ArraySize(g_keys);
}

void QvsResetFollowed()
{
   QvsResize(0);
   g_lastDeal = 0;
   g_lastDealTime = 0;
}

bool QvsWriteFollowed(const int h)
{
   bool written = FileWriteString(h, "deals|" + IntegerToString(g_lastDeal) + "|" +
                                     IntegerToString((long)g_lastDealTime) + "\n") > 0;
   int n = ArraySize(g_keys);
   for(int i = 0; i < n; i++)
      written = FileWriteString(h, (g_pending[i] ? "pending|" : "part|") + IntegerToString(g_keys[i]) + "|" +
                                   IntegerToString(g_reportAs[i]) + "|" + IntegerToString(g_types[i]) + "|" +
                                   QvsNumber(g_lots[i]) + "|" + QvsNumber(g_prices[i]) + "|" +
                                   QvsNumber(g_stoplosses[i]) + "|" + QvsNumber(g_takeprofits[i]) + "|" +
                                   IntegerToString((long)g_openTimes[i]) + "|" + g_symbols[i] + "|" +
                                   g_comments[i] + "\n") > 0 && written;
   return written;
}

bool QvsReadFollowed(const string &f[], const int count)
{
   if(count >= 3 && f[0] == "deals")
   {
      g_lastDeal = StringToInteger(f[1]);
      g_lastDealTime = (datetime)StringToInteger(f[2]);
      return true;
   }
   if(count < 11 || (f[0] != "pending" && f[0] != "part"))
      return false;
   int n = QvsAdd(f[0] == "pending", StringToInteger(f[1]), StringToInteger(f[2]), (int)StringToInteger(f[3]),
                  StringToDouble(f[4]), StringToDouble(f[5]), StringToDouble(f[6]), StringToDouble(f[7]),
                  (datetime)StringToInteger(f[8]), f[9], QvsRest(f, 10));
   return n >= 0;
}

//+------------------------------------------------------------------+
//| Events of MetaTrader 5                                           |
//+------------------------------------------------------------------+
// Every change of the account comes as a few transactions; each one that changes an order, a deal
// or a position makes a look at once. A request's transaction changes nothing of its own.
void OnTradeTransaction(const MqlTradeTransaction &trans, const MqlTradeRequest &request,
                        const MqlTradeResult &result)
{
   if(trans.type == TRADE_TRANSACTION_REQUEST)
      return;
   QvsWork();
}

//+------------------------------------------------------------------+
//| The followed list                                                |
//+------------------------------------------------------------------+
void QvsResize(const int n)
{
   ArrayResize(g_pending, n);
   ArrayResize(g_keys, n);
   ArrayResize(g_reportAs, n);
   ArrayResize(g_types, n);
   ArrayResize(g_lots, n);
   ArrayResize(g_prices, n);
   ArrayResize(g_stoplosses, n);
   ArrayResize(g_takeprofits, n);
   ArrayResize(g_openTimes, n);
   ArrayResize(g_symbols, n);
   ArrayResize(g_comments, n);
   ArrayResize(g_missingSince, n);
   ArrayResize(g_missingSaid, n);
}

int QvsAdd(const bool pending, const long key, const long reportAs, const int type, const double lots,
           const double price, const double stoploss, const double takeprofit, const datetime openTime,
           const string symbol, const string comment)
{
   int n = ArraySize(g_keys);
   QvsResize(n + 1);
   g_pending[n] = pending;
   g_keys[n] = key;
   g_reportAs[n] = reportAs;
   g_types[n] = type;
   g_lots[n] = lots;
   g_prices[n] = price;
   g_stoplosses[n] = stoploss;
   g_takeprofits[n] = takeprofit;
   g_openTimes[n] = openTime;
   g_symbols[n] = symbol;
   g_comments[n] = comment;
   g_missingSince[n] = 0;
   g_missingSaid[n] = false;
   return n;
}

// Removes entry i; the ones after it move up (the parts of a position stay oldest first).
void QvsRemove(const int i)
{
   int n = ArraySize(g_keys);
   for(int k = i; k < n - 1; k++)
   {
      g_pending[k] = g_pending[k + 1];
      g_keys[k] = g_keys[k + 1];
      g_reportAs[k] = g_reportAs[k + 1];
      g_types[k] = g_types[k + 1];
      g_lots[k] = g_lots[k + 1];
      g_prices[k] = g_prices[k + 1];
      g_stoplosses[k] = g_stoplosses[k + 1];
      g_takeprofits[k] = g_takeprofits[k + 1];
      g_openTimes[k] = g_openTimes[k + 1];
      g_symbols[k] = g_symbols[k + 1];
      g_comments[k] = g_comments[k + 1];
      g_missingSince[k] = g_missingSince[k + 1];
      g_missingSaid[k] = g_missingSaid[k + 1];
   }
   QvsResize(n - 1);
}

int QvsFindPending(const long ticket)
{
   int n = ArraySize(g_keys);
   for(int i = 0; i < n; i++)
      if(g_pending[i] && g_keys[i] == ticket)
         return i;
   return -1;
}

// The part of position `position` whose signals carry `reportAs`, or -1.
int QvsFindPart(const long position, const long reportAs)
{
   int n = ArraySize(g_keys);
   for(int i = 0; i < n; i++)
      if(!g_pending[i] && g_keys[i] == position && g_reportAs[i] == reportAs)
         return i;
   return -1;
}

bool QvsHasParts(const long position)
{
   int n = ArraySize(g_keys);
   for(int i = 0; i < n; i++)
      if(!g_pending[i] && g_keys[i] == position)
         return true;
   return false;
}

// Whether some part's signals carry this id (a pending order's rest after a partial fill).
bool QvsReported(const long id)
{
   int n = ArraySize(g_keys);
   for(int i = 0; i < n; i++)
      if(!g_pending[i] && g_reportAs[i] == id)
         return true;
   return false;
}

bool QvsNothing(const double lots)
{
   return lots < 0.000000005;
}

// Whether a new stream may start for this symbol.
bool QvsWatchedSymbol(const string symbol)
{
   return !InpLockToChartSymbol || symbol == Symbol();
}

//+------------------------------------------------------------------+
//| Signals                                                          |
//+------------------------------------------------------------------+
// Queues a signal of stream `id`, or refuses it when the id does not fit a signal's order id.
void QvsSignal(const int kind, const long id, const int type, const double lots, const double price,
               const double stoploss, const double takeprofit, const double oldPrice, const double oldStoploss,
               const double oldTakeprofit, const string stamp, const string symbol, const string comment)
{
   if(id >= 0 && id <= QV_LARGEST_ID)
   {
      QvsQueue(kind, (int)id, type, lots, price, stoploss, takeprofit, oldPrice, oldStoploss, oldTakeprofit, stamp,
               symbol, comment);
      return;
   }
   string name = kind == QV_OPEN ? "Open" : kind == QV_CLOSE ? "Close" : kind == QV_CANCEL ? "Cancel" : "Modify";
   Print("QvSignalProvider: ", name, " #", id, " is not sent: the ticket is above ", QV_LARGEST_ID,
         ", the largest order id a Quorvex signal carries; nothing of this trade goes to Quorvex.");
   int n = ArraySize(g_refused);
   for(int i = 0; i < n; i++)
      if(g_refused[i] == id)
         return;
   ArrayResize(g_refused, n + 1);
   g_refused[n] = id;
   if(!g_tester)
      Alert("QvSignalProvider: ticket #", id, " is too large for a Quorvex signal; this trade is not sent.");
}

string QvsStamp(const datetime time)
{
   return TimeToString(time, TIME_DATE | TIME_SECONDS);
}

// MetaTrader 4's number of a pending order type, or -1 for one that no signal kind has.
int QvsPendingType(const long type)
{
   if(type == ORDER_TYPE_BUY_LIMIT)
      return 2;
   if(type == ORDER_TYPE_SELL_LIMIT)
      return 3;
   if(type == ORDER_TYPE_BUY_STOP)
      return 4;
   if(type == ORDER_TYPE_SELL_STOP)
      return 5;
   return -1;
}

//+------------------------------------------------------------------+
//| A look at the account                                            |
//+------------------------------------------------------------------+
void QvsTakeStartingOrders()
{
   QvsTakeDealsAsSeen();
   int positions = PositionsTotal();
   for(int p = 0; p < positions; p++)
   {
      if(PositionGetTicket(p) == 0 || !QvsWatchedSymbol(PositionGetString(POSITION_SYMBOL)))
         continue;
      long id = PositionGetInteger(POSITION_IDENTIFIER);
      QvsAdd(false, id, id, PositionGetInteger(POSITION_TYPE) == POSITION_TYPE_SELL ? 1 : 0,
             PositionGetDouble(POSITION_VOLUME), PositionGetDouble(POSITION_PRICE_OPEN), PositionGetDouble(POSITION_SL),
             PositionGetDouble(POSITION_TP), (datetime)PositionGetInteger(POSITION_TIME),
             PositionGetString(POSITION_SYMBOL), PositionGetString(POSITION_COMMENT));
   }
   if(InpSendOnlyMarketOrders)
      return;
   int orders = OrdersTotal();
   for(int o = 0; o < orders; o++)
   {
      ulong ticket = OrderGetTicket(o);
      int type = QvsPendingType(OrderGetInteger(ORDER_TYPE));
      if(ticket == 0 || type < 0 || !QvsWatchedSymbol(OrderGetString(ORDER_SYMBOL)))
         continue;
      QvsAdd(true, (long)ticket, (long)ticket, type, OrderGetDouble(ORDER_VOLUME_CURRENT),
             OrderGetDouble(ORDER_PRICE_OPEN), OrderGetDouble(ORDER_SL), OrderGetDouble(ORDER_TP),
             (datetime)OrderGetInteger(ORDER_TIME_SETUP), OrderGetString(ORDER_SYMBOL),
             OrderGetString(ORDER_COMMENT));
   }
}

// The deals there are now count as taken: a first start follows what exists, not how it came.
void QvsTakeDealsAsSeen()
{
   if(!HistorySelect(0, TimeCurrent() + 86400))
      return;
   int total = HistoryDealsTotal();
   for(int i = 0; i < total; i++)
   {
      ulong deal = HistoryDealGetTicket(i);
      if((long)deal > g_lastDeal)
      {
         g_lastDeal = (long)deal;
         g_lastDealTime = (datetime)HistoryDealGetInteger(deal, DEAL_TIME);
      }
   }
}

// One look: the new deals in the order they were made, then the pending orders, then the
// positions' levels.
void QvsCheckOrders()
{
   bool changed = QvsCheckDeals();
   changed = QvsCheckPending() || changed;
   changed = QvsCheckLevels() || changed;
   if(changed)
      QvsSaveState();
}

// The deals after the last one taken, oldest first.
bool QvsCheckDeals()
{
   if(!HistorySelect(g_lastDealTime > 0 ? g_lastDealTime - 1 : 0, TimeCurrent() + 86400))
      return false;
   int total = HistoryDealsTotal();
   long fresh[];
   int count = 0;
   ArrayResize(fresh, total);
   for(int i = 0; i < total; i++)
   {
      long deal = (long)HistoryDealGetTicket(i);
      if(deal <= g_lastDeal)
         continue;
      // Kept sorted by ticket: the history's order within one second is not documented.
      int at = count;
      while(at > 0 && fresh[at - 1] > deal)
      {
         fresh[at] = fresh[at - 1];
         at--;
      }
      fresh[at] = deal;
      count++;
   }
   int taken = 0;
   for(int k = 0; k < count; k++)
   {
      if(QvsStillFilling((ulong)fresh[k]))
         break;  // this deal and the later ones wait for the next look
      QvsTakeDeal((ulong)fresh[k], QvsLaterFills(fresh, k, count));
      g_lastDeal = fresh[k];
      g_lastDealTime = (datetime)HistoryDealGetInteger((ulong)fresh[k], DEAL_TIME);
      taken++;
   }
   return taken > 0;
}

// Whether the deal belongs to a market order that is still being filled (an exchange can fill one
// order in several deals): its Open is sent with the whole volume once the order has left the list
// of orders, or after QV_FILLING_MS, whichever comes first.
bool QvsStillFilling(const ulong deal)
{
   if(HistoryDealGetInteger(deal, DEAL_ENTRY) != DEAL_ENTRY_IN)
      return false;
   ulong order = (ulong)HistoryDealGetInteger(deal, DEAL_ORDER);
   if(!OrderSelect(order) || QvsPendingType(OrderGetInteger(ORDER_TYPE)) >= 0)
      return false;  // filled, or a pending order (followed as such)
   if(g_fillingDeal != (long)deal)
   {
      g_fillingDeal = (long)deal;
      g_fillingFrom = GetTickCount();
   }
   return !QvsDue(g_fillingFrom, QV_FILLING_MS);
}

// The volume that later deals of the same order add to the same position, among those read now.
double QvsLaterFills(const long &deals[], const int k, const int count)
{
   ulong deal = (ulong)deals[k];
   if(HistoryDealGetInteger(deal, DEAL_ENTRY) != DEAL_ENTRY_IN)
      return 0;
   long order = HistoryDealGetInteger(deal, DEAL_ORDER);
   long position = HistoryDealGetInteger(deal, DEAL_POSITION_ID);
   double later = 0;
   for(int j = k + 1; j < count; j++)
   {
      ulong other = (ulong)deals[j];
      if(HistoryDealGetInteger(other, DEAL_ENTRY) == DEAL_ENTRY_IN &&
         HistoryDealGetInteger(other, DEAL_ORDER) == order &&
         HistoryDealGetInteger(other, DEAL_POSITION_ID) == position)
         later += HistoryDealGetDouble(other, DEAL_VOLUME);
   }
   return later;
}

// Selects the live position with this identifier.
bool QvsSelectPosition(const long position)
{
   if(PositionSelectByTicket((ulong)position) && PositionGetInteger(POSITION_IDENTIFIER) == position)
      return true;
   int total = PositionsTotal();
   for(int p = 0; p < total; p++)
      if(PositionGetTicket(p) != 0 && PositionGetInteger(POSITION_IDENTIFIER) == position)
         return true;
   return false;
}

// Takes one deal; `later` is what later deals of its order add (sent with its Open, if it is one).
void QvsTakeDeal(const ulong deal, const double later)
{
   long dealType = HistoryDealGetInteger(deal, DEAL_TYPE);
   if(dealType != DEAL_TYPE_BUY && dealType != DEAL_TYPE_SELL)
      return;  // balance, credit, commission...: no position
   long entry = HistoryDealGetInteger(deal, DEAL_ENTRY);
   long position = HistoryDealGetInteger(deal, DEAL_POSITION_ID);
   long order = HistoryDealGetInteger(deal, DEAL_ORDER);
   int type = dealType == DEAL_TYPE_SELL ? 1 : 0;
   double volume = HistoryDealGetDouble(deal, DEAL_VOLUME);
   double price = HistoryDealGetDouble(deal, DEAL_PRICE);
   string symbol = HistoryDealGetString(deal, DEAL_SYMBOL);
   datetime time = (datetime)HistoryDealGetInteger(deal, DEAL_TIME);

   if(entry == DEAL_ENTRY_IN)
   {
      QvsDealIn(position, order, type, volume, later, price, symbol, time);
      return;
   }
   // A pending order that reduced or reversed a netting position: sent as placed, it must not fill
   // at the follower as well.
   int pending = QvsFindPending(order);
   if(pending >= 0)
   {
      QvsSignal(QV_CANCEL, g_reportAs[pending], g_types[pending], 0, 0, 0, 0, 0, 0, 0, "", g_symbols[pending],
                g_comments[pending]);
      QvsRemove(pending);
   }
   double rest = QvsCloseParts(position, volume, price);
   if(entry == DEAL_ENTRY_INOUT && !QvsNothing(rest) && (QvsWatchedSymbol(symbol) || rest < volume))
      QvsOpenPart(position, order, type, rest, rest, price, symbol, time);
}

// Volume added to a position: a further fill of an order already sent, a pending order filling
// (sent when placed), or a new stream (its Open with `later` added: the order's further fills).
void QvsDealIn(const long position, const long order, const int type, const double volume, const double later,
               const double price, const string symbol, const datetime time)
{
   int part = QvsFindPart(position, order);
   if(part >= 0)
   {
      g_lots[part] = NormalizeDouble(g_lots[part] + volume, 8);
      return;
   }
   int pending = QvsFindPending(order);
   if(pending >= 0)
   {
      if(InpTurnOnDebug)
         QvConnectorLog(QV_LOG_DEBUG, 0, "QvSignalProvider", "pending order " + IntegerToString(order) + " filled");
      g_pending[pending] = false;
      g_keys[pending] = position;
      g_types[pending] = type;
      g_lots[pending] = volume;
      g_prices[pending] = price;
      return;
   }
   bool followed = QvsHasParts(position);
   if(!followed && !QvsWatchedSymbol(symbol))
      return;
   QvsOpenPart(position, followed ? order : position, type, volume, NormalizeDouble(volume + later, 8), price, symbol,
               time);
}

// A new part of `volume`, sent as an Open of `sent` under `id`: the position's identifier for its
// first part, the order that added it for a later one or for a reversal's new direction.
void QvsOpenPart(const long position, const long id, const int type, const double volume, const double sent,
                 const double price, const string symbol, const datetime time)
{
   double stoploss = 0;
   double takeprofit = 0;
   string comment = "";
   if(QvsSelectPosition(position))
   {
      stoploss = PositionGetDouble(POSITION_SL);
      takeprofit = PositionGetDouble(POSITION_TP);
      comment = PositionGetString(POSITION_COMMENT);
   }
   QvsSignal(QV_OPEN, id, type, sent, price, stoploss, takeprofit, 0, 0, 0, QvsStamp(time), symbol, comment);
   QvsAdd(false, position, id, type, volume, price, stoploss, takeprofit, time, symbol, comment);
}

// Closes `volume` of the position, oldest parts first, a Close for each part touched. Returns what
// the parts did not hold (a reversal's new direction).
double QvsCloseParts(const long position, const double volume, const double price)
{
   double rest = volume;
   int i = 0;
   while(i < ArraySize(g_keys) && !QvsNothing(rest))
   {
      if(g_pending[i] || g_keys[i] != position)
      {
         i++;
         continue;
      }
      double lots = NormalizeDouble(MathMin(g_lots[i], rest), 8);
      rest = NormalizeDouble(rest - lots, 8);
      QvsSignal(QV_CLOSE, g_reportAs[i], g_types[i], lots, price, 0, 0, 0, 0, 0, "", g_symbols[i], g_comments[i]);
      g_lots[i] = NormalizeDouble(g_lots[i] - lots, 8);
      if(QvsNothing(g_lots[i]))
         QvsRemove(i);
      else
         i++;
   }
   return rest;
}

// The pending orders: changed levels, those gone (by the history's word), new ones.
bool QvsCheckPending()
{
   bool changed = false;
   int known = ArraySize(g_keys);
   bool seen[];
   ArrayResize(seen, known);
   ArrayInitialize(seen, false);
   long fresh[];
   int freshCount = 0;
   int total = OrdersTotal();
   ArrayResize(fresh, total);
   for(int o = 0; o < total; o++)
   {
      long ticket = (long)OrderGetTicket(o);
      if(ticket == 0)
         continue;
      int type = QvsPendingType(OrderGetInteger(ORDER_TYPE));
      int i = QvsFindPending(ticket);
      if(i >= 0)
      {
         seen[i] = true;
         if(g_missingSaid[i])
            Print("QvSignalProvider: order #", ticket, " is in the list again.");
         g_missingSince[i] = 0;
         g_missingSaid[i] = false;
         changed = QvsCheckSelectedOrder(i) || changed;
         continue;
      }
      // The rest of a partly filled order goes on under the part it filled.
      if(type < 0 || InpSendOnlyMarketOrders || QvsReported(ticket) ||
         !QvsWatchedSymbol(OrderGetString(ORDER_SYMBOL)))
         continue;
      fresh[freshCount] = ticket;
      freshCount++;
   }

   for(int j = known - 1; j >= 0; j--)
   {
      if(j >= ArraySize(g_keys) || !g_pending[j] || seen[j] || OrderSelect((ulong)g_keys[j]))
         continue;
      long state = -1;
      if(HistoryOrderSelect((ulong)g_keys[j]))
         state = HistoryOrderGetInteger((ulong)g_keys[j], ORDER_STATE);
      if(state == ORDER_STATE_CANCELED || state == ORDER_STATE_EXPIRED || state == ORDER_STATE_REJECTED)
      {
         QvsSignal(QV_CANCEL, g_reportAs[j], g_types[j], 0, 0, 0, 0, 0, 0, 0, "", g_symbols[j], g_comments[j]);
         QvsRemove(j);
         changed = true;
         continue;
      }
      // Filled: its deal turns it into a part; until the history shows the deal it waits here.
      if(g_missingSince[j] == 0)
         g_missingSince[j] = GetTickCount();
      else if(!g_missingSaid[j] && QvsDue(g_missingSince[j], QV_MISSING_MS))
      {
         g_missingSaid[j] = true;
         Print("QvSignalProvider: order #", g_keys[j], " has left the list of orders, but the account history ",
               "shows neither its deal nor its cancellation; it is sent when the history shows it.");
      }
   }

   for(int f = 0; f < freshCount; f++)
   {
      if(!OrderSelect((ulong)fresh[f]))
         continue;
      int type = QvsPendingType(OrderGetInteger(ORDER_TYPE));
      QvsSignal(QV_OPEN, fresh[f], type, OrderGetDouble(ORDER_VOLUME_CURRENT), OrderGetDouble(ORDER_PRICE_OPEN),
                OrderGetDouble(ORDER_SL), OrderGetDouble(ORDER_TP), 0, 0, 0,
                QvsStamp((datetime)OrderGetInteger(ORDER_TIME_SETUP)), OrderGetString(ORDER_SYMBOL),
                OrderGetString(ORDER_COMMENT));
      QvsAdd(true, fresh[f], fresh[f], type, OrderGetDouble(ORDER_VOLUME_CURRENT), OrderGetDouble(ORDER_PRICE_OPEN),
             OrderGetDouble(ORDER_SL), OrderGetDouble(ORDER_TP), (datetime)OrderGetInteger(ORDER_TIME_SETUP),
             OrderGetString(ORDER_SYMBOL), OrderGetString(ORDER_COMMENT));
      changed = true;
   }
   return changed;
}

// The selected pending order against entry i: a Modify for a changed price, SL or TP.
bool QvsCheckSelectedOrder(const int i)
{
   double price = OrderGetDouble(ORDER_PRICE_OPEN);
   double stoploss = OrderGetDouble(ORDER_SL);
   double takeprofit = OrderGetDouble(ORDER_TP);
   if(!QvsDiffers(g_prices[i], price) && !QvsDiffers(g_stoplosses[i], stoploss) &&
      !QvsDiffers(g_takeprofits[i], takeprofit))
      return false;
   QvsSignal(QV_MODIFY, g_reportAs[i], g_types[i], g_lots[i], price, stoploss, takeprofit, g_prices[i],
             g_stoplosses[i], g_takeprofits[i], "", g_symbols[i], g_comments[i]);
   g_prices[i] = price;
   g_stoplosses[i] = stoploss;
   g_takeprofits[i] = takeprofit;
   return true;
}

// The positions' SL and TP against their parts': a Modify for each part.
bool QvsCheckLevels()
{
   bool changed = false;
   int total = PositionsTotal();
   for(int p = 0; p < total; p++)
   {
      if(PositionGetTicket(p) == 0)
         continue;
      long position = PositionGetInteger(POSITION_IDENTIFIER);
      double stoploss = PositionGetDouble(POSITION_SL);
      double takeprofit = PositionGetDouble(POSITION_TP);
      int n = ArraySize(g_keys);
      for(int i = 0; i < n; i++)
      {
         if(g_pending[i] || g_keys[i] != position)
            continue;
         if(!QvsDiffers(g_stoplosses[i], stoploss) && !QvsDiffers(g_takeprofits[i], takeprofit))
            continue;
         QvsSignal(QV_MODIFY, g_reportAs[i], g_types[i], g_lots[i], g_prices[i], stoploss, takeprofit, g_prices[i],
                   g_stoplosses[i], g_takeprofits[i], "", g_symbols[i], g_comments[i]);
         g_stoplosses[i] = stoploss;
         g_takeprofits[i] = takeprofit;
         changed = true;
      }
   }
   return changed;
}
//+------------------------------------------------------------------+
