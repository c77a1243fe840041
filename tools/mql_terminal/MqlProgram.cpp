#include "MqlProgram.h"

#include <cmath>
#include <cstdio>
#include <cwctype>

#include "MqlFiles.h"
#include "WinApi.h"

namespace mql {

using namespace err;

Program::Program(Chart& chart, const char* imports)
    : chart_(chart), importText_(imports), files_(std::make_unique<FileTable>(chart.terminal.filesFolder)) {
  if (chart_.terminal.dllsAllowed && !importText_.empty()) imports_ = std::make_unique<ImportTable>(importText_);
}

Program::~Program() = default;

std::uint64_t Program::CallImport(const char* name, std::initializer_list<ImportArg> args) {
  if (!chart_.terminal.dllsAllowed) StopProgram(std::string("DLL calls are not allowed (") + name + ")", "", 0);
  // Allowed after the program was loaded without: the modules load now.
  if (!imports_) imports_ = std::make_unique<ImportTable>(importText_);
  return imports_->Call(name, args);
}

string Program::Symbol() { return String(chart_.symbol); }

// ---- date and time ----
datetime Program::TimeCurrent() { return chart_.terminal.now; }
datetime Program::TimeLocal() { return chart_.terminal.now; }
uint Program::GetTickCount() { return static_cast<uint>(3600000 + chart_.terminal.elapsedMs); }

// ---- conversion ----
string Program::TimeToString(datetime value, int mode) {
  return String(DateText(value.value, (mode & TIME_DATE) != 0, (mode & TIME_MINUTES) != 0,
                         (mode & TIME_SECONDS) != 0));
}

string Program::IntegerToString(mlong number, int str_len, ushort fill_symbol) {
  std::wstring s = std::to_wstring(number);
  if (str_len > 0 && static_cast<int>(s.size()) < str_len) {
    s.insert(s.begin(), static_cast<std::size_t>(str_len) - s.size(), static_cast<wchar_t>(fill_symbol));
  }
  return String(s);
}

string Program::DoubleToString(double value, int digits) {
  char buf[512];
  if (digits >= 0 && digits <= 16) {
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
  } else if (digits < 0 && digits >= -16) {
    std::snprintf(buf, sizeof buf, "%.*e", -digits, value);
  } else {
    std::snprintf(buf, sizeof buf, "%.8f", value);
  }
  const std::string s(buf);
  return String(std::wstring(s.begin(), s.end()));
}

mlong Program::StringToInteger(string value) { return value.ToInteger(); }
double Program::StringToDouble(string value) { return value.ToDouble(); }

double Program::NormalizeDouble(double value, int digits) {
  if (digits < 0) digits = 0;
  if (digits > 8) digits = 8;
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

int Program::StringToCharArray(string text_string, array<uchar>& array, int start, int count, uint codepage) {
  std::string bytes = ToCodePage(text_string.w(), codepage);
  bytes.push_back('\0');  // the terminating zero counts as one of the text's elements
  if (start < 0) {
    lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
    return 0;
  }
  std::size_t n = bytes.size();
  if (count >= 0 && static_cast<std::size_t>(count) < n) n = static_cast<std::size_t>(count);
  auto& items = array.items();
  const std::size_t need = static_cast<std::size_t>(start) + n;
  if (items.size() < need) {
    if (array.fixed()) {
      n = items.size() > static_cast<std::size_t>(start) ? items.size() - static_cast<std::size_t>(start) : 0;
    } else {
      items.resize(need);  // grows a dynamic array, never shrinks it
    }
  }
  for (std::size_t k = 0; k < n; ++k) items[static_cast<std::size_t>(start) + k] = static_cast<uchar>(bytes[k]);
  return static_cast<int>(n);
}

string Program::CharArrayToString(const array<uchar>& array, int start, int count, uint codepage) {
  const auto& items = array.items();
  if (start < 0 || start > static_cast<int>(items.size())) {
    lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
    return String();
  }
  std::string bytes;
  for (std::size_t k = static_cast<std::size_t>(start); k < items.size(); ++k) {
    if (count >= 0 && static_cast<int>(bytes.size()) >= count) break;
    if (count < 0 && items[k] == 0) break;
    bytes.push_back(static_cast<char>(items[k]));
  }
  // A count that takes in a zero ends the text there as well.
  const auto zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  return String(FromCodePage(bytes, codepage));
}

string Program::Format(const string& format, std::initializer_list<FormatValue> args) {
  const std::wstring& f = format.w();
  std::wstring out;
  auto next = args.begin();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != L'%') {
      out += f[i];
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == L'%') {
      out += L'%';
      ++i;
      continue;
    }
    // %[flags][width][.precision][I64|l|h]type
    std::string spec = "%";
    std::size_t j = i + 1;
    while (j < f.size() && std::wcschr(L"-+ #0", f[j])) spec += static_cast<char>(f[j++]);
    while (j < f.size() && std::iswdigit(f[j])) spec += static_cast<char>(f[j++]);
    if (j < f.size() && f[j] == L'.') {
      spec += '.';
      ++j;
      while (j < f.size() && std::iswdigit(f[j])) spec += static_cast<char>(f[j++]);
    }
    if (f.compare(j, 3, L"I64") == 0) {
      j += 3;
    } else {
      while (j < f.size() && (f[j] == L'l' || f[j] == L'h')) ++j;
    }
    if (j >= f.size()) break;
    const wchar_t type = f[j];
    i = j;
    if (next == args.end()) {
      lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
      break;
    }
    const FormatValue& v = *next++;
    char buf[512];
    if (type == L'd' || type == L'i' || type == L'u' || type == L'x' || type == L'X' || type == L'o' ||
        type == L'c') {
      const mlong n = v.kind == FormatValue::Kind::Double ? static_cast<mlong>(v.d) : v.i;
      if (type == L'c') {
        out += static_cast<wchar_t>(n);
        continue;
      }
      std::snprintf(buf, sizeof buf, (spec + "ll" + static_cast<char>(type)).c_str(), n);
    } else if (type == L'f' || type == L'e' || type == L'E' || type == L'g' || type == L'G') {
      const double d = v.kind == FormatValue::Kind::Double ? v.d : static_cast<double>(v.i);
      std::snprintf(buf, sizeof buf, (spec + static_cast<char>(type)).c_str(), d);
    } else if (type == L's') {
      const std::wstring s = v.kind == FormatValue::Kind::Text    ? v.s
                             : v.kind == FormatValue::Kind::Double ? Text(v.d)
                                                                   : std::to_wstring(v.i);
      std::snprintf(buf, sizeof buf, (spec + "s").c_str(), "\x01");
      // Width and alignment from the C library, the text itself kept wide.
      const std::string pad(buf);
      const auto at = pad.find('\x01');
      out += std::wstring(pad.begin(), pad.begin() + static_cast<std::ptrdiff_t>(at)) + s +
             std::wstring(pad.begin() + static_cast<std::ptrdiff_t>(at) + 1, pad.end());
      continue;
    } else {
      lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
      continue;
    }
    const std::string s(buf);
    out += std::wstring(s.begin(), s.end());
  }
  return String(out);
}

