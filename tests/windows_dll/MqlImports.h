#pragma once
// The #import blocks of an MQL4 source file, read the way the MQL4 compiler reads them:
//   #import "module.dll"
//   int Name(uchar &text[], int number, double value);
//   #import
// Each parameter's stack bytes in the 32-bit terminal: int 4, double 8, an array or a string 4.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace QvMT4Connector::WindowsTests {

struct MqlParameter {
  std::string type;  // "int", "double", "uchar", "string", ... ("const" dropped)
  bool byReference = false;
  bool array = false;
  std::string name;  // may be empty
  // "uchar&[]", "int", "double", "string": how the terminal passes it.
  std::string Form() const;
  std::uint32_t StackBytes() const;
};

struct MqlImport {
  std::string module;  // as written after #import, e.g. "QvMT4Connector.dll"
  std::string result;  // "void", "int", ...
  std::string name;
  std::vector<MqlParameter> parameters;
  std::uint32_t ArgumentBytes() const;
  // "int QvInit(uchar&[], uchar&[], ...)" in the normal forms.
  std::string Signature() const;
};

// Every declaration in the source's #import blocks, in order. Throws std::runtime_error with the
// offending text for a declaration it cannot read or an #import block left open.
std::vector<MqlImport> ParseImports(const std::string& source);

// The declarations of one module (compared without letter case, as Windows names files).
std::vector<MqlImport> ImportsOf(const std::vector<MqlImport>& imports, const std::string& module);

}  // namespace QvMT4Connector::WindowsTests
