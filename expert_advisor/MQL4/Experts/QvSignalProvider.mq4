//+------------------------------------------------------------------+
//|                                             QvSignalProvider.mq4 |
//|            Sends this account's orders to the Quorvex service    |
//+------------------------------------------------------------------+
// Every timer tick compares the account's market and pending orders with the previous tick and
// sends one signal per change: a new order "open", a closed market order "close" (lots and close
// price from the history), a deleted or expired pending order "cancel", a changed price (pending
// orders), stop loss or take profit "modify". A pending order that fills keeps its ticket and is
// not a new order. Orders that exist when the Expert Advisor starts are taken as they are.
// "Send only market orders" leaves pending orders out (one that fills then counts as new);
// "Only orders of this chart's symbol" leaves the other symbols out.
// Then it fetches the service's replies and shows each one in the Experts tab.
#property strict
#property description "Sends this account's orders to the Quorvex signal service (QvMT4Connector.dll)."

#include <QvMT4Connector.mqh>

#define QV_EA_VERSION "1.0"
// Ticks to wait for a closed order to appear in the history before its close is sent from the
// last known lots and the current price.
#define QV_HISTORY_TICKS 5

input string InpHost                  = "";     // Broker host
input string InpLoginEmail            = "";     // Quorvex login e-mail
input string InpPassword              = "";     // Quorvex password
input string InpSystemId              = "";     // Quorvex system id
input double InpLotMultiplier         = 1.0;    // Lot multiplier
input bool   InpRoundDownLots         = false;  // Round lots down
input bool   InpIgnoreStoploss        = false;  // Ignore stop loss
input bool   InpIgnoreTakeprofit      = false;  // Ignore take profit
input int    InpSecondsBetweenPolling = 5;      // Seconds between checks and polls
input bool   InpSendOnlyMarketOrders  = false;  // Send only market orders
input bool   InpLockToChartSymbol     = false;  // Only orders of this chart's symbol
input bool   InpShowMessagesAsAlerts  = true;   // Show the service's replies as alerts
input bool   InpTurnOnDebug           = false;  // Debug lines in the library's log

// The orders as the last tick saw them, one index per order. Global variables keep their values
// over a symbol or timeframe change, so OnInit resets all of them.
int    g_tickets[];
int    g_types[];
double g_lots[];
double g_prices[];
double g_stoplosses[];
double g_takeprofits[];
string g_symbols[];
string g_comments[];
int    g_misses[];       // ticks for which a vanished market order was not in the history yet

bool   g_connected = false;  // QvInit was called and QvDeInit was not yet
bool   g_stopping = false;   // the service ended the session: no more calls
int    g_lastPollError = 0;

int OnInit()
{
   QvsClearSnapshot();
   g_connected = false;
   g_stopping = false;
   g_lastPollError = 0;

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
   if(InpSecondsBetweenPolling < 1)
   {
      Alert("QvSignalProvider: the seconds between polls must be 1 or more.");
      return INIT_PARAMETERS_INCORRECT;
   }

   string result = QvConnectorInit(InpHost, InpLoginEmail, InpPassword, InpSystemId, InpLotMultiplier,
                                   QV_EA_VERSION);
   g_connected = true;
   Print("QvInit: ", result);
   if(result != "ok")
      QvConnectorLog(QV_LOG_WARN, 0, "QvSignalProvider", "QvInit: " + result);
   QvConnectorLog(QV_LOG_INFO, 0, "QvSignalProvider",
                  "started " + QV_EA_VERSION + " on account " + IntegerToString(AccountNumber()) + ", chart " +
                  Symbol());

   QvConnectorParamsRequest(InpLoginEmail, InpPassword, InpSystemId, InpLotMultiplier, InpRoundDownLots,
                            InpIgnoreStoploss, InpIgnoreTakeprofit, (double)InpSecondsBetweenPolling,
                            InpSendOnlyMarketOrders, InpLockToChartSymbol, InpShowMessagesAsAlerts,
                            InpTurnOnDebug, QV_EA_VERSION);

   QvsTakeStartingOrders();
   if(!EventSetTimer(InpSecondsBetweenPolling))
   {
      Alert("QvSignalProvider: the timer cannot start (error ", GetLastError(), ").");
      return INIT_FAILED;
   }
   return INIT_SUCCEEDED;
}

