//+------------------------------------------------------------------+
//| RuntimeCheck.mq4: prints what the simulated terminal's built-ins  |
//| give, for the runtime scenarios of this folder.                   |
//+------------------------------------------------------------------+
#property strict

input int InpDivisor = 1;
input int InpIndex   = 0;
input bool InpOrders = false;  // the timer prints the account instead

int    g_inits;          // globals start at zero and are kept over a re-initialisation
string g_text = "kept";
int    g_fixed[3];

int OnInit()
{
   Print("inits ", g_inits, " ", g_text, " reason ", UninitializeReason());
   g_inits++;
   Print("concat ", "a" + 5, " ", "b" + 1.5, " ", (string)true, " ", 10 / 4, " ", 10.0 / 4);
   Print("print ", 0.1, " ", 1.0 / 3, " ", true, " ", TimeCurrent());
   Alert("alert ", 1.5, " ", 2);
   Print("substr [", StringSubstr("abcdef", 2), "] [", StringSubstr("abcdef", 1, 2), "] [",
         StringSubstr("abc", 5), "]");
   uchar bytes[];
   int copied = StringToCharArray("abc", bytes);
   Print("chars ", copied, " ", ArraySize(bytes), " ", bytes[3], " back ", CharArrayToString(bytes));
   Print("whole array ", StringToCharArray("abc", bytes, 0, WHOLE_ARRAY));
   // One call a statement where the order matters: the order in which a call's arguments are
   // evaluated is not documented.
   int resized = ArrayResize(g_fixed, 5);
   int error = GetLastError();
   Print("resize ", resized, " ", ArraySize(g_fixed), " error ", error, " then ", GetLastError());
   Print("format ", StringFormat("%d|%5.2f|%s|%I64d|%.3g", 7, 3.14159, "x", (long)1 << 40, 0.5));
   string parts[];
   int n = StringSplit("a,b,,c", ',', parts);
   Print("split ", n, " ", parts[1], parts[3]);
   string text = "a.b.c";
   int replaced = StringReplace(text, ".", "!");
   Print("replace ", replaced, " ", text);
   Print("trim [", StringTrimLeft("  x "), "][", StringTrimRight("  x "), "]");
   Print("numbers ", IntegerToString(42, 5, '0'), " ", DoubleToString(1.23456789), " ", DoubleToString(2.56, 1), " ",
         NormalizeDouble(1.23456, 2), " ", StringToInteger("123abc"), " ", StringToDouble("2.50"));
   Print("time ", TimeToString(TimeCurrent()), " ", TimeToString(TimeCurrent(), TIME_SECONDS));
   bool kept = GlobalVariableCheck("rc.kept");
   bool temporary = GlobalVariableCheck("rc.temp");
   Print("terminal variables before ", kept, " ", temporary);
   GlobalVariableSet("rc.kept", 1.5);
   GlobalVariableTemp("rc.temp");
   double missing = GlobalVariableGet("rc.none");
   error = GetLastError();
   Print("terminal variables ", GlobalVariableCheck("rc.kept"), " ", GlobalVariableCheck("rc.temp"), " ",
         GlobalVariableGet("rc.kept"), " missing ", missing, " error ", error);
   int h = FileOpen("rc\\out.csv", FILE_WRITE | FILE_CSV | FILE_ANSI);
   FileWrite(h, "x", 1, 2.5);
   FileClose(h);
   h = FileOpen("rc\\out.csv", FILE_READ | FILE_CSV | FILE_ANSI);
   string first = FileReadString(h);
   string second = FileReadString(h);
   string third = FileReadString(h);
   Print("file ", first, " ", second, " ", third, " ", FileIsEnding(h));
   FileClose(h);
   h = FileOpen("rc\\unicode.txt", FILE_WRITE | FILE_TXT);
   FileWriteString(h, "one\ntwo");
   FileClose(h);
   h = FileOpen("rc\\unicode.txt", FILE_READ | FILE_TXT);
   first = FileReadString(h);
   second = FileReadString(h);
   Print("unicode ", first, "|", second, " ", FileIsEnding(h));
   FileClose(h);
   bool moved = FileMove("rc\\unicode.txt", 0, "rc\\out.csv", 0);
   bool rewritten = FileMove("rc\\unicode.txt", 0, "rc\\out.csv", FILE_REWRITE);
   bool there = FileIsExist("rc\\unicode.txt");
   bool deleted = FileDelete("rc\\out.csv");
   bool gone = FileIsExist("rc\\out.csv");
   bool outside = FileIsExist("..\\x.txt");
   Print("files ", moved, " ", rewritten, " ", there, " ", deleted, " ", gone, " ", outside);
   Print("tester ", IsTesting(), " dlls ", IsDllsAllowed());
   EventSetTimer(2);
   return INIT_SUCCEEDED;
}

void OnTimer()
{
   if(InpOrders)
   {
      PrintOrders();
      return;
   }
   Print("timer ", TimeToString(TimeCurrent(), TIME_SECONDS));
   int quotient = 10 / InpDivisor;
   Print("index ", g_fixed[InpIndex] + quotient);
}

void OnDeinit(const int reason)
{
   Print("deinit ", reason, " ", UninitializeReason(), " inits ", g_inits);
}

void PrintSelected(const string where)
{
   Print(where, " #", OrderTicket(), " type ", OrderType(), " lots ", OrderLots(), " open ", OrderOpenPrice(),
         " close ", OrderClosePrice(), " closed ", OrderCloseTime() > 0, " [", OrderComment(), "]");
}

void PrintOrders()
{
   for(int i = 0; i < OrdersTotal(); i++)
      if(OrderSelect(i, SELECT_BY_POS, MODE_TRADES))
         PrintSelected("pool");
   for(int j = 0; j < OrdersHistoryTotal(); j++)
      if(OrderSelect(j, SELECT_BY_POS, MODE_HISTORY))
         PrintSelected("history");
   if(OrderSelect(10, SELECT_BY_TICKET))
      PrintSelected("ticket");
   bool missing = OrderSelect(99, SELECT_BY_TICKET);
   Print("no ticket 99 ", missing, " error ", GetLastError());
}
