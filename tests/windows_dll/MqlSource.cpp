#include "MqlSource.h"

#include <algorithm>
#include <cctype>
#include <map>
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

bool IdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The line with each defined name replaced by its value, outside string literals.
std::string Substitute(const std::string& line, const std::map<std::string, std::string>& defined) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '"') inString = !inString;
    if (inString || !IdentifierChar(c) || std::isdigit(static_cast<unsigned char>(c))) {
      // A number's letters (1e5, 0x1F) are no names.
      std::size_t end = i + 1;
      if (!inString && IdentifierChar(c)) {
        while (end < line.size() && IdentifierChar(line[end])) ++end;
      } else if (inString && c == '\\' && end < line.size()) {
        ++end;
      }
      out.append(line, i, end - i);
      i = end;
      continue;
    }
    std::size_t end = i;
    while (end < line.size() && IdentifierChar(line[end])) ++end;
    const std::string name = line.substr(i, end - i);
    const auto it = defined.find(name);
    out += it == defined.end() ? name : it->second;
    i = end;
  }
  return out;
}

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

}  // namespace

std::string MqlReading(const std::string& source, const std::string& predefined) {
  static const std::regex conditional(R"(^\s*#\s*(ifdef|ifndef)\s+([A-Za-z_]\w*)\s*$)");
  static const std::regex otherwise(R"(^\s*#\s*(else|endif)\s*$)");
  static const std::regex define(R"(^\s*#\s*define\s+([A-Za-z_]\w*)(\(?)(.*)$)");
  static const std::regex undefine(R"(^\s*#\s*undef\s+([A-Za-z_]\w*)\s*$)");
  std::map<std::string, std::string> defined{{predefined, ""}};
  struct Branch {
    bool outerActive, taken, inElse;
  };
  std::vector<Branch> open;
  bool active = true;
  std::stringstream lines(MqlCode(source, MqlStrings::Keep));
  std::string line, out;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::string at = "line " + std::to_string(number) + ": ";
    std::smatch m;
    if (std::regex_match(line, m, conditional)) {
      const bool holds = defined.count(m[2]) == (m[1] == "ifdef" ? 1u : 0u);
      open.push_back({active, holds, false});
      active = active && holds;
      line.clear();
    } else if (std::regex_match(line, m, otherwise)) {
      if (open.empty()) throw std::runtime_error(at + "#" + m[1].str() + " without #ifdef");
      Branch& b = open.back();
      if (m[1] == "else") {
        if (b.inElse) throw std::runtime_error(at + "a second #else");
        b.inElse = true;
        active = b.outerActive && !b.taken;
      } else {
        active = b.outerActive;
        open.pop_back();
      }
      line.clear();
    } else if (!active) {
      line.clear();
    } else if (std::regex_match(line, m, define)) {
      if (m[2].matched && m[2].length() > 0) throw std::runtime_error(at + "a parametric #define: " + line);
      defined[m[1]] = Trimmed(Substitute(m[3], defined));
      line.clear();
    } else if (std::regex_match(line, m, undefine)) {
      defined.erase(m[1]);
      line.clear();
    } else {
      line = Substitute(line, defined);
    }
    out += line + "\n";
  }
  if (!open.empty()) throw std::runtime_error("an #ifdef is never closed by #endif");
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
  static const std::regex definition(R"((?:^|\n)(?:void|bool|u?char|u?short|u?int|u?long|float|double|string|datetime|color)\s+([A-Za-z_]\w*)\s*\()");
  return Matches(code, definition);
}

}  // namespace QvMT4Connector::WindowsTests
