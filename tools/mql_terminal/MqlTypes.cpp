#include "MqlTypes.h"

#include <cmath>
#include <cstdio>
#include <cwctype>

#include "logging/DateFormat.h"

namespace mql {

void StopProgram(const std::string& what, const char* file, int line) { throw Stop{what, file ? file : "", line}; }

std::wstring Text(double v) {
  // Print's rule: up to 16 significant digits, plain or scientific, whichever is shorter.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.16g", v);
  return std::wstring(buf, buf + std::char_traits<char>::length(buf));
}

std::wstring DateText(mlong t, bool date, bool minutes, bool seconds) {
  mlong days = t / 86400, rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // MQL's dates end in 3000, well within an int of days.
  const QvMT4Connector::Logging::CalendarDate day =
      QvMT4Connector::Logging::AddDays(QvMT4Connector::Logging::CalendarDate{}, static_cast<int>(days));
  const int y = day.year, m = day.month, d = day.day;
  char buf[64];
  std::string out;
  if (date) {
    std::snprintf(buf, sizeof buf, "%04d.%02d.%02d", y, m, d);
    out += buf;
  }
  if (minutes || seconds) {
    if (!out.empty()) out += ' ';
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60));
    out += buf;
    if (seconds) {
      std::snprintf(buf, sizeof buf, ":%02d", static_cast<int>(rest % 60));
      out += buf;
    }
  }
  return std::wstring(out.begin(), out.end());
}

std::wstring Text(const datetime& v) { return DateText(v.value, true, true, true); }

mlong String::ToInteger() const {
  // As StringToInteger: the leading number, 0 when there is none.
  std::size_t i = 0;
  while (i < s_.size() && std::iswspace(s_[i])) ++i;
  bool negative = false;
  if (i < s_.size() && (s_[i] == L'-' || s_[i] == L'+')) negative = s_[i++] == L'-';
  mlong v = 0;
  for (; i < s_.size() && s_[i] >= L'0' && s_[i] <= L'9'; ++i) v = v * 10 + (s_[i] - L'0');
  return negative ? -v : v;
}

double String::ToDouble() const {
  std::string ascii;
  for (wchar_t c : s_) ascii += (c < 128 ? static_cast<char>(c) : '?');
  return std::strtod(ascii.c_str(), nullptr);
}

bool ParseInput(const std::wstring& text, String& out) {
  out = String(text);
  return true;
}

bool ParseInput(const std::wstring& text, bool& out) {
  if (text == L"true" || text == L"1") {
    out = true;
  } else if (text == L"false" || text == L"0") {
    out = false;
  } else {
    return false;
  }
  return true;
}

bool ParseInput(const std::wstring& text, double& out) {
  std::string ascii(text.begin(), text.end());
  char* end = nullptr;
  out = std::strtod(ascii.c_str(), &end);
  return !ascii.empty() && end == ascii.c_str() + ascii.size();
}

bool ParseInput(const std::wstring& text, datetime& out) {
  mlong v = 0;
  if (!ParseInput(text, v)) return false;
  out = datetime(v);
  return true;
}

}  // namespace mql
