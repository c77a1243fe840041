#pragma once
// The files of a program, in MQL4\Files of the terminal's data folder (FILE_COMMON: the common
// folder beside the data folder). A file is read whole when it is opened and written back on
// FileFlush and FileClose; files are small here and the simulated terminal has one thread.
#include <initializer_list>
#include <map>
#include <string>

#include "MqlTypes.h"

namespace mql {

class FileTable {
 public:
  explicit FileTable(std::wstring folder) : folder_(std::move(folder)) {}
  ~FileTable();  // closes (writes back) what is still open
  FileTable(const FileTable&) = delete;
  FileTable& operator=(const FileTable&) = delete;

  // Each call sets `error` to an MQL4 error code when it fails.
  int Open(const std::wstring& name, int flags, wchar_t delimiter, unsigned codepage, int& error);
  bool Close(int handle);
  bool Flush(int handle);
  uint WriteItems(int handle, std::initializer_list<std::wstring> items, int& error);
  uint WriteString(int handle, const std::wstring& text, int& error);
  std::wstring ReadString(int handle, int length, int& error);
  bool IsEnding(int handle, int& error);
  bool Exists(const std::wstring& name, int commonFlag, int& error);
  bool Delete(const std::wstring& name, int commonFlag, int& error);
  bool Move(const std::wstring& from, int commonFlag, const std::wstring& to, int modeFlags, int& error);

 private:
  struct File {
    std::wstring path;
    int flags = 0;
    wchar_t delimiter = L';';
    unsigned codepage = 0;
    std::string bytes;
    std::size_t position = 0;
    bool dirty = false;
  };
  // The full path of an MQL file name; empty for a name that leaves the sandbox.
  std::wstring Path(const std::wstring& name, bool common) const;
  File* Find(int handle, int& error);
  uint Write(File& f, const std::wstring& text);
  static bool Save(File& f);

  std::wstring folder_;
  std::map<int, File> open_;
  int nextHandle_ = 1;
};

}  // namespace mql
