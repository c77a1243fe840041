#pragma once
// MQL4 source text as code: comments dropped (their line ends kept, so directives stay on their
// lines) and, on request, the contents of string literals emptied, so that what remains holds
// only the program's own names and punctuation.
#include <string>
#include <vector>

namespace QvMT4Connector::WindowsTests {

enum class MqlStrings { Keep, Empty };
std::string MqlCode(const std::string& source, MqlStrings strings);

// One use of a name followed by "(": a call, a definition or a declaration.
struct MqlCall {
  std::string name;
  int arguments = 0;
  int line = 0;  // from 1
};
// Every such use in code from MqlCode(..., Empty), preprocessor lines left out.
std::vector<MqlCall> CallsIn(const std::string& code);

// The functions that the code defines: a line that starts with a type and the function's name.
std::vector<MqlCall> DefinitionsIn(const std::string& code);

}  // namespace QvMT4Connector::WindowsTests
