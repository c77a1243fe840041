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

#include <QvMT4Connector.mqh>

#define QV_EA_VERSION "1.1"
#define QV_TIMER_MS 250
#define QV_LOCK_NAME "QvSignalProvider.lock"
#define QV_BEAT_NAME "QvSignalProvider.beat"
// A copy whose heartbeat is older than this has ended without its OnDeinit (its calls are bounded
// by the library's 50 s limit, so a live copy never stays silent this long).
#define QV_STALE_SECONDS 120
#define QV_STATE_HEADER "QvSignalProvider state 1"

// Kinds of queued signals.
#define QV_OPEN   0
#define QV_CLOSE  1
#define QV_CANCEL 2
#define QV_MODIFY 3

input string InpHost                  = "";     // Broker host
input string InpLoginEmail            = "";     // Quorvex login e-mail
input string InpPassword              = "";     // Quorvex password
input string InpSystemId              = "";     // Quorvex system id
input double InpLotMultiplier         = 1.0;    // Lot multiplier
input bool   InpRoundDownLots         = false;  // Round lots down
input bool   InpIgnoreStoploss        = false;  // Ignore stop loss
input bool   InpIgnoreTakeprofit      = false;  // Ignore take profit
input int    InpSecondsBetweenPolling = 5;      // Seconds between polls of the service's replies
input bool   InpSendOnlyMarketOrders  = false;  // Send only market orders
input bool   InpLockToChartSymbol     = false;  // Only orders of this chart's symbol
input bool   InpShowMessagesAsAlerts  = true;   // Show the service's replies as alerts
input bool   InpTurnOnDebug           = false;  // Debug lines in the library's log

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

// The signals waiting to be sent, oldest first.
int      g_qKinds[];
int      g_qTickets[];
int      g_qTypes[];
double   g_qLots[];
double   g_qPrices[];      // open price (Open), close price (Close), new price (Modify)
double   g_qStoplosses[];
double   g_qTakeprofits[];
double   g_qOldPrices[];
double   g_qOldStoplosses[];
double   g_qOldTakeprofits[];
string   g_qStamps[];
string   g_qSymbols[];
string   g_qComments[];

bool   g_stateReady = false;   // the arrays above hold this account's state (kept over a re-initialisation)
int    g_stateAccount = 0;
bool   g_tester = false;
bool   g_initCalled = false;   // QvInit was called and QvDeInit not yet
bool   g_loggedIn = false;     // QvInit answered "ok": the login went out
bool   g_stopping = false;     // "MT4002": the service ended the session
bool   g_ownsLock = false;
double g_lockId = 0;
uint   g_initFrom = 0;         // QvInit retries: last try and the pause after it
uint   g_initWait = 0;
uint   g_sendFrom = 0;         // queue retries
uint   g_sendWait = 0;
uint   g_pollFrom = 0;
uint   g_beatFrom = 0;
int    g_senderState = -1;     // 1 connected, 0 not, -1 not known yet
int    g_receiverState = -1;
int    g_lastPollError = 0;
string g_lastAlert = "";
string g_lastSent = "";
string g_lastReply = "";
string g_shownStatus = "";

