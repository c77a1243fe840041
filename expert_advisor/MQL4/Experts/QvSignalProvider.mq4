//+------------------------------------------------------------------+
//|                                             QvSignalProvider.mq4 |
//|            Sends this account's orders to the Quorvex service    |
//+------------------------------------------------------------------+
// What it sends. It looks at the account's market and pending orders on every tick and every
// 250 ms, compares them with what it saw before and sends one signal per change:
//   a new order                          Open (its ticket, type, lots, prices, open time, comment)
//   a changed price (pending orders), SL or TP                 Modify (old and new levels)
//   a market order closed                Close (the closed lots and the close price from the history)
//   a pending order deleted or expired   Cancel
//   a pending order filled               nothing: it keeps its ticket and was sent when placed
// Partial closes: MetaTrader 4 closes ticket A with the closed lots and gives the remainder a new
// ticket B with the comment "from #A". This is sent as one Close of A with the closed lots; B is
// never sent as a new order, and everything that later happens to B (modify, close, a further
// partial close) is sent under A's ticket, so a follower always holds one position for A.
// OrderCloseBy with unequal lots is sent the same way: a Close of each order with the lots that
// closed, the remainder carrying on under the larger order's ticket.
// Orders that exist when it starts for the first time are taken as they are. After that, what it
// knows is saved in MQL4\Files (QvSignalProvider_<account>.dat) after every change, so a chart or
// input change, a restart of the terminal or of the computer loses nothing: at the next start,
// orders opened, changed or closed while it was not running are sent (closes from the history).
// "Send only market orders" leaves pending orders out (one that fills then counts as new);
// "Only orders of this chart's symbol" leaves other symbols' new orders out. An order it already
// follows is followed to its end whatever these settings become.
//
// Nothing lost: every signal goes into a queue (saved with the rest) and is sent in order; one that
// does not answer "OK" stays first in the queue and is sent again, after a pause that grows to
// 16 s, until the library answers "OK", so a later signal never overtakes an earlier one. The
// library's failures are all about reaching the broker, so no failure is taken as final. A queue
// that must be given up goes with the saved state: delete MQL4\Files\QvSignalProvider_<account>.dat
// while the Expert Advisor is not running (the orders are then taken as they are, as at a first start).
// Nothing invented: an order missing from the pool is taken as gone only when the account history
// shows it closed or deleted; until then it is kept (and a line says so if it stays missing).
//
// Start: "Error: ..." from QvInit (a refused system id) stops the start with an Alert. A broker that
// cannot be reached is tried again from the timer after 5, 10, 20, 40, then every 60 seconds; no
// signal is sent before the login went out, and orders that change meanwhile are queued.
// One copy per terminal: the library's connections are shared by the whole terminal, so a second
// copy on another chart refuses to start. Strategy Tester: nothing is sent and QvInit is not called.
// Replies of the service are printed, and shown as alerts when "Show the service's replies as
// alerts" is on (the same text not twice in a row); the library's own connection texts are never
// alerts: a lost or restored connection is printed once. "MT4002" from the service ends the session:
// the library has closed its connections, and the Expert Advisor removes itself (the queue is kept).
#property strict
#property description "Sends this account's orders to the Quorvex signal service (QvMT4Connector.dll)."

#define QV_STATE_HEADER "QvSignalProvider state 1"
#define QV_FILES_FOLDER "MQL4\\Files\\"

#include <QvSignalProvider.mqh>

// The orders being followed, one index per order, as last seen.
int      g_tickets[];
int      g_reportAs[];     // the ticket its signals carry: its own, or the original's for a remainder
int      g_types[];
double   g_lots[];
double   g_prices[];
double   g_stoplosses[];
double   g_takeprofits[];
datetime g_openTimes[];
string   g_symbols[];
string   g_comments[];
bool     g_missing[];      // not in the pool and not closed in the history: said once

//+------------------------------------------------------------------+
//| What the shared part asks of this terminal                       |
//+------------------------------------------------------------------+
bool QvsInTester()
{
   return IsTesting() || IsOptimization();
}

