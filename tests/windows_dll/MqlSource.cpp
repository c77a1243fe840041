#include "MqlSource.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace QvMT4Connector::WindowsTests {

std::string MqlCode(const std::string& source, MqlStrings strings) {
  std::string out;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '"') {
      out += c;
      for (++i; i < source.size() && source[i] != '"' && source[i] != '\n'; ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
          if (strings == MqlStrings::Keep) out += source[i];
          ++i;
        }
        if (strings == MqlStrings::Keep) out += source[i];
      }
      if (i >= source.size() || source[i] != '"') throw std::runtime_error("unterminated string literal");
      out += '"';
    } else if (source.compare(i, 2, "//") == 0) {
      i = std::min(source.find('\n', i), source.size()) - 1;
    } else if (source.compare(i, 2, "/*") == 0) {
      const auto end = source.find("*/", i + 2);
      if (end == std::string::npos) throw std::runtime_error("unterminated /* comment");
      for (; i < end; ++i) {
        if (source[i] == '\n') out += '\n';
      }
      i = end + 1;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The arguments between the "(" at `open` and its ")": 0 for "()", otherwise the top-level
// commas plus one.
int ArgumentsAt(const std::string& code, std::size_t open) {
  int depth = 0, commas = 0;
  bool any = false;
  for (std::size_t i = open; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      if (--depth == 0) return any ? commas + 1 : 0;
    } else if (depth == 1 && c == ',') {
      ++commas;
    } else if (depth >= 1 && !std::isspace(static_cast<unsigned char>(c))) {
      any = true;
    }
  }
  throw std::runtime_error("unbalanced parentheses");
}

int LineAt(const std::string& code, std::size_t at) {
  return 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

std::vector<MqlCall> Matches(const std::string& code, const std::regex& pattern) {
  std::vector<MqlCall> out;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), pattern); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    const auto at = static_cast<std::size_t>(m.position(1));
    const auto lineStart = code.rfind('\n', at);
    const auto first = code.find_first_not_of(" \t", lineStart == std::string::npos ? 0 : lineStart + 1);
    if (first != std::string::npos && code[first] == '#') continue;  // a preprocessor line
    const auto open = code.find('(', at + static_cast<std::size_t>(m.length(1)));
    out.push_back({m.str(1), ArgumentsAt(code, open), LineAt(code, at)});
  }
  return out;
}

}  // namespace

std::vector<MqlCall> CallsIn(const std::string& code) {
  static const std::regex use(R"(\b([A-Za-z_]\w*)\s*\()");
  return Matches(code, use);
}

std::vector<MqlCall> DefinitionsIn(const std::string& code) {
  static const std::regex definition(R"((?:^|\n)(?:void|int|bool|double|string)\s+([A-Za-z_]\w*)\s*\()");
  return Matches(code, definition);
}

}  // namespace QvMT4Connector::WindowsTests