// ---- strings ----
int Program::StringLen(string string_value) { return static_cast<int>(string_value.w().size()); }

string Program::StringSubstr(string string_value, int start_pos, int length) {
  const std::wstring& s = string_value.w();
  if (start_pos < 0 || start_pos >= static_cast<int>(s.size())) return String();
  // A length of 0 or less means "to the end".
  return String(length <= 0 ? s.substr(static_cast<std::size_t>(start_pos))
                            : s.substr(static_cast<std::size_t>(start_pos), static_cast<std::size_t>(length)));
}

int Program::StringFind(string string_value, string match_substring, int start_pos) {
  if (start_pos < 0) start_pos = 0;
  const auto at = string_value.w().find(match_substring.w(), static_cast<std::size_t>(start_pos));
  return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

int Program::StringSplit(const string string_value, const ushort separator, array<string>& result) {
  auto& items = result.items();
  items.clear();
  const std::wstring& s = string_value.w();
  if (s.empty()) return 0;
  std::size_t from = 0;
  while (true) {
    const auto at = s.find(static_cast<wchar_t>(separator), from);
    items.push_back(String(s.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from)));
    if (at == std::wstring::npos) break;
    from = at + 1;
  }
  return result.size();
}

int Program::StringReplace(string& str, const string find, const string replacement) {
  if (find.w().empty()) {
    lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
    return -1;
  }
  std::wstring& s = str.w();
  int n = 0;
  for (std::size_t at = s.find(find.w()); at != std::wstring::npos; at = s.find(find.w(), at)) {
    s.replace(at, find.w().size(), replacement.w());
    at += replacement.w().size();
    ++n;
  }
  return n;
}