bool QvsDllsAllowed()
{
   return IsDllsAllowed() && TerminalInfoInteger(TERMINAL_DLLS_ALLOWED);
}

long QvsAccount()
{
   return AccountNumber();
}

int QvsFollowedCount()
{
   return ArraySize(g_tickets);
}

void QvsResetFollowed()
{
   QvsResizeOrders(0);
}

bool QvsWriteFollowed(const int h)
{
   bool written = true;
   int n = ArraySize(g_tickets);
   for(int i = 0; i < n; i++)
      written = FileWriteString(h, "order|" + IntegerToString(g_tickets[i]) + "|" + IntegerToString(g_reportAs[i]) +
                                   "|" + IntegerToString(g_types[i]) + "|" + QvsNumber(g_lots[i]) + "|" +
                                   QvsNumber(g_prices[i]) + "|" + QvsNumber(g_stoplosses[i]) + "|" +
                                   QvsNumber(g_takeprofits[i]) + "|" + IntegerToString((long)g_openTimes[i]) + "|" +
                                   g_symbols[i] + "|" + g_comments[i] + "\n") > 0 && written;
   return written;
}

bool QvsReadFollowed(const string &f[], const int count)
{
   if(count < 11 || f[0] != "order")
      return false;
   int n = ArraySize(g_tickets);
   QvsResizeOrders(n + 1);
   g_tickets[n] = (int)StringToInteger(f[1]);
   g_reportAs[n] = (int)StringToInteger(f[2]);
   g_types[n] = (int)StringToInteger(f[3]);
   g_lots[n] = StringToDouble(f[4]);
   g_prices[n] = StringToDouble(f[5]);
   g_stoplosses[n] = StringToDouble(f[6]);
   g_takeprofits[n] = StringToDouble(f[7]);
   g_openTimes[n] = (datetime)StringToInteger(f[8]);
   g_symbols[n] = f[9];
   g_comments[n] = QvsRest(f, 10);
   g_missing[n] = false;
   return true;
}

//+------------------------------------------------------------------+
//| Orders                                                           |
//+------------------------------------------------------------------+
bool QvsIsMarket(const int type)
{
   return type == OP_BUY || type == OP_SELL;
}

int QvsFind(const int ticket)
{
   int n = ArraySize(g_tickets);
   for(int i = 0; i < n; i++)
      if(g_tickets[i] == ticket)
         return i;
   return -1;
}

// Whether the selected order is one that a new signal may be sent for.
bool QvsWatched()
{
   if(InpLockToChartSymbol && OrderSymbol() != Symbol())
      return false;
   if(InpSendOnlyMarketOrders && !QvsIsMarket(OrderType()))
      return false;
   return true;
}

// The tickets of the live orders. The pool is read from the top down, so an order that closes
// during the reading shifts only orders already read, and read again until its size holds still.
int QvsReadPool(int &tickets[])
{
   int n = 0;
   for(int attempt = 0; attempt < 3; attempt++)
   {
      int total = OrdersTotal();
      ArrayResize(tickets, total);
      n = 0;
      for(int pos = total - 1; pos >= 0; pos--)
      {
         if(!OrderSelect(pos, SELECT_BY_POS, MODE_TRADES))
            continue;
         int ticket = OrderTicket();
         bool twice = false;
         for(int k = 0; k < n; k++)
            if(tickets[k] == ticket)
               twice = true;
         if(!twice)
         {
            tickets[n] = ticket;
            n++;
         }
      }
      if(OrdersTotal() == total)
         break;
   }
   ArrayResize(tickets, n);
   return n;
}

// Selects the order if it is live (in the pool, not closed).
bool QvsSelectLive(const int ticket)
{
   return OrderSelect(ticket, SELECT_BY_TICKET) && OrderCloseTime() == 0;
}

