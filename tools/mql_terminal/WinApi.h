#pragma once
// What the runtime takes from Windows, behind names of its own: code page conversions, the bound
// #import calls and real sleeping. Only WinApi.cpp sees windows.h, whose macros (CP_ACP,
// FILE_SHARE_READ...) would collide with MQL's constants.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "MqlTypes.h"

namespace QvMT4Connector::WindowsTests {
class MqlTerminal;
}

namespace mql {

// Text in a code page (CP_ACP, CP_UTF8...), without a terminating zero; a character that the code
// page lacks becomes '?', as WideCharToMultiByte makes it.
std::string ToCodePage(const std::wstring& text, unsigned codepage);
std::wstring FromCodePage(const std::string& bytes, unsigned codepage);
std::string Utf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

// The modules of a program's #import blocks, loaded by name (LoadLibrary) when the table is made
// and freed (FreeLibrary) when it goes; each call finds its function by its plain name and makes
// it with the build's convention (stdcall in the 32-bit terminal, checking the argument bytes the
// function removed; the x64 convention in the 64-bit one).
class ImportTable {
 public:
  // Throws std::runtime_error naming a module that cannot be loaded.
  explicit ImportTable(const std::string& importBlocks);
  ~ImportTable();
  ImportTable(const ImportTable&) = delete;
  ImportTable& operator=(const ImportTable&) = delete;
  std::uint64_t Call(const char* name, std::initializer_list<ImportArg> args);

 private:
  std::unique_ptr<QvMT4Connector::WindowsTests::MqlTerminal> modules_;
};

void SleepMs(int milliseconds);

// The module names of #import blocks, in order, each once.
std::vector<std::string> ImportModules(const std::string& importBlocks);
// Whether the process has a module of that name loaded from the folder of the program itself (a
// module of the program's own, not a Windows one).
bool OwnModuleLoaded(const std::string& name);

}  // namespace mql
