//+------------------------------------------------------------------+
//|                                               QvMT4Connector.mqh |
//|   MQL4/MQL5 side of QvMT4Connector.dll (Quorvex signal service) |
//+------------------------------------------------------------------+
// QvMT4Connector.dll exports eleven functions that take and return 8-bit ANSI text, while MQL4
// and MQL5 strings are UTF-16. The #import block below declares them as the DLL really exports
// them; call the QvConnector... wrappers further down instead, which take and return plain strings.
// One file for both terminals: MetaTrader 4 loads the 32-bit DLL, MetaTrader 5 the 64-bit one, and
// only the width of an address differs between them (QV_ADDRESS).
//
// Code page: text goes to the DLL in the terminal's ANSI code page (CP_ACP), and results come
//   back the same way. A character that the code page lacks arrives as "?".
// Ownership: every text result is memory that the DLL allocated for that one call and handed
//   to the caller. The wrappers copy it into a string and free it at once with ole32's
//   CoTaskMemFree; the DLL never frees, reuses or changes it. Whoever calls the imports directly
//   must do the same, exactly once per result.
// Threads: each call runs on the calling program's own thread and may wait for the broker
//   (QvInit, the order functions, QvReadResponses). Call them from an Expert Advisor or a script,
//   never from an indicator: indicators share the terminal's user-interface thread.
// Permissions: "Allow DLL imports" must be on (Tools > Options > Expert Advisors, and the
//   Common tab of the Expert Advisor). QvMT4Connector.dll goes into MQL4\Libraries (MQL5\Libraries
//   for MetaTrader 5) of the data folder; it needs no other DLL than those of Windows itself.
#property strict

// A text result is an address: 32 bits in the MetaTrader 4 terminal, 64 in MetaTrader 5.
#ifdef __MQL5__
#define QV_ADDRESS long
#else
#define QV_ADDRESS int
#endif

#import "QvMT4Connector.dll"
void QvLog(int log_level, int errorCode, uchar &message[], uchar &raw_text[]);
QV_ADDRESS QvInit(uchar &qvHost[], uchar &qvLoginEmail[], uchar &qvPassword[], uchar &qvSystemId[],
                  double qvlotMultiplier, uchar &mt4ExpertVersion[]);
QV_ADDRESS QvDeInit();
int  QvReadResponses();
QV_ADDRESS QvNextResponse();
QV_ADDRESS QvOrderOpen(uchar &loginEmail[], uchar &password[], uchar &systemid[], int orderid, uchar &symbol[],
                       int cmd, double volume, double price, double stoploss, double takeprofit,
                       uchar &timeStamp[], uchar &mt4OrderComment[]);
QV_ADDRESS QvOrderCancel(uchar &loginEmail[], uchar &password[], uchar &systemid[], int orderid,
                         uchar &mt4OrderComment[]);
QV_ADDRESS QvOrderClose(uchar &loginEmail[], uchar &password[], uchar &systemid[], int orderid, uchar &symbol[],
                        int cmd, double volume, double closePrice, uchar &mt4OrderComment[]);
QV_ADDRESS QvOrderModify(uchar &loginEmail[], uchar &password[], uchar &systemid[], int orderid, int cmd,
                         double oldPrice, double oldStoploss, double oldProfitTarget,
                         double newPrice, double newStoploss, double newProfitTarget, uchar &mt4OrderComment[]);
void QvCancelAllPendingSignals(uchar &loginEmail[], uchar &password[]);
void ParamsRequest(uchar &loginEmail[], uchar &password[], uchar &systemid[], double QvLotMultiplier,
                   int RoundDownLots, int Ignore_MT4Stoploss, int Ignore_MT4TakeProfit,
                   double SecondsBetweenPolling, int SendOnlyMarketOrders, int LockToChartSymbol,
                   int ShowMessagesAsAlerts, int TurnOnDebug, uchar &EA_Version[]);
#import

// A text result is the address of the DLL's ANSI text: read it, then free it. RtlMoveMemory's
// length is a SIZE_T, as wide as an address.
#import "kernel32.dll"
int  lstrlenA(QV_ADDRESS text);
void RtlMoveMemory(uchar &destination[], QV_ADDRESS source, QV_ADDRESS length);
#import

#import "ole32.dll"
void CoTaskMemFree(QV_ADDRESS memory);
#import

// Levels of QvConnectorLog.
#define QV_LOG_DEBUG 1
#define QV_LOG_INFO  2
#define QV_LOG_WARN  3
#define QV_LOG_ERROR 4
#define QV_LOG_FATAL 5

// Results of QvConnectorReadResponses other than a count.
#define QV_NO_RESPONSE    (-300)
#define QV_RESPONSE_ERROR (-301)

// The text as the DLL reads it: ANSI bytes with the terminating zero. The count is the documented
// -1 ("to the end of the text, the terminating zero included"), not WHOLE_ARRAY, which MQL4's
// constants table gives as 0; the zero is checked for all the same, as the DLL reads up to it.
void QvConnectorText(const string text, uchar &bytes[])
{
   ArrayResize(bytes, 0);
   StringToCharArray(text, bytes, 0, -1, CP_ACP);
   int size = ArraySize(bytes);
   if(size == 0 || bytes[size - 1] != 0)
   {
      ArrayResize(bytes, size + 1);
      bytes[size] = 0;
   }
}

// The text of a result, which is freed here: 0 gives "".
string QvConnectorTake(const QV_ADDRESS address)
{
   if(address == 0)
      return "";
   string text = "";
   int length = lstrlenA(address);
   if(length > 0)
   {
      uchar bytes[];
      ArrayResize(bytes, length);
      RtlMoveMemory(bytes, address, length);
      text = CharArrayToString(bytes, 0, length, CP_ACP);
   }
   CoTaskMemFree(address);
   return text;
}

