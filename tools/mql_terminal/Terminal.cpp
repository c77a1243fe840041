#include "Terminal.h"

#include <cstdio>
#include <iostream>
#include <string>

#include "WinApi.h"

namespace mql {

void Terminal::Emit(int chart, const char* kind, const std::wstring& text) const {
  std::wstring line;
  for (wchar_t c : text) {
    if (c == L'\n') {
      line += L"\\n";
    } else if (c == L'\r') {
      line += L"\\r";
    } else {
      line += c;
    }
  }
  std::string out = kind;
  if (chart > 1) out += "[" + std::to_string(chart) + "]";
  if (!line.empty()) out += " " + Utf8(line);
  std::printf("%s\n", out.c_str());
  std::fflush(stdout);
  // The runner prints the signals sent so far, then this line, and answers before the program goes
  // on: a signal sent after this line can never be printed before it.
  std::string answer;
  std::getline(std::cin, answer);
}

Order* Terminal::FindOrder(int ticket, bool* inHistory) {
  for (auto& o : pool) {
    if (o.ticket == ticket) {
      if (inHistory) *inHistory = false;
      return &o;
    }
  }
  for (auto& o : history) {
    if (o.ticket == ticket) {
      if (inHistory) *inHistory = true;
      return &o;
    }
  }
  return nullptr;
}

double Terminal::Bid(const std::wstring& symbol) const {
  const auto it = prices.find(symbol);
  return it == prices.end() ? 0 : it->second.first;
}

double Terminal::Ask(const std::wstring& symbol) const {
  const auto it = prices.find(symbol);
  return it == prices.end() ? 0 : it->second.second;
}

}  // namespace mql
