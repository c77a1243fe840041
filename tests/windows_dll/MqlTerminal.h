#pragma once
// Calls functions through their MQL4 #import declarations the way the 32-bit terminal does: each
// module loaded by its name, each function found by its plain name, the arguments laid out by the
// declaration (an array by reference passes the address of its first element) and the call made
// with stdcall. Every call checks that the function removed exactly the declared argument bytes.
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "MqlImports.h"

namespace QvMT4Connector::WindowsTests {

class MqlArgument {
 public:
  static MqlArgument Int(std::int32_t v);
  static MqlArgument Double(double v);
  static MqlArgument Array(std::vector<unsigned char>& a);  // for `uchar &a[]`

  enum class Kind { Int, Double, Array };
  Kind kind = Kind::Int;
  std::int32_t i = 0;
  double d = 0;
  std::vector<unsigned char>* array = nullptr;
};

class MqlTerminal {
 public:
  // Loads every module that the declarations name; throws std::runtime_error when one is missing.
  explicit MqlTerminal(std::vector<MqlImport> imports);
  ~MqlTerminal();
  MqlTerminal(const MqlTerminal&) = delete;
  MqlTerminal& operator=(const MqlTerminal&) = delete;

  const MqlImport& Declaration(const std::string& name) const;
  // The function's 32-bit result (eax). Throws std::runtime_error when an argument does not fit
  // its parameter, when the function is not exported, or when it removed other than the declared
  // argument bytes.
  std::uint32_t Call(const std::string& name, const std::vector<MqlArgument>& args) const;

 private:
  std::vector<MqlImport> imports_;
  std::map<std::string, HMODULE> modules_;
};

}  // namespace QvMT4Connector::WindowsTests