//+------------------------------------------------------------------+
//| Events                                                           |
//+------------------------------------------------------------------+
int OnInit()
{
   g_stopping = false;
   g_loggedIn = false;
   g_tester = IsTesting() || IsOptimization();
   if(InpSecondsBetweenPolling < 1)
   {
      Alert("QvSignalProvider: the seconds between polls must be 1 or more.");
      return INIT_PARAMETERS_INCORRECT;
   }
   if(g_tester)
   {
      // Back-test trades are not real: nothing goes to the followers.
      Print("QvSignalProvider: in the Strategy Tester nothing is sent to Quorvex.");
      QvsResetState();
      g_stateReady = false;
      QvsTakeStartingOrders();
      return QvsStartTimer();
   }
   if(!IsDllsAllowed() || !TerminalInfoInteger(TERMINAL_DLLS_ALLOWED))
   {
      Alert("QvSignalProvider needs DLL imports: turn on \"Allow DLL imports\" in Tools > Options > ",
            "Expert Advisors and on the Common tab of the Expert Advisor, then attach it again.");
      return INIT_FAILED;
   }
   if(InpHost == "" || InpLoginEmail == "" || InpSystemId == "")
   {
      Alert("QvSignalProvider: fill in the broker host, the login e-mail and the system id.");
      return INIT_PARAMETERS_INCORRECT;
   }
   if(!QvsTakeLock())
   {
      Alert("QvSignalProvider already runs on another chart of this terminal. The terminal has one ",
            "connection to Quorvex for all charts: remove the other copy first.");
      return INIT_FAILED;
   }

   if(!g_stateReady || g_stateAccount != AccountNumber())
   {
      QvsResetState();
      g_stateAccount = AccountNumber();
      g_stateReady = true;
      if(!QvsLoadState())
      {
         // Saved at once: an order that closes before the next start must be known then.
         QvsTakeStartingOrders();
         QvsSaveState();
      }
   }
   string result = QvsLogIn();
   if(StringSubstr(result, 0, 5) == "Error")
   {
      Alert("QvSignalProvider cannot start: ", result);
      return INIT_PARAMETERS_INCORRECT;
   }
   QvConnectorLog(QV_LOG_INFO, 0, "QvSignalProvider",
                  "started " + QV_EA_VERSION + " on account " + IntegerToString(AccountNumber()) + ", chart " +
                  Symbol() + ", " + IntegerToString(ArraySize(g_tickets)) + " orders followed, " +
                  IntegerToString(ArraySize(g_qKinds)) + " signals waiting");
   return QvsStartTimer();
}

// Runs for every reason (removal, symbol or timeframe change, recompilation, new inputs, a failed
// start, the terminal closing); a new OnInit may follow at once. It only closes the connections:
// the state is already saved, and queued signals wait for the next start.
void OnDeinit(const int reason)
{
   EventKillTimer();
   Comment("");
   g_shownStatus = "";
   if(g_initCalled)
   {
      g_initCalled = false;
      g_loggedIn = false;
      QvConnectorLog(QV_LOG_INFO, reason, "QvSignalProvider", "stopped");
      string result = QvConnectorDeInit();
      // After "MT4002" the library has closed its connections already and says so.
      if(result != "OK" && !g_stopping)
         Print("QvDeInit: ", result);
   }
   QvsReleaseLock();
}

void OnTimer()
{
   QvsWork();
}

void OnTick()
{
   QvsWork();
}

void QvsWork()
{
   if(g_stopping)
      return;
   if(!g_tester)
   {
      QvsBeat();
      if(!g_loggedIn && QvsDue(g_initFrom, g_initWait))
         QvsLogIn();
   }
   QvsCheckOrders();
   if(g_tester)
      return;
   if(g_loggedIn && ArraySize(g_qKinds) > 0 && QvsDue(g_sendFrom, g_sendWait))
      QvsSendQueue();
   if(g_loggedIn && QvsDue(g_pollFrom, (uint)InpSecondsBetweenPolling * 1000))
   {
      g_pollFrom = GetTickCount();
      QvsShowReplies();
   }
   QvsShowStatus();
}

int QvsStartTimer()
{
   if(EventSetMillisecondTimer(QV_TIMER_MS))
      return INIT_SUCCEEDED;
   // Some terminals refuse millisecond timers; a 1 s timer still works, only less promptly.
   if(EventSetTimer(1))
      return INIT_SUCCEEDED;
   Alert("QvSignalProvider: the timer cannot start (error ", GetLastError(), ").");
   return INIT_FAILED;
}

// Whether waitMs have passed since from (GetTickCount wraps; the difference does not care).
bool QvsDue(const uint from, const uint waitMs)
{
   return GetTickCount() - from >= waitMs;
}

//+------------------------------------------------------------------+
//| Login                                                            |
//+------------------------------------------------------------------+
// Calls QvInit; on "ok" the login went out and the settings follow. Anything else but "Error: ..."
// is a broker that cannot be reached now: tried again later, each pause longer.
string QvsLogIn()
{
   string result = QvConnectorInit(InpHost, InpLoginEmail, InpPassword, InpSystemId, InpLotMultiplier,
                                   QV_EA_VERSION);
   g_initCalled = true;
   g_initFrom = GetTickCount();
   if(result == "ok")
   {
      if(g_senderState != 0)
         Print("QvInit: ", result);
      g_loggedIn = true;
      g_initWait = 0;
      g_sendWait = 0;
      g_pollFrom = GetTickCount();
      QvsSetSender(1, "");
      g_receiverState = 1;
      QvConnectorParamsRequest(InpLoginEmail, InpPassword, InpSystemId, InpLotMultiplier, InpRoundDownLots,
                               InpIgnoreStoploss, InpIgnoreTakeprofit, (double)InpSecondsBetweenPolling,
                               InpSendOnlyMarketOrders, InpLockToChartSymbol, InpShowMessagesAsAlerts,
                               InpTurnOnDebug, QV_EA_VERSION);
      return result;
   }
   if(StringSubstr(result, 0, 5) == "Error")
      return result;
   g_initWait = g_initWait == 0 ? 5000 : (uint)MathMin(g_initWait * 2, 60000);
   if(g_senderState != 0)
      Print("QvSignalProvider: not connected to Quorvex (", result, "); trying again in ",
            g_initWait / 1000, " s, signals wait in the queue.");
   else if(InpTurnOnDebug)
      QvConnectorLog(QV_LOG_DEBUG, 0, "QvSignalProvider", "QvInit: " + result);
   g_senderState = 0;
   return result;
}

