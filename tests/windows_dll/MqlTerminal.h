#pragma once
// Calls functions through their #import declarations the way the terminal does: each module loaded
// by its name, each function found by its plain name, the arguments laid out by the declaration (an
// array by reference passes the address of its first element) and the call made with the build's
// convention (NativeCall.h): MetaTrader 4's stdcall in the 32-bit build, where every call also checks
// that the function removed exactly the declared argument bytes; MetaTrader 5's x64 convention in
// the 64-bit build.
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
  static MqlArgument Long(std::int64_t v);
  static MqlArgument Double(double v);
  static MqlArgument Array(std::vector<unsigned char>& a);  // for `uchar &a[]`
  // An address as this build's reading of the include declares it: int (MQL4) or long (MQL5).
  static MqlArgument Address(std::uint64_t v);

  enum class Kind { Int, Long, Double, Array };
  Kind kind = Kind::Int;
  std::int64_t i = 0;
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
  // The function's integer or address result (eax, or rax in the 64-bit build). Throws
  // std::runtime_error when an argument does not fit its parameter, when the function is not
  // exported, or when it removed other than the declared argument bytes.
  std::uint64_t Call(const std::string& name, const std::vector<MqlArgument>& args) const;

 private:
  std::vector<MqlImport> imports_;
  std::map<std::string, HMODULE> modules_;
};

}  // namespace QvMT4Connector::WindowsTests
