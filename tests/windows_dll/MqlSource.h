#pragma once
// MQL4 source text as code: comments dropped (their line ends kept, so directives stay on their
// lines) and, on request, the contents of string literals emptied, so that what remains holds
// only the program's own names and punctuation.
#include <string>
#include <vector>

namespace QvMT4Connector::WindowsTests {

enum class MqlStrings { Keep, Empty };
std::string MqlCode(const std::string& source, MqlStrings strings);

// The source as one terminal's compiler reads it, comments dropped: `predefined` (__MQL4__ for a
// .mq4 program, __MQL5__ for a .mq5 one) is defined, #ifdef/#ifndef/#else/#endif keep or empty the
// lines they govern, and each parameter-free #define replaces its name wherever the name stands as
// a whole token outside a string. The directives it handled become empty lines, so line numbers
// stay. Throws std::runtime_error for a parametric #define, an #else or #endif out of place, or an
// #ifdef left open.
std::string MqlReading(const std::string& source, const std::string& predefined);

// One use of a name followed by "(": a call, a definition or a declaration.
struct MqlCall {
  std::string name;
  int arguments = 0;
  int line = 0;  // from 1
};
// Every such use in code from MqlCode(..., Empty), preprocessor lines left out.
std::vector<MqlCall> CallsIn(const std::string& code);

// The functions that the code defines: a line that starts with a value type and the function's name.
std::vector<MqlCall> DefinitionsIn(const std::string& code);

}  // namespace QvMT4Connector::WindowsTests