// Runs for every reason (removal, symbol or timeframe change, recompilation, new inputs, a failed
// start); a new OnInit may follow at once. Closing the connections is all it does.
void OnDeinit(const int reason)
{
   EventKillTimer();
   if(!g_connected)
      return;
   g_connected = false;
   QvConnectorLog(QV_LOG_INFO, reason, "QvSignalProvider", "stopped");
   string result = QvConnectorDeInit();
   if(result != "OK")
      Print("QvDeInit: ", result);
}

void OnTimer()
{
   if(g_stopping)
      return;
   QvsSendOrderChanges();
   QvsShowReplies();
}

//+------------------------------------------------------------------+
//| Orders                                                           |
//+------------------------------------------------------------------+
void QvsClearSnapshot()
{
   ArrayResize(g_tickets, 0);
   ArrayResize(g_types, 0);
   ArrayResize(g_lots, 0);
   ArrayResize(g_prices, 0);
   ArrayResize(g_stoplosses, 0);
   ArrayResize(g_takeprofits, 0);
   ArrayResize(g_symbols, 0);
   ArrayResize(g_comments, 0);
   ArrayResize(g_misses, 0);
}

// The selected order, as the snapshot keeps it.
void QvsAppendSelected()
{
   int n = ArraySize(g_tickets);
   ArrayResize(g_tickets, n + 1);
   ArrayResize(g_types, n + 1);
   ArrayResize(g_lots, n + 1);
   ArrayResize(g_prices, n + 1);
   ArrayResize(g_stoplosses, n + 1);
   ArrayResize(g_takeprofits, n + 1);
   ArrayResize(g_symbols, n + 1);
   ArrayResize(g_comments, n + 1);
   ArrayResize(g_misses, n + 1);
   g_tickets[n] = OrderTicket();
   g_misses[n] = 0;
   QvsStoreSelected(n);
}

void QvsStoreSelected(const int i)
{
   g_types[i] = OrderType();
   g_lots[i] = OrderLots();
   g_prices[i] = OrderOpenPrice();
   g_stoplosses[i] = OrderStopLoss();
   g_takeprofits[i] = OrderTakeProfit();
   g_symbols[i] = OrderSymbol();
   g_comments[i] = OrderComment();
}

// Removes entry i; the last entry takes its place.
void QvsRemove(const int i)
{
   int last = ArraySize(g_tickets) - 1;
   if(i != last)
   {
      g_tickets[i] = g_tickets[last];
      g_types[i] = g_types[last];
      g_lots[i] = g_lots[last];
      g_prices[i] = g_prices[last];
      g_stoplosses[i] = g_stoplosses[last];
      g_takeprofits[i] = g_takeprofits[last];
      g_symbols[i] = g_symbols[last];
      g_comments[i] = g_comments[last];
      g_misses[i] = g_misses[last];
   }
   ArrayResize(g_tickets, last);
   ArrayResize(g_types, last);
   ArrayResize(g_lots, last);
   ArrayResize(g_prices, last);
   ArrayResize(g_stoplosses, last);
   ArrayResize(g_takeprofits, last);
   ArrayResize(g_symbols, last);
   ArrayResize(g_comments, last);
   ArrayResize(g_misses, last);
}

int QvsFind(const int ticket)
{
   int n = ArraySize(g_tickets);
   for(int i = 0; i < n; i++)
      if(g_tickets[i] == ticket)
         return i;
   return -1;
}

bool QvsIsMarket(const int type)
{
   return type == OP_BUY || type == OP_SELL;
}

// Whether the selected order of the pool is one that this Expert Advisor reports.
bool QvsWatched()
{
   if(InpLockToChartSymbol && OrderSymbol() != Symbol())
      return false;
   if(InpSendOnlyMarketOrders && !QvsIsMarket(OrderType()))
      return false;
   return true;
}

bool QvsDiffers(const double a, const double b)
{
   return MathAbs(a - b) > 0.000000001;
}

void QvsTakeStartingOrders()
{
   int total = OrdersTotal();
   for(int i = 0; i < total; i++)
   {
      if(!OrderSelect(i, SELECT_BY_POS, MODE_TRADES))
         continue;
      if(QvsWatched())
         QvsAppendSelected();
   }
}

// Prints a result that is not "OK" and logs every result when debugging.
void QvsReport(const string call, const int ticket, const string result)
{
   string line = call + " #" + IntegerToString(ticket) + ": " + result;
   if(result != "OK")
   {
      Print(line);
      QvConnectorLog(QV_LOG_ERROR, ticket, "QvSignalProvider", line);
   }
   else if(InpTurnOnDebug)
      QvConnectorLog(QV_LOG_DEBUG, ticket, "QvSignalProvider", line);
}

