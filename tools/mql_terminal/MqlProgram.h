#pragma once
// The base of every translated program: the built-in functions that MQL4 and MQL5 share, with the
// signatures and defaults that MetaQuotes documents (docs.mql4.com, mql5.com/en/docs), their
// constants, and the bound #import calls. What differs between the two languages is in Program4.h
// (MQL4: the order pool, Bid/Ask...) and Program5.h (MQL5: positions, orders, deals, trade
// transactions). A built-in that is not there does not compile: the translated program may use only
// what is documented.
#include <memory>
#include <string>
#include <vector>

#include "MqlTypes.h"
#include "Terminal.h"

namespace mql {

// ---- constants (docs.mql4.com/constants) ----
constexpr uint CP_ACP = 0, CP_OEMCP = 1, CP_MACCP = 2, CP_THREAD_ACP = 3, CP_SYMBOL = 42, CP_UTF7 = 65000,
               CP_UTF8 = 65001;
constexpr int EMPTY = -1, EMPTY_VALUE = 2147483647, CLR_NONE = -1, clrNONE = -1, INVALID_HANDLE = -1,
              WRONG_VALUE = -1;
constexpr int TIME_DATE = 1, TIME_MINUTES = 2, TIME_SECONDS = 4;
constexpr int INIT_SUCCEEDED = 0, INIT_FAILED = 1, INIT_PARAMETERS_INCORRECT = 2, INIT_AGENT_NOT_SUITABLE = 3;
constexpr int REASON_PROGRAM = 0, REASON_REMOVE = 1, REASON_RECOMPILE = 2, REASON_CHARTCHANGE = 3,
              REASON_CHARTCLOSE = 4, REASON_PARAMETERS = 5, REASON_ACCOUNT = 6, REASON_TEMPLATE = 7,
              REASON_INITFAILED = 8, REASON_CLOSE = 9;
constexpr int FILE_READ = 1, FILE_WRITE = 2, FILE_BIN = 4, FILE_CSV = 8, FILE_TXT = 16, FILE_ANSI = 32,
              FILE_UNICODE = 64, FILE_SHARE_READ = 128, FILE_SHARE_WRITE = 256, FILE_REWRITE = 512,
              FILE_COMMON = 4096;
// The identifiers' numbers are not documented; these only have to differ.
constexpr int MQL_PROGRAM_TYPE = 2, MQL_DLLS_ALLOWED = 3, MQL_TRADE_ALLOWED = 4, MQL_DEBUG = 5, MQL_TESTER = 6,
              MQL_OPTIMIZATION = 7, MQL_VISUAL_MODE = 8;
constexpr int TERMINAL_CONNECTED = 6, TERMINAL_DLLS_ALLOWED = 7, TERMINAL_TRADE_ALLOWED = 8;
// Runtime errors that the shared built-ins set, kept with MQL4's numbers
// (docs.mql4.com/constants/errorswarnings/errorcodes); the programs see them under their dialect's
// names and numbers (Program4.h, Program5.h).
namespace err {
constexpr int ERR_NO_ERROR = 0, ERR_INVALID_FUNCTION_PARAMVALUE = 4051, ERR_GLOBAL_VARIABLE_NOT_FOUND = 4058,
              ERR_WRONG_FILENAME = 5002, ERR_CANNOT_OPEN_FILE = 5004, ERR_INVALID_FILEHANDLE = 5007;
}  // namespace err

class ImportTable;
class FileTable;

class Program {
 public:
  // Loads the modules of the #import blocks (when DLL imports are allowed), as the terminal does
  // when it loads the program; they are freed with the program.
  Program(Chart& chart, const char* imports);
  virtual ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Filled in by the translator.
  virtual void mqlrt_reset_inputs() = 0;
  virtual bool mqlrt_set_input(const std::wstring& name, const std::wstring& value) = 0;
  virtual int mqlrt_init() = 0;
  virtual void mqlrt_deinit(int) {}
  virtual void mqlrt_timer() {}
  virtual bool mqlrt_timer_defined() const { return false; }
  virtual void mqlrt_tick() {}
  virtual bool mqlrt_tick_defined() const { return false; }

  // The terminal's view of the copy.
  Chart& chart() { return chart_; }
  int timerMs() const { return timerMs_; }
  bool removeRequested() const { return removed_; }
  void setUninitReason(int reason) { uninitReason_ = reason; }
  void resetLastError() { lastError_ = 0; }
  // The chart symbol's prices as the program sees them at the start of each event.
  virtual void refreshRates() { _Symbol = String(chart_.symbol); }

 protected:
  // ---- predefined variables ----
  double _Point = 0.00001;
  int _Digits = 5;
  string _Symbol;

  std::uint64_t CallImport(const char* name, std::initializer_list<ImportArg> args);

  string Symbol();

  // ---- date and time ----
  datetime TimeCurrent();
  datetime TimeLocal();
  uint GetTickCount();

  // ---- conversion ----
  string TimeToString(datetime value, int mode = TIME_DATE | TIME_MINUTES);
  string IntegerToString(mlong number, int str_len = 0, ushort fill_symbol = ' ');
  string DoubleToString(double value, int digits = 8);
  mlong StringToInteger(string value);
  double StringToDouble(string value);
  double NormalizeDouble(double value, int digits);
  int StringToCharArray(string text_string, array<uchar>& array, int start = 0, int count = -1,
                        uint codepage = CP_ACP);
  string CharArrayToString(const array<uchar>& array, int start = 0, int count = -1, uint codepage = CP_ACP);
  template <class... A>
  string StringFormat(string format, const A&... args) {
    return Format(format, {FormatArg(args)...});
  }

