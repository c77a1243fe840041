#include "WinApi.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "MqlImports.h"
#include "MqlTerminal.h"

namespace mql {

using QvMT4Connector::WindowsTests::MqlArgument;

std::string ToCodePage(const std::wstring& text, unsigned codepage) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(codepage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(codepage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  }
  return out;
}

std::wstring FromCodePage(const std::string& bytes, unsigned codepage) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(codepage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(codepage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string Utf8(const std::wstring& text) { return ToCodePage(text, CP_UTF8); }
std::wstring FromUtf8(const std::string& text) { return FromCodePage(text, CP_UTF8); }

ImportTable::ImportTable(const std::string& importBlocks)
    : modules_(std::make_unique<QvMT4Connector::WindowsTests::MqlTerminal>(
          QvMT4Connector::WindowsTests::ParseImports(importBlocks))) {}

ImportTable::~ImportTable() = default;

std::uint64_t ImportTable::Call(const char* name, std::initializer_list<ImportArg> args) {
  std::vector<MqlArgument> laid;
  for (const ImportArg& a : args) {
    switch (a.kind) {
      case ImportArg::Kind::Int:
        laid.push_back(MqlArgument::Int(a.i));
        break;
      case ImportArg::Kind::Long:
        laid.push_back(MqlArgument::Long(a.l));
        break;
      case ImportArg::Kind::Double:
        laid.push_back(MqlArgument::Double(a.d));
        break;
      case ImportArg::Kind::Bytes:
        laid.push_back(MqlArgument::Array(*a.bytes));
        break;
    }
  }
  return modules_->Call(name, laid);
}

void SleepMs(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds)); }

std::vector<std::string> ImportModules(const std::string& importBlocks) {
  std::vector<std::string> names;
  for (const auto& d : QvMT4Connector::WindowsTests::ParseImports(importBlocks)) {
    if (std::find(names.begin(), names.end(), d.module) == names.end()) names.push_back(d.module);
  }
  return names;
}

namespace {
std::wstring FolderOf(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"" : path.substr(0, slash);
}
}  // namespace

bool OwnModuleLoaded(const std::string& name) {
  const HMODULE module = GetModuleHandleA(name.c_str());
  if (module == nullptr) return false;
  return CompareStringOrdinal(FolderOf(module).c_str(), -1, FolderOf(nullptr).c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace mql