void QvsSendOrderChanges()
{
   int known = ArraySize(g_tickets);
   int seen[];
   ArrayResize(seen, known);
   ArrayInitialize(seen, 0);

   int total = OrdersTotal();
   for(int pos = 0; pos < total; pos++)
   {
      if(!OrderSelect(pos, SELECT_BY_POS, MODE_TRADES) || !QvsWatched())
         continue;
      int ticket = OrderTicket();
      int i = QvsFind(ticket);
      if(i < 0)
      {
         QvsReport("QvOrderOpen", ticket,
                   QvConnectorOrderOpen(InpLoginEmail, InpPassword, InpSystemId, ticket, OrderSymbol(), OrderType(),
                                        OrderLots(), OrderOpenPrice(), OrderStopLoss(), OrderTakeProfit(),
                                        TimeToString(OrderOpenTime(), TIME_DATE | TIME_SECONDS), OrderComment()));
         QvsAppendSelected();
         continue;
      }
      if(i < known)
         seen[i] = 1;
      bool filled = !QvsIsMarket(g_types[i]) && QvsIsMarket(OrderType());
      // A market order's open price never changes; a fill sets it to the execution price.
      bool priceChanged = !QvsIsMarket(OrderType()) && QvsDiffers(g_prices[i], OrderOpenPrice());
      if(priceChanged || QvsDiffers(g_stoplosses[i], OrderStopLoss()) ||
         QvsDiffers(g_takeprofits[i], OrderTakeProfit()))
      {
         QvsReport("QvOrderModify", ticket,
                   QvConnectorOrderModify(InpLoginEmail, InpPassword, InpSystemId, ticket, OrderType(), g_prices[i],
                                          g_stoplosses[i], g_takeprofits[i], OrderOpenPrice(), OrderStopLoss(),
                                          OrderTakeProfit(), OrderComment()));
      }
      if(filled && InpTurnOnDebug)
         QvConnectorLog(QV_LOG_DEBUG, ticket, "QvSignalProvider", "pending order filled");
      QvsStoreSelected(i);
   }

   // What the pool no longer holds has been closed, deleted or has expired.
   for(int j = known - 1; j >= 0; j--)
   {
      if(seen[j] == 0 && QvsSendGone(j))
         QvsRemove(j);
   }
}

// Sends the close or cancel of vanished entry i; false to try again on the next tick.
bool QvsSendGone(const int i)
{
   int ticket = g_tickets[i];
   bool inHistory = OrderSelect(ticket, SELECT_BY_TICKET) && OrderCloseTime() > 0;
   if(inHistory && QvsIsMarket(OrderType()))
   {
      QvsReport("QvOrderClose", ticket,
                QvConnectorOrderClose(InpLoginEmail, InpPassword, InpSystemId, ticket, OrderSymbol(), OrderType(),
                                      OrderLots(), OrderClosePrice(), OrderComment()));
      return true;
   }
   if(inHistory || !QvsIsMarket(g_types[i]))
   {
      QvsReport("QvOrderCancel", ticket,
                QvConnectorOrderCancel(InpLoginEmail, InpPassword, InpSystemId, ticket, g_comments[i]));
      return true;
   }
   g_misses[i]++;
   if(g_misses[i] < QV_HISTORY_TICKS)
      return false;
   // The history does not show it (its filter in the Account History tab may hide it).
   double price = MarketInfo(g_symbols[i], g_types[i] == OP_BUY ? MODE_BID : MODE_ASK);
   Print("QvOrderClose #", ticket, ": not in the history; sending the last known lots and the current price");
   QvsReport("QvOrderClose", ticket,
             QvConnectorOrderClose(InpLoginEmail, InpPassword, InpSystemId, ticket, g_symbols[i], g_types[i],
                                   g_lots[i], price, g_comments[i]));
   return true;
}

//+------------------------------------------------------------------+
//| Replies                                                          |
//+------------------------------------------------------------------+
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
      Print("Quorvex: ", reply);
      if(StringSubstr(reply, 0, 6) == "MT4002")
      {
         // The library has closed both connections; nothing more can be sent.
         Alert("Quorvex: ", reply, " - QvSignalProvider stops.");
         g_stopping = true;
         ExpertRemove();
         return;
      }
      if(InpShowMessagesAsAlerts)
         Alert("Quorvex: ", reply);
   }
}
//+------------------------------------------------------------------+