namespace {
bool Blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
}  // namespace

string Program::StringTrimLeft(const string text) {
  const std::wstring& s = text.w();
  std::size_t i = 0;
  while (i < s.size() && Blank(s[i])) ++i;
  return String(s.substr(i));
}

string Program::StringTrimRight(const string text) {
  std::wstring s = text.w();
  while (!s.empty() && Blank(s.back())) s.pop_back();
  return String(s);
}

double Program::MathRound(double value) { return std::round(value); }

// ---- common ----
std::wstring Program::Fixed8(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.8f", v);
  const std::string s(buf);
  return std::wstring(s.begin(), s.end());
}

std::wstring Program::Join(std::initializer_list<std::wstring> parts) {
  std::wstring out;
  for (const auto& p : parts) out += p;
  return out;
}

void Program::Say(const char* kind, const std::wstring& text) {
  // Print does nothing while optimising, Alert nothing in the tester.
  if (chart_.tester && std::string(kind) == "alert") return;
  chart_.terminal.Emit(chart_.number, kind, text);
}

bool Program::IsStopped() { return removed_; }

int Program::MQLInfoInteger(int property_id) {
  switch (property_id) {
    case MQL_TESTER:
      return chart_.tester ? 1 : 0;
    case MQL_OPTIMIZATION:
    case MQL_DEBUG:
    case MQL_VISUAL_MODE:
      return 0;
    case MQL_DLLS_ALLOWED:
      return chart_.terminal.dllsAllowed ? 1 : 0;
    case MQL_TRADE_ALLOWED:
      return 1;
    case MQL_PROGRAM_TYPE:
      return 2;  // PROGRAM_EXPERT
    default:
      lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
      return 0;
  }
}

int Program::TerminalInfoInteger(int property_id) {
  switch (property_id) {
    case TERMINAL_DLLS_ALLOWED:
      return chart_.terminal.dllsAllowed ? 1 : 0;
    case TERMINAL_CONNECTED:
    case TERMINAL_TRADE_ALLOWED:
      return 1;
    default:
      lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
      return 0;
  }
}

bool Program::EventSetTimer(int seconds) {
  if (seconds <= 0) {
    lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
    return false;
  }
  timerMs_ = seconds * 1000;
  return true;
}

bool Program::EventSetMillisecondTimer(int milliseconds) {
  if (milliseconds <= 0) {
    lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
    return false;
  }
  timerMs_ = milliseconds;
  return true;
}

void Program::Sleep(int milliseconds) {
  // No wait in the tester; elsewhere real time passes (the DLL's own timing may depend on it).
  if (chart_.tester) return;
  SleepMs(milliseconds);
}

// ---- terminal's global variables ----
datetime Program::GlobalVariableSet(string name, double value) {
  if (name.w().empty() || name.w().size() > 63) {
    lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
    return 0;
  }
  auto& g = chart_.terminal.globals[name.w()];
  g.value = value;
  g.time = chart_.terminal.now;
  return g.time;
}

double Program::GlobalVariableGet(string name) {
  double v = 0;
  GlobalVariableGet(name, v);
  return v;
}