// The ticket that a remainder's comment "from #A" names, or 0.
int QvsRemainderOf(const string comment)
{
   if(StringSubstr(comment, 0, 6) != "from #")
      return 0;
   return (int)StringToInteger(StringSubstr(comment, 6));
}

void QvsTakeStartingOrders()
{
   int tickets[];
   int n = QvsReadPool(tickets);
   for(int k = 0; k < n; k++)
      if(QvsSelectLive(tickets[k]) && QvsWatched())
         QvsAppendSelected(OrderTicket());
}

// One look at the pool. Within it, modifies go first, then closes and cancels, then new orders:
// what happened while the Expert Advisor could not look is sent in a safe order (a follower closes
// before it opens), and each ticket's own signals stay in order.
void QvsCheckOrders()
{
   bool changed = false;
   int tickets[];
   int n = QvsReadPool(tickets);
   int known = ArraySize(g_tickets);
   bool seen[];
   ArrayResize(seen, known);
   ArrayInitialize(seen, false);
   int fresh[];
   int freshCount = 0;
   ArrayResize(fresh, n);

   // Read from the top down, so from the end the list is in the pool's order: new orders go out as
   // they were placed.
   for(int k = n - 1; k >= 0; k--)
   {
      if(!QvsSelectLive(tickets[k]))
         continue;
      int ticket = OrderTicket();
      int i = QvsFind(ticket);
      if(i >= 0)
      {
         if(i < known)
            seen[i] = true;
         if(g_missing[i])
         {
            g_missing[i] = false;
            Print("QvSignalProvider: order #", ticket, " is in the pool again.");
         }
         changed = QvsCheckSelected(i) || changed;
         continue;
      }
      int original = QvsFind(QvsRemainderOf(OrderComment()));
      if(original >= 0)
      {
         // The rest of a partial close (or of a close-by): it carries on under the original's ticket.
         QvsAppendSelected(g_reportAs[original]);
         changed = true;
         continue;
      }
      if(QvsWatched())
      {
         fresh[freshCount] = ticket;
         freshCount++;
      }
   }

   // What the pool did not show is gone only once the history shows it closed.
   bool gone[];
   ArrayResize(gone, known);
   ArrayInitialize(gone, false);
   for(int j = 0; j < known; j++)
   {
      if(seen[j] || QvsSelectLive(g_tickets[j]))
         continue;  // seen, or still live: the pool moved while it was read
      if(!OrderSelect(g_tickets[j], SELECT_BY_TICKET, MODE_HISTORY) || OrderCloseTime() == 0)
      {
         if(!g_missing[j])
         {
            g_missing[j] = true;
            Print("QvSignalProvider: order #", g_tickets[j], " is neither in the pool nor in the account ",
                  "history; it is sent when the history shows it (Account History: All History).");
         }
         continue;
      }
      QvsSendGone(j);
      gone[j] = true;
   }
   for(int r = known - 1; r >= 0; r--)
   {
      if(!gone[r])
         continue;
      QvsRemove(r);
      changed = true;
   }

   for(int f = 0; f < freshCount; f++)
   {
      if(!QvsSelectLive(fresh[f]))
         continue;
      QvsQueue(QV_OPEN, fresh[f], OrderType(), OrderLots(), OrderOpenPrice(), OrderStopLoss(), OrderTakeProfit(),
               0, 0, 0, TimeToString(OrderOpenTime(), TIME_DATE | TIME_SECONDS), OrderSymbol(), OrderComment());
      QvsAppendSelected(fresh[f]);
      changed = true;
   }
   if(changed)
      QvsSaveState();
}

