//+------------------------------------------------------------------+
//| RuntimeCheck.mq5: prints what the simulated MetaTrader 5         |
//| terminal gives a program: each trade transaction, the positions, |
//| orders and history, and the MQL5 rules that differ from MQL4.    |
//+------------------------------------------------------------------+
#property strict

input bool InpAccount = false;  // the timer prints the positions, orders and history
input ENUM_ORDER_TYPE InpType = ORDER_TYPE_SELL;

int OnInit()
{
#ifdef __MQL5__
   Print("dialect MQL5");
#endif
#ifdef __MQL4__
   Print("dialect MQL4");
#endif
   long big = 4294967296;
   ulong ticket = 3000000000;
   Print("long ", big * 2, " ulong ", ticket, " whole array ", WHOLE_ARRAY);
   PrintFormat("format %I64u %d %s", ticket, (int)ticket, IntegerToString(ticket));
   double missing = GlobalVariableGet("rc5.none");
   Print("missing ", missing, " error kept ", GetLastError(), " ", GetLastError());
   ResetLastError();
   Print("error reset ", GetLastError());
   string joined;
   int length = StringConcatenate(joined, "a", 1, true);
   Print("concatenate ", length, " ", joined);
   Print("input type ", InpType, " ", InpType == ORDER_TYPE_SELL_LIMIT);
   Print("margin mode ", AccountInfoInteger(ACCOUNT_MARGIN_MODE) == ACCOUNT_MARGIN_MODE_RETAIL_HEDGING ? "hedging" : "netting");
   MqlTick tick;
   if(SymbolInfoTick(_Symbol, tick))
      Print("tick ", tick.bid, " ", tick.ask, " digits ", SymbolInfoInteger(_Symbol, SYMBOL_DIGITS), " step ",
            SymbolInfoDouble(_Symbol, SYMBOL_VOLUME_STEP));
   MqlDateTime when;
   TimeToStruct(TimeCurrent(), when);
   Print("time ", when.year, ".", when.mon, ".", when.day, " ", when.hour, " weekday ", when.day_of_week);
   EventSetTimer(1);
   return INIT_SUCCEEDED;
}

string TypeName(const ENUM_TRADE_TRANSACTION_TYPE type)
{
   switch(type)
   {
      case TRADE_TRANSACTION_ORDER_ADD:    return "ORDER_ADD";
      case TRADE_TRANSACTION_ORDER_UPDATE: return "ORDER_UPDATE";
      case TRADE_TRANSACTION_ORDER_DELETE: return "ORDER_DELETE";
      case TRADE_TRANSACTION_HISTORY_ADD:  return "HISTORY_ADD";
      case TRADE_TRANSACTION_DEAL_ADD:     return "DEAL_ADD";
      case TRADE_TRANSACTION_POSITION:     return "POSITION";
      case TRADE_TRANSACTION_REQUEST:      return "REQUEST";
   }
   return "OTHER";
}

void OnTradeTransaction(const MqlTradeTransaction& trans, const MqlTradeRequest& request, const MqlTradeResult& result)
{
   string line = "tx " + TypeName(trans.type);
   if(trans.type == TRADE_TRANSACTION_REQUEST)
      line = line + " action " + (string)request.action + " position " + (string)request.position + " retcode " +
             (string)result.retcode + " order " + (string)result.order + " deal " + (string)result.deal;
   else if(trans.type == TRADE_TRANSACTION_DEAL_ADD)
   {
      long entry = -1;
      if(HistoryDealSelect(trans.deal))
         entry = HistoryDealGetInteger(trans.deal, DEAL_ENTRY);
      line = line + " deal " + (string)trans.deal + " order " + (string)trans.order + " position " +
             (string)trans.position + " type " + (string)trans.deal_type + " entry " + (string)entry + " volume " +
             (string)trans.volume + " price " + (string)trans.price;
   }
   else if(trans.type == TRADE_TRANSACTION_POSITION)
      line = line + " position " + (string)trans.position + " sl " + (string)trans.price_sl + " tp " +
             (string)trans.price_tp;
   else
      line = line + " order " + (string)trans.order + " type " + (string)trans.order_type + " state " +
             (string)trans.order_state + " volume " + (string)trans.volume + " position " + (string)trans.position;
   Print(line);
}

void OnTrade()
{
   Print("trade positions ", PositionsTotal(), " orders ", OrdersTotal());
}

void OnTimer()
{
   if(!InpAccount)
      return;
   for(int i = 0; i < PositionsTotal(); i++)
   {
      ulong ticket = PositionGetTicket(i);
      Print("position #", ticket, " id ", PositionGetInteger(POSITION_IDENTIFIER), " type ",
            PositionGetInteger(POSITION_TYPE), " volume ", PositionGetDouble(POSITION_VOLUME), " open ",
            PositionGetDouble(POSITION_PRICE_OPEN), " sl ", PositionGetDouble(POSITION_SL), " [",
            PositionGetString(POSITION_COMMENT), "]");
   }
   for(int j = 0; j < OrdersTotal(); j++)
   {
      ulong order = OrderGetTicket(j);
      Print("order #", order, " type ", OrderGetInteger(ORDER_TYPE), " price ", OrderGetDouble(ORDER_PRICE_OPEN),
            " volume ", OrderGetDouble(ORDER_VOLUME_CURRENT));
   }
   HistorySelect(0, TimeCurrent());
   for(int k = 0; k < HistoryOrdersTotal(); k++)
   {
      ulong done = HistoryOrderGetTicket(k);
      Print("history order #", done, " type ", HistoryOrderGetInteger(done, ORDER_TYPE), " state ",
            HistoryOrderGetInteger(done, ORDER_STATE), " position ", HistoryOrderGetInteger(done, ORDER_POSITION_ID));
   }
   for(int m = 0; m < HistoryDealsTotal(); m++)
   {
      ulong deal = HistoryDealGetTicket(m);
      Print("deal #", deal, " order ", HistoryDealGetInteger(deal, DEAL_ORDER), " entry ",
            HistoryDealGetInteger(deal, DEAL_ENTRY), " volume ", HistoryDealGetDouble(deal, DEAL_VOLUME), " position ",
            HistoryDealGetInteger(deal, DEAL_POSITION_ID));
   }
   bool none = PositionSelectByTicket(999);
   Print("no position 999 ", none, " error ", GetLastError());
   ResetLastError();
}

void OnDeinit(const int reason)
{
   Print("deinit ", reason);
}