//+------------------------------------------------------------------+
//| One copy per terminal                                            |
//+------------------------------------------------------------------+
// The lock is a temporary terminal variable (gone when the terminal closes, so a crashed terminal
// leaves none) holding the owner's id, and a heartbeat beside it for a copy that ended without
// OnDeinit.
bool QvsTakeLock()
{
   if(g_ownsLock)
      return true;
   double id = 1 + (double)(GetTickCount() % 1000000000);
   if(!GlobalVariableCheck(QV_LOCK_NAME))
   {
      GlobalVariableTemp(QV_LOCK_NAME);
      GlobalVariableTemp(QV_BEAT_NAME);
   }
   double holder = GlobalVariableGet(QV_LOCK_NAME);
   if(holder != 0)
   {
      double beat = GlobalVariableGet(QV_BEAT_NAME);
      if((double)TimeLocal() - beat < QV_STALE_SECONDS)
         return false;
      Print("QvSignalProvider: taking over from a copy that stopped without closing.");
   }
   if(!GlobalVariableSetOnCondition(QV_LOCK_NAME, id, holder))
      return false;
   g_ownsLock = true;
   g_lockId = id;
   g_beatFrom = GetTickCount();
   GlobalVariableSet(QV_BEAT_NAME, (double)TimeLocal());
   return true;
}

void QvsBeat()
{
   if(!g_ownsLock || !QvsDue(g_beatFrom, 1000))
      return;
   g_beatFrom = GetTickCount();
   GlobalVariableSet(QV_BEAT_NAME, (double)TimeLocal());
}

void QvsReleaseLock()
{
   if(!g_ownsLock)
      return;
   g_ownsLock = false;
   GlobalVariableSetOnCondition(QV_LOCK_NAME, 0, g_lockId);
}

//+------------------------------------------------------------------+
//| Orders                                                           |
//+------------------------------------------------------------------+
bool QvsIsMarket(const int type)
{
   return type == OP_BUY || type == OP_SELL;
}