// Compares the selected live order with entry i: a modify for a changed level. True if anything
// of the entry changed.
bool QvsCheckSelected(const int i)
{
   int type = OrderType();
   // A market order's open price never changes; a fill sets it to the execution price.
   bool priceChanged = !QvsIsMarket(type) && QvsDiffers(g_prices[i], OrderOpenPrice());
   bool levelsChanged = QvsDiffers(g_stoplosses[i], OrderStopLoss()) || QvsDiffers(g_takeprofits[i], OrderTakeProfit());
   bool filled = !QvsIsMarket(g_types[i]) && QvsIsMarket(type);
   if(priceChanged || levelsChanged)
   {
      QvsQueue(QV_MODIFY, g_reportAs[i], type, OrderLots(), OrderOpenPrice(), OrderStopLoss(), OrderTakeProfit(),
               g_prices[i], g_stoplosses[i], g_takeprofits[i], "", OrderSymbol(), OrderComment());
   }
   if(filled && InpTurnOnDebug)
      QvConnectorLog(QV_LOG_DEBUG, g_tickets[i], "QvSignalProvider", "pending order filled");
   bool changed = priceChanged || levelsChanged || filled || QvsDiffers(g_lots[i], OrderLots()) ||
                  QvsDiffers(g_prices[i], OrderOpenPrice());
   if(changed)
      QvsStoreSelected(i);
   return changed;
}

// Queues the close or cancel of entry i, whose order the history holds selected.
void QvsSendGone(const int i)
{
   if(!QvsIsMarket(OrderType()))
   {
      QvsQueue(QV_CANCEL, g_reportAs[i], g_types[i], 0, 0, 0, 0, 0, 0, 0, "", g_symbols[i], g_comments[i]);
      return;
   }
   // With a remainder the closed lots are what the remainder does not hold.
   double lots = OrderLots();
   int n = ArraySize(g_tickets);
   for(int k = 0; k < n; k++)
      if(k != i && g_reportAs[k] == g_reportAs[i] && QvsRemainderOf(g_comments[k]) == g_tickets[i])
         lots = g_lots[i] - g_lots[k];
   QvsQueue(QV_CLOSE, g_reportAs[i], OrderType(), NormalizeDouble(lots, 8), OrderClosePrice(), 0, 0, 0, 0, 0, "",
            g_symbols[i], g_comments[i]);
}

// Follows the selected order from now on, its signals under reportAs.
void QvsAppendSelected(const int reportAs)
{
   int n = ArraySize(g_tickets);
   QvsResizeOrders(n + 1);
   g_tickets[n] = OrderTicket();
   g_reportAs[n] = reportAs;
   g_missing[n] = false;
   QvsStoreSelected(n);
}

void QvsStoreSelected(const int i)
{
   g_types[i] = OrderType();
   g_lots[i] = OrderLots();
   g_prices[i] = OrderOpenPrice();
   g_stoplosses[i] = OrderStopLoss();
   g_takeprofits[i] = OrderTakeProfit();
   g_openTimes[i] = OrderOpenTime();
   g_symbols[i] = OrderSymbol();
   g_comments[i] = OrderComment();
}

void QvsResizeOrders(const int n)
{
   ArrayResize(g_tickets, n);
   ArrayResize(g_reportAs, n);
   ArrayResize(g_types, n);
   ArrayResize(g_lots, n);
   ArrayResize(g_prices, n);
   ArrayResize(g_stoplosses, n);
   ArrayResize(g_takeprofits, n);
   ArrayResize(g_openTimes, n);
   ArrayResize(g_symbols, n);
   ArrayResize(g_comments, n);
   ArrayResize(g_missing, n);
}

// Removes entry i; the ones after it move up.
void QvsRemove(const int i)
{
   int n = ArraySize(g_tickets);
   for(int k = i; k < n - 1; k++)
   {
      g_tickets[k] = g_tickets[k + 1];
      g_reportAs[k] = g_reportAs[k + 1];
      g_types[k] = g_types[k + 1];
      g_lots[k] = g_lots[k + 1];
      g_prices[k] = g_prices[k + 1];
      g_stoplosses[k] = g_stoplosses[k + 1];
      g_takeprofits[k] = g_takeprofits[k + 1];
      g_openTimes[k] = g_openTimes[k + 1];
      g_symbols[k] = g_symbols[k + 1];
      g_comments[k] = g_comments[k + 1];
      g_missing[k] = g_missing[k + 1];
   }
   QvsResizeOrders(n - 1);
}