  // ---- strings ----
  int StringLen(string string_value);
  string StringSubstr(string string_value, int start_pos, int length = 0);
  int StringFind(string string_value, string match_substring, int start_pos = 0);
  int StringSplit(const string string_value, const ushort separator, array<string>& result);
  int StringReplace(string& str, const string find, const string replacement);
  string StringTrimLeft(const string text);
  string StringTrimRight(const string text);

  // ---- arrays ----
  template <class T>
  int ArrayResize(array<T>& a, int new_size, int reserve_size = 0) {
    (void)reserve_size;
    if (a.fixed() || new_size < 0) {
      lastError_ = err::ERR_INVALID_FUNCTION_PARAMVALUE;
      return -1;
    }
    a.items().resize(static_cast<std::size_t>(new_size));
    return new_size;
  }
  template <class T>
  int ArraySize(const array<T>& a) {
    return a.size();
  }
  template <class T>
  void ArrayFree(array<T>& a) {
    if (!a.fixed()) a.items().clear();
  }
  template <class T, class V>
  int ArrayInitialize(array<T>& a, V value) {
    for (auto& x : a.items()) x = static_cast<T>(value);
    return a.size();
  }

  // ---- math ----
  double MathAbs(double value) { return value < 0 ? -value : value; }
  double MathMin(double value1, double value2) { return value1 < value2 ? value1 : value2; }
  double MathMax(double value1, double value2) { return value1 > value2 ? value1 : value2; }
  double MathRound(double value);

  // ---- common and checkup ----
  template <class... A>
  void Print(const A&... args) {
    Say("print", Join({PrintText(args)...}));
  }
  template <class... A>
  void PrintFormat(string format, const A&... args) {
    Say("print", Format(format, {FormatArg(args)...}).w());
  }
  template <class... A>
  void Alert(const A&... args) {
    Say("alert", Join({AlertText(args)...}));
  }
  template <class... A>
  void Comment(const A&... args) {
    chart_.comment = Join({PrintText(args)...});
  }
  void ResetLastError() { lastError_ = 0; }
  bool IsStopped();
  int MQLInfoInteger(int property_id);
  int TerminalInfoInteger(int property_id);
  int UninitializeReason() { return uninitReason_; }
  void ExpertRemove() { removed_ = true; }
  bool EventSetTimer(int seconds);
  bool EventSetMillisecondTimer(int milliseconds);
  void EventKillTimer() { timerMs_ = 0; }
  void Sleep(int milliseconds);
  mlong ChartID() { return chart_.id; }

  // ---- terminal's global variables ----
  datetime GlobalVariableSet(string name, double value);
  double GlobalVariableGet(string name);
  bool GlobalVariableGet(string name, double& double_var);
  bool GlobalVariableCheck(string name);
  bool GlobalVariableDel(string name);
  bool GlobalVariableTemp(string name);
  bool GlobalVariableSetOnCondition(string name, double value, double check_value);
  datetime GlobalVariableTime(string name);

  // ---- files (MQL4\Files or MQL5\Files of the data folder) ----
  // FileOpen itself is the dialect's: its default delimiter differs.
  int OpenFile(string file_name, int open_flags, short delimiter, uint codepage);
  void FileClose(int file_handle);
  void FileFlush(int file_handle);
  template <class... A>
  uint FileWrite(int file_handle, const A&... args) {
    return FileWriteItems(file_handle, {PrintText(args)...});
  }
  uint FileWriteString(int file_handle, const string text_string, int length = 0);
  string FileReadString(int file_handle, int length = 0);
  bool FileIsEnding(int file_handle);
  bool FileIsExist(const string file_name, int common_flag = 0);
  bool FileDelete(const string file_name, int common_flag = 0);
  bool FileMove(const string src_file_name, int common_flag, const string dst_file_name, int mode_flags);

 protected:
  // Text of one Print/Comment argument (doubles to 16 significant digits) and of an Alert
  // argument (doubles with 8 decimals).
  template <class T>
  static std::wstring PrintText(const T& v) {
    if constexpr (std::is_same_v<T, String>) {
      return v.w();
    } else {
      return Text(v);
    }
  }
  template <class T>
  static std::wstring AlertText(const T& v) {
    if constexpr (std::is_floating_point_v<T>) {
      return Fixed8(static_cast<double>(v));
    } else {
      return PrintText(v);
    }
  }
  static std::wstring Fixed8(double v);
  static std::wstring Join(std::initializer_list<std::wstring> parts);
  struct FormatValue {
    enum class Kind { Integer, Double, Text } kind = Kind::Integer;
    mlong i = 0;
    double d = 0;
    std::wstring s;
  };
  template <class T>
  static FormatValue FormatArg(const T& v) {
    FormatValue f;
    if constexpr (std::is_same_v<T, String>) {
      f.kind = FormatValue::Kind::Text;
      f.s = v.w();
    } else if constexpr (std::is_floating_point_v<T>) {
      f.kind = FormatValue::Kind::Double;
      f.d = v;
    } else {
      f.i = static_cast<mlong>(v);
    }
    return f;
  }
  string Format(const string& format, std::initializer_list<FormatValue> args);
  void Say(const char* kind, const std::wstring& text);
  uint FileWriteItems(int handle, std::initializer_list<std::wstring> items);

  Chart& chart_;
  int lastError_ = 0;

 private:
  std::unique_ptr<ImportTable> imports_;
  std::string importText_;
  std::unique_ptr<FileTable> files_;
  int timerMs_ = 0;
  bool removed_ = false;
  int uninitReason_ = 0;
};

}  // namespace mql