bool Program::GlobalVariableGet(string name, double& double_var) {
  const auto& g = chart_.terminal.globals;
  const auto it = g.find(name.w());
  if (it == g.end()) {
    lastError_ = ERR_GLOBAL_VARIABLE_NOT_FOUND;
    return false;
  }
  double_var = it->second.value;
  return true;
}

bool Program::GlobalVariableCheck(string name) { return chart_.terminal.globals.count(name.w()) > 0; }

bool Program::GlobalVariableDel(string name) { return chart_.terminal.globals.erase(name.w()) > 0; }

bool Program::GlobalVariableTemp(string name) {
  auto& g = chart_.terminal.globals;
  if (g.count(name.w())) return true;  // an existing variable stays as it is
  if (name.w().empty() || name.w().size() > 63) {
    lastError_ = ERR_INVALID_FUNCTION_PARAMVALUE;
    return false;
  }
  auto& v = g[name.w()];
  v.temporary = true;
  v.time = chart_.terminal.now;
  return true;
}

bool Program::GlobalVariableSetOnCondition(string name, double value, double check_value) {
  auto& g = chart_.terminal.globals;
  const auto it = g.find(name.w());
  if (it == g.end()) {
    lastError_ = ERR_GLOBAL_VARIABLE_NOT_FOUND;
    return false;
  }
  if (it->second.value != check_value) return false;
  it->second.value = value;
  it->second.time = chart_.terminal.now;
  return true;
}

datetime Program::GlobalVariableTime(string name) {
  const auto& g = chart_.terminal.globals;
  const auto it = g.find(name.w());
  if (it == g.end()) {
    lastError_ = ERR_GLOBAL_VARIABLE_NOT_FOUND;
    return 0;
  }
  return it->second.time;
}

// ---- files ----
int Program::OpenFile(string file_name, int open_flags, short delimiter, uint codepage) {
  int error = 0;
  const int h = files_->Open(file_name.w(), open_flags, static_cast<wchar_t>(delimiter), codepage, error);
  if (h == INVALID_HANDLE) lastError_ = error;
  return h;
}

void Program::FileClose(int file_handle) {
  if (!files_->Close(file_handle)) lastError_ = ERR_INVALID_FILEHANDLE;
}

void Program::FileFlush(int file_handle) {
  if (!files_->Flush(file_handle)) lastError_ = ERR_INVALID_FILEHANDLE;
}

uint Program::FileWriteItems(int handle, std::initializer_list<std::wstring> items) {
  int error = 0;
  const uint n = files_->WriteItems(handle, items, error);
  if (error) lastError_ = error;
  return n;
}

uint Program::FileWriteString(int file_handle, const string text_string, int length) {
  int error = 0;
  std::wstring text = text_string.w();
  if (length > 0 && static_cast<std::size_t>(length) < text.size()) text.resize(static_cast<std::size_t>(length));
  const uint n = files_->WriteString(file_handle, text, error);
  if (error) lastError_ = error;
  return n;
}

string Program::FileReadString(int file_handle, int length) {
  int error = 0;
  std::wstring s = files_->ReadString(file_handle, length, error);
  if (error) lastError_ = error;
  return String(s);
}

bool Program::FileIsEnding(int file_handle) {
  int error = 0;
  const bool end = files_->IsEnding(file_handle, error);
  if (error) lastError_ = error;
  return end;
}

bool Program::FileIsExist(const string file_name, int common_flag) {
  int error = 0;
  const bool there = files_->Exists(file_name.w(), common_flag, error);
  if (error) lastError_ = error;
  return there;
}

bool Program::FileDelete(const string file_name, int common_flag) {
  int error = 0;
  const bool done = files_->Delete(file_name.w(), common_flag, error);
  if (error) lastError_ = error;
  return done;
}

bool Program::FileMove(const string src_file_name, int common_flag, const string dst_file_name, int mode_flags) {
  int error = 0;
  const bool done = files_->Move(src_file_name.w(), common_flag, dst_file_name.w(), mode_flags, error);
  if (error) lastError_ = error;
  return done;
}

}  // namespace mql
