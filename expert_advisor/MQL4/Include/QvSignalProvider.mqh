//+------------------------------------------------------------------+
//|                                             QvSignalProvider.mqh |
//|   What the MetaTrader 4 and 5 QvSignalProvider have in common    |
//+------------------------------------------------------------------+
// The inputs, the queue of signals and its sending, the saved state, one copy per terminal, the
// login, the service's replies and the chart status of QvSignalProvider.mq4 and .mq5: everything
// but how the account's trades are read. The Expert Advisor that includes it defines
//   QV_STATE_HEADER and QV_FILES_FOLDER     the saved state's first line and the folder named in messages
//   bool QvsInTester(), bool QvsDllsAllowed(), long QvsAccount()
//   void QvsTakeStartingOrders()            follow what exists now, without signals
//   void QvsCheckOrders()                   queue a signal for each change since the last look
//   void QvsResetFollowed(), int QvsFollowedCount()
//   bool QvsWriteFollowed(const int h)      its own records of the state file
//   bool QvsReadFollowed(const string &f[], const int count)   one of them read back; false: not its record
// and the OnTick/OnTimer work goes through QvsWork().
#property strict

#include <QvMT4Connector.mqh>

#define QV_EA_VERSION "1.1"
#define QV_TIMER_MS 250
#define QV_LOCK_NAME "QvSignalProvider.lock"
#define QV_BEAT_NAME "QvSignalProvider.beat"
// A copy whose heartbeat is older than this has ended without its OnDeinit (its calls are bounded
// by the library's 50 s limit, so a live copy never stays silent this long).
#define QV_STALE_SECONDS 120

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
long   g_stateAccount = 0;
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
   g_tester = QvsInTester();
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
   if(!QvsDllsAllowed())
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

   if(!g_stateReady || g_stateAccount != QvsAccount())
   {
      QvsResetState();
      g_stateAccount = QvsAccount();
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
                  "started " + QV_EA_VERSION + " on account " + IntegerToString(QvsAccount()) + ", chart " +
                  Symbol() + ", " + IntegerToString(QvsFollowedCount()) + " followed, " +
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

// Whether two prices or volumes differ by more than rounding.
bool QvsDiffers(const double a, const double b)
{
   return MathAbs(a - b) > 0.0000001;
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
   return "QvSignalProvider_" + IntegerToString(QvsAccount()) + ".dat";
}

void QvsResetState()
{
   QvsResetFollowed();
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
      Print("QvSignalProvider: cannot save its state in ", QV_FILES_FOLDER, temporary, " (error ", GetLastError(), ").");
      return;
   }
   bool written = FileWriteString(h, QV_STATE_HEADER + "\n") > 0;
   written = QvsWriteFollowed(h) && written;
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
      Print("QvSignalProvider: cannot write its state to ", QV_FILES_FOLDER, temporary, " (error ", GetLastError(), ").");
      return;
   }
   if(!FileMove(temporary, 0, file, FILE_REWRITE))
      Print("QvSignalProvider: cannot save its state in ", QV_FILES_FOLDER, file, " (error ", GetLastError(), ").");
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
      Print("QvSignalProvider: cannot read its saved state ", QV_FILES_FOLDER, file, " (error ", GetLastError(), ").");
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
      if(count >= 14 && f[0] == "signal")
      {
         QvsQueue((int)StringToInteger(f[1]), (int)StringToInteger(f[2]), (int)StringToInteger(f[3]),
                  StringToDouble(f[4]), StringToDouble(f[5]), StringToDouble(f[6]), StringToDouble(f[7]),
                  StringToDouble(f[8]), StringToDouble(f[9]), StringToDouble(f[10]), f[11], f[12], QvsRest(f, 13));
      }
      else if(!QvsReadFollowed(f, count))
         known = false;
   }
   FileClose(h);
   if(!known || !whole)
   {
      Print("QvSignalProvider: its saved state ", QV_FILES_FOLDER, file, " is damaged; starting from the orders as they are.");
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