// One line in the library's log: level QV_LOG_DEBUG .. QV_LOG_FATAL.
void QvConnectorLog(const int level, const int errorCode, const string status, const string message)
{
   uchar s[];
   uchar m[];
   QvConnectorText(status, s);
   QvConnectorText(message, m);
   QvLog(level, errorCode, s, m);
}

// Connects to the broker and sends the login: "ok" once the broker took it; otherwise the sender's
// and the receiver's messages joined by " | ", the login's failure text, or "Error: " and the reason
// (a system id with "*" or "#" is refused so).
string QvConnectorInit(const string host, const string loginEmail, const string password, const string systemId,
                       const double lotMultiplier, const string expertVersion)
{
   uchar h[];
   uchar e[];
   uchar p[];
   uchar s[];
   uchar v[];
   QvConnectorText(host, h);
   QvConnectorText(loginEmail, e);
   QvConnectorText(password, p);
   QvConnectorText(systemId, s);
   QvConnectorText(expertVersion, v);
   return QvConnectorTake(QvInit(h, e, p, s, lotMultiplier, v));
}

// Closes both broker connections: "OK" or the failure's text.
string QvConnectorDeInit()
{
   return QvConnectorTake(QvDeInit());
}

// Fetches the waiting replies: how many wait, or QV_RESPONSE_ERROR / QV_NO_RESPONSE.
int QvConnectorReadResponses()
{
   return QvReadResponses();
}

// The oldest waiting reply; "" when none waits. After a reply that starts with "MT4002" the
// library has closed its connections.
string QvConnectorNextResponse()
{
   return QvConnectorTake(QvNextResponse());
}

// Each order function returns "OK" or the failure's text.
string QvConnectorOrderOpen(const string loginEmail, const string password, const string systemId,
                            const int ticket, const string symbol, const int cmd, const double volume,
                            const double price, const double stoploss, const double takeprofit,
                            const string timeStamp, const string comment)
{
   uchar e[];
   uchar p[];
   uchar s[];
   uchar sym[];
   uchar t[];
   uchar c[];
   QvConnectorText(loginEmail, e);
   QvConnectorText(password, p);
   QvConnectorText(systemId, s);
   QvConnectorText(symbol, sym);
   QvConnectorText(timeStamp, t);
   QvConnectorText(comment, c);
   return QvConnectorTake(QvOrderOpen(e, p, s, ticket, sym, cmd, volume, price, stoploss, takeprofit, t, c));
}

string QvConnectorOrderCancel(const string loginEmail, const string password, const string systemId,
                              const int ticket, const string comment)
{
   uchar e[];
   uchar p[];
   uchar s[];
   uchar c[];
   QvConnectorText(loginEmail, e);
   QvConnectorText(password, p);
   QvConnectorText(systemId, s);
   QvConnectorText(comment, c);
   return QvConnectorTake(QvOrderCancel(e, p, s, ticket, c));
}

string QvConnectorOrderClose(const string loginEmail, const string password, const string systemId,
                             const int ticket, const string symbol, const int cmd, const double volume,
                             const double closePrice, const string comment)
{
   uchar e[];
   uchar p[];
   uchar s[];
   uchar sym[];
   uchar c[];
   QvConnectorText(loginEmail, e);
   QvConnectorText(password, p);
   QvConnectorText(systemId, s);
   QvConnectorText(symbol, sym);
   QvConnectorText(comment, c);
   return QvConnectorTake(QvOrderClose(e, p, s, ticket, sym, cmd, volume, closePrice, c));
}

string QvConnectorOrderModify(const string loginEmail, const string password, const string systemId,
                              const int ticket, const int cmd, const double oldPrice, const double oldStoploss,
                              const double oldTakeprofit, const double newPrice, const double newStoploss,
                              const double newTakeprofit, const string comment)
{
   uchar e[];
   uchar p[];
   uchar s[];
   uchar c[];
   QvConnectorText(loginEmail, e);
   QvConnectorText(password, p);
   QvConnectorText(systemId, s);
   QvConnectorText(comment, c);
   return QvConnectorTake(QvOrderModify(e, p, s, ticket, cmd, oldPrice, oldStoploss, oldTakeprofit,
                                        newPrice, newStoploss, newTakeprofit, c));
}

void QvConnectorCancelAllPendingSignals(const string loginEmail, const string password)
{
   uchar e[];
   uchar p[];
   QvConnectorText(loginEmail, e);
   QvConnectorText(password, p);
   QvCancelAllPendingSignals(e, p);
}

// Reports the Expert Advisor's settings to the service.
void QvConnectorParamsRequest(const string loginEmail, const string password, const string systemId,
                              const double lotMultiplier, const bool roundDownLots, const bool ignoreStoploss,
                              const bool ignoreTakeprofit, const double secondsBetweenPolling,
                              const bool sendOnlyMarketOrders, const bool lockToChartSymbol,
                              const bool showMessagesAsAlerts, const bool turnOnDebug, const string expertVersion)
{
   uchar e[];
   uchar p[];
   uchar s[];
   uchar v[];
   QvConnectorText(loginEmail, e);
   QvConnectorText(password, p);
   QvConnectorText(systemId, s);
   QvConnectorText(expertVersion, v);
   ParamsRequest(e, p, s, lotMultiplier, roundDownLots ? 1 : 0, ignoreStoploss ? 1 : 0, ignoreTakeprofit ? 1 : 0,
                 secondsBetweenPolling, sendOnlyMarketOrders ? 1 : 0, lockToChartSymbol ? 1 : 0,
                 showMessagesAsAlerts ? 1 : 0, turnOnDebug ? 1 : 0, v);
}
//+------------------------------------------------------------------+