bool QvsDiffers(const double a, const double b)
{
   return MathAbs(a - b) > 0.0000001;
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

//+------------------------------------------------------------------+
//| The queue                                                        |
//+------------------------------------------------------------------+
void QvsQueue(const int kind, const int ticket, const int type, const double lots, const double price,
              const double stoploss, const double takeprofit, const double oldPrice, const double oldStoploss,
              const double oldTakeprofit, const string stamp, const string symbol, const string comment)
{
   int n = ArraySize(g_qKinds);
   QvsResizeQueue(n + 1);
   g_qKinds[n] = kind;
   g_qTickets[n] = ticket;
   g_qTypes[n] = type;
   g_qLots[n] = lots;
   g_qPrices[n] = price;
   g_qStoplosses[n] = stoploss;
   g_qTakeprofits[n] = takeprofit;
   g_qOldPrices[n] = oldPrice;
   g_qOldStoplosses[n] = oldStoploss;
   g_qOldTakeprofits[n] = oldTakeprofit;
   g_qStamps[n] = stamp;
   g_qSymbols[n] = symbol;
   g_qComments[n] = comment;
   if(g_tester)
   {
      // Nothing leaves the Strategy Tester; the queue only shows what would have gone.
      if(InpTurnOnDebug)
         Print("QvSignalProvider (tester): ", QvsSignalName(n));
      QvsResizeQueue(0);
   }
}

void QvsResizeQueue(const int n)
{
   ArrayResize(g_qKinds, n);
   ArrayResize(g_qTickets, n);
   ArrayResize(g_qTypes, n);
   ArrayResize(g_qLots, n);
   ArrayResize(g_qPrices, n);
   ArrayResize(g_qStoplosses, n);
   ArrayResize(g_qTakeprofits, n);
   ArrayResize(g_qOldPrices, n);
   ArrayResize(g_qOldStoplosses, n);
   ArrayResize(g_qOldTakeprofits, n);
   ArrayResize(g_qStamps, n);
   ArrayResize(g_qSymbols, n);
   ArrayResize(g_qComments, n);
}

void QvsClearQueue()
{
   QvsResizeQueue(0);
}

// Drops the first signal; the others move up.
void QvsDequeue()
{
   int n = ArraySize(g_qKinds);
   for(int k = 0; k < n - 1; k++)
   {
      g_qKinds[k] = g_qKinds[k + 1];
      g_qTickets[k] = g_qTickets[k + 1];
      g_qTypes[k] = g_qTypes[k + 1];
      g_qLots[k] = g_qLots[k + 1];
      g_qPrices[k] = g_qPrices[k + 1];
      g_qStoplosses[k] = g_qStoplosses[k + 1];
      g_qTakeprofits[k] = g_qTakeprofits[k + 1];
      g_qOldPrices[k] = g_qOldPrices[k + 1];
      g_qOldStoplosses[k] = g_qOldStoplosses[k + 1];
      g_qOldTakeprofits[k] = g_qOldTakeprofits[k + 1];
      g_qStamps[k] = g_qStamps[k + 1];
      g_qSymbols[k] = g_qSymbols[k + 1];
      g_qComments[k] = g_qComments[k + 1];
   }
   QvsResizeQueue(n - 1);
}

string QvsSignalName(const int q)
{
   string name = "Modify";
   if(g_qKinds[q] == QV_OPEN)
      name = "Open";
   else if(g_qKinds[q] == QV_CLOSE)
      name = "Close";
   else if(g_qKinds[q] == QV_CANCEL)
      name = "Cancel";
   return name + " #" + IntegerToString(g_qTickets[q]);
}

// Sends the first signal of the queue.
string QvsSendFirst()
{
   if(g_qKinds[0] == QV_OPEN)
      return QvConnectorOrderOpen(InpLoginEmail, InpPassword, InpSystemId, g_qTickets[0], g_qSymbols[0], g_qTypes[0],
                                  g_qLots[0], g_qPrices[0], g_qStoplosses[0], g_qTakeprofits[0], g_qStamps[0],
                                  g_qComments[0]);
   if(g_qKinds[0] == QV_CLOSE)
      return QvConnectorOrderClose(InpLoginEmail, InpPassword, InpSystemId, g_qTickets[0], g_qSymbols[0], g_qTypes[0],
                                   g_qLots[0], g_qPrices[0], g_qComments[0]);
   if(g_qKinds[0] == QV_CANCEL)
      return QvConnectorOrderCancel(InpLoginEmail, InpPassword, InpSystemId, g_qTickets[0], g_qComments[0]);
   return QvConnectorOrderModify(InpLoginEmail, InpPassword, InpSystemId, g_qTickets[0], g_qTypes[0], g_qOldPrices[0],
                                 g_qOldStoplosses[0], g_qOldTakeprofits[0], g_qPrices[0], g_qStoplosses[0],
                                 g_qTakeprofits[0], g_qComments[0]);
}

// Sends the queue in order until it is empty or a signal does not answer "OK"; that one stays
// first and is tried again after a growing pause.
void QvsSendQueue()
{
   while(ArraySize(g_qKinds) > 0 && !g_stopping)
   {
      string name = QvsSignalName(0);
      string result = QvsSendFirst();
      if(result != "OK")
      {
         g_sendFrom = GetTickCount();
         g_sendWait = g_sendWait == 0 ? 1000 : (uint)MathMin(g_sendWait * 2, 16000);
         QvsSetSender(0, name + ": " + result);
         QvConnectorLog(QV_LOG_ERROR, g_qTickets[0], "QvSignalProvider", name + ": " + result);
         return;
      }
      if(InpTurnOnDebug)
         QvConnectorLog(QV_LOG_DEBUG, g_qTickets[0], "QvSignalProvider", name + ": OK");
      g_sendWait = 0;
      QvsSetSender(1, "");
      g_lastSent = name + " at " + TimeToString(TimeLocal(), TIME_SECONDS);
      QvsDequeue();
      QvsSaveState();
   }
}

//+------------------------------------------------------------------+
//| Saved state                                                      |
//+------------------------------------------------------------------+
string QvsStateFile()
{
   return "QvSignalProvider_" + IntegerToString(AccountNumber()) + ".dat";
}

void QvsResetState()
{
   QvsResizeOrders(0);
   QvsClearQueue();
}

string QvsNumber(const double value)
{
   return DoubleToString(value, 8);
}

// One line a record, fields split by "|"; the comment comes last and may hold "|" itself.
// Written to a new file that then replaces the old one, so a crash leaves the old state whole.
void QvsSaveState()
{
   if(g_tester)
      return;
   string file = QvsStateFile();
   string temporary = file + ".new";
   int h = FileOpen(temporary, FILE_WRITE | FILE_TXT | FILE_ANSI, ';', CP_UTF8);
   if(h == INVALID_HANDLE)
   {
      Print("QvSignalProvider: cannot save its state in MQL4\\Files\\", temporary, " (error ", GetLastError(), ").");
      return;
   }
   bool written = FileWriteString(h, QV_STATE_HEADER + "\n") > 0;
   int n = ArraySize(g_tickets);
   for(int i = 0; i < n; i++)
      written = FileWriteString(h, "order|" + IntegerToString(g_tickets[i]) + "|" + IntegerToString(g_reportAs[i]) +
                                   "|" + IntegerToString(g_types[i]) + "|" + QvsNumber(g_lots[i]) + "|" +
                                   QvsNumber(g_prices[i]) + "|" + QvsNumber(g_stoplosses[i]) + "|" +
                                   QvsNumber(g_takeprofits[i]) + "|" + IntegerToString((long)g_openTimes[i]) + "|" +
                                   g_symbols[i] + "|" + g_comments[i] + "\n") > 0 && written;
   int q = ArraySize(g_qKinds);
   for(int k = 0; k < q; k++)
      written = FileWriteString(h, "signal|" + IntegerToString(g_qKinds[k]) + "|" + IntegerToString(g_qTickets[k]) +
                                   "|" + IntegerToString(g_qTypes[k]) + "|" + QvsNumber(g_qLots[k]) + "|" +
                                   QvsNumber(g_qPrices[k]) + "|" + QvsNumber(g_qStoplosses[k]) + "|" +
                                   QvsNumber(g_qTakeprofits[k]) + "|" + QvsNumber(g_qOldPrices[k]) + "|" +
                                   QvsNumber(g_qOldStoplosses[k]) + "|" + QvsNumber(g_qOldTakeprofits[k]) + "|" +
                                   g_qStamps[k] + "|" + g_qSymbols[k] + "|" + g_qComments[k] + "\n") > 0 && written;
   written = FileWriteString(h, "end\n") > 0 && written;
   FileClose(h);
   if(!written)
   {
      // The saved state stays as it was; the next change tries again.
      Print("QvSignalProvider: cannot write its state to MQL4\\Files\\", temporary, " (error ", GetLastError(), ").");
      return;
   }
   if(!FileMove(temporary, 0, file, FILE_REWRITE))
      Print("QvSignalProvider: cannot save its state in MQL4\\Files\\", file, " (error ", GetLastError(), ").");
}

// The fields from `from` on joined again: a comment may hold the separator.
string QvsRest(const string &fields[], const int from)
{
   string rest = "";
   int n = ArraySize(fields);
   for(int i = from; i < n; i++)
      rest = rest + (i > from ? "|" : "") + fields[i];
   return rest;
}

// Reads the saved state; false when there is none (a first start) or it cannot be trusted.
bool QvsLoadState()
{
   string file = QvsStateFile();
   if(!FileIsExist(file))
      return false;
   int h = FileOpen(file, FILE_READ | FILE_TXT | FILE_ANSI, ';', CP_UTF8);
   if(h == INVALID_HANDLE)
   {
      Print("QvSignalProvider: cannot read its saved state MQL4\\Files\\", file, " (error ", GetLastError(), ").");
      return false;
   }
   bool whole = false;
   bool known = FileReadString(h) == QV_STATE_HEADER;
   while(known && !FileIsEnding(h))
   {
      string line = FileReadString(h);
      string f[];
      int count = StringSplit(line, '|', f);
      if(line == "end")
      {
         whole = true;
         break;
      }
      if(count >= 11 && f[0] == "order")
      {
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
      }
      else if(count >= 14 && f[0] == "signal")
      {
         QvsQueue((int)StringToInteger(f[1]), (int)StringToInteger(f[2]), (int)StringToInteger(f[3]),
                  StringToDouble(f[4]), StringToDouble(f[5]), StringToDouble(f[6]), StringToDouble(f[7]),
                  StringToDouble(f[8]), StringToDouble(f[9]), StringToDouble(f[10]), f[11], f[12], QvsRest(f, 13));
      }
      else
         known = false;
   }
   FileClose(h);
   if(!known || !whole)
   {
      Print("QvSignalProvider: its saved state MQL4\\Files\\", file, " is damaged; starting from the orders as they are.");
      QvsResetState();
      return false;
   }
   return true;
}

//+------------------------------------------------------------------+
//| Replies and status                                               |
//+------------------------------------------------------------------+
// Texts that the library itself puts among the replies (its connection status and failures), as
// opposed to the service's replies.
bool QvsIsLibraryText(const string text)
{
   return StringSubstr(text, 0, 8) == "Quorvex " || StringSubstr(text, 0, 5) == "Error" ||
          StringSubstr(text, 0, 15) == "Already closed:" || StringSubstr(text, 0, 18) == "The AMQP operation" ||
          StringSubstr(text, 0, 7) == "Cannot " || StringSubstr(text, 0, 5) == "AMQP ";
}

// A change of the sender's connection, printed once.
void QvsSetSender(const int state, const string why)
{
   if(state == g_senderState)
      return;
   if(state == 1 && g_senderState == 0)
      Print("QvSignalProvider: connected to Quorvex again.");
   if(state == 0)
      Print("QvSignalProvider: the connection to Quorvex is lost (", why, "); signals wait in the queue.");
   g_senderState = state;
}

void QvsSetReceiver(const int state, const string why)
{
   if(state == g_receiverState)
      return;
   if(state == 1 && g_receiverState == 0)
      Print("QvSignalProvider: receiving the service's replies again.");
   if(state == 0)
      Print("QvSignalProvider: the service's replies cannot be read (", why, ").");
   g_receiverState = state;
}

void QvsShowReplies()
{
   int count = QvConnectorReadResponses();
   if(count < 0)
   {
      if(count != g_lastPollError)
         Print("QvReadResponses: ", count, count == QV_RESPONSE_ERROR ? " (no receiver, or the poll failed)" : "");
      g_lastPollError = count;
      return;
   }
   g_lastPollError = 0;
   for(int i = 0; i < count; i++)
   {
      string reply = QvConnectorNextResponse();
      if(reply == "")
         break;
      if(QvsIsLibraryText(reply))
      {
         if(StringFind(reply, "NOT CONNECTED") >= 0 || StringSubstr(reply, 0, 15) != "Quorvex respons")
            QvsSetReceiver(0, reply);
         else
            QvsSetReceiver(1, "");
         if(InpTurnOnDebug)
            QvConnectorLog(QV_LOG_DEBUG, 0, "QvSignalProvider", "library: " + reply);
         continue;
      }
      QvsSetReceiver(1, "");
      Print("Quorvex: ", reply);
      g_lastReply = reply;
      if(StringSubstr(reply, 0, 6) == "MT4002")
      {
         // The library has closed both connections; nothing more can be sent.
         Alert("Quorvex: ", reply, " - QvSignalProvider stops.");
         g_stopping = true;
         ExpertRemove();
         return;
      }
      if(InpShowMessagesAsAlerts && reply != g_lastAlert)
      {
         Alert("Quorvex: ", reply);
         g_lastAlert = reply;
      }
   }
}

// A short status on the chart, written only when it changes.
void QvsShowStatus()
{
   string status = "QvSignalProvider " + QV_EA_VERSION + ": " +
                   (g_loggedIn && g_senderState != 0 ? "connected to Quorvex" : "NOT connected to Quorvex") +
                   "\nSignals waiting to be sent: " + IntegerToString(ArraySize(g_qKinds)) +
                   "\nLast signal sent: " + (g_lastSent == "" ? "none" : g_lastSent) +
                   "\nLast reply: " + (g_lastReply == "" ? "none" : g_lastReply);
   if(status == g_shownStatus)
      return;
   g_shownStatus = status;
   Comment(status);
}
//+------------------------------------------------------------------+
