#include "MqlImports.h"

#include "MqlSource.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

namespace QvMT4Connector::WindowsTests {
namespace {

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// "const uchar &name[]", "int", "double x"
MqlParameter ParseParameter(const std::string& text) {
  static const std::regex form(R"(^(const\s+)?([A-Za-z_]\w*)\s*(&)?\s*([A-Za-z_]\w*)?\s*(\[\s*\])?$)");
  std::smatch m;
  const std::string t = Trim(text);
  if (!std::regex_match(t, m, form)) throw std::runtime_error("unreadable parameter: " + t);
  MqlParameter p;
  p.type = m[2];
  p.byReference = m[3].matched;
  p.name = m[4];
  p.array = m[5].matched;
  return p;
}

MqlImport ParseDeclaration(const std::string& module, const std::string& text) {
  static const std::regex form(R"(^([A-Za-z_]\w*)\s+([A-Za-z_]\w*)\s*\(([^()]*)\)$)", std::regex::optimize);
  std::smatch m;
  std::string t = Trim(text);
  // One line of declaration, however it was wrapped.
  std::replace_if(t.begin(), t.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
  if (!std::regex_match(t, m, form)) throw std::runtime_error("unreadable declaration in " + module + ": " + t);
  MqlImport d;
  d.module = module;
  d.result = m[1];
  d.name = m[2];
  const std::string list = Trim(m[3]);
  if (!list.empty() && list != "void") {
    std::stringstream in(list);
    std::string one;
    while (std::getline(in, one, ',')) d.parameters.push_back(ParseParameter(one));
  }
  return d;
}

}  // namespace

std::string MqlParameter::Form() const { return type + (byReference ? "&" : "") + (array ? "[]" : ""); }

std::uint32_t MqlParameter::StackBytes() const {
  if (array || byReference) return 4;  // the address of the first element, or of the variable
  if (type == "double") return 8;
  if (type == "long" || type == "ulong" || type == "datetime") return 8;
  return 4;  // int, uint, bool, char, short, color, string (an address)...
}

std::uint32_t MqlImport::ArgumentBytes() const {
  std::uint32_t n = 0;
  for (const auto& p : parameters) n += p.StackBytes();
  return n;
}

std::string MqlImport::Signature() const {
  std::string s = result + " " + name + "(";
  for (std::size_t i = 0; i < parameters.size(); ++i) s += (i ? ", " : "") + parameters[i].Form();
  return s + ")";
}

std::vector<MqlImport> ParseImports(const std::string& source) {
  static const std::regex directive(R"re(^\s*#import\s*(?:"([^"]*)")?\s*$)re");
  std::vector<MqlImport> imports;
  std::stringstream lines(MqlCode(source, MqlStrings::Keep));
  std::string line, module, pending;
  bool inside = false;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, directive)) {
      if (Trim(pending) != "") throw std::runtime_error("declaration without ';' in " + module + ": " + pending);
      pending.clear();
      inside = m[1].matched;  // `#import "x"` opens a block, a bare `#import` closes it
      module = m[1];
      continue;
    }
    if (!inside) continue;
    pending += line + "\n";
    std::size_t semicolon;
    while ((semicolon = pending.find(';')) != std::string::npos) {
      imports.push_back(ParseDeclaration(module, pending.substr(0, semicolon)));
      pending.erase(0, semicolon + 1);
    }
  }
  if (inside) throw std::runtime_error("#import \"" + module + "\" is never closed");
  return imports;
}

std::vector<MqlImport> ImportsOf(const std::vector<MqlImport>& imports, const std::string& module) {
  std::vector<MqlImport> out;
  for (const auto& d : imports) {
    if (Lower(d.module) == Lower(module)) out.push_back(d);
  }
  return out;
}

}  // namespace QvMT4Connector::WindowsTests
