#include "MqlFiles.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "MqlProgram.h"
#include "WinApi.h"

namespace mql {

using namespace err;
namespace fs = std::filesystem;

FileTable::~FileTable() {
  for (auto& [handle, f] : open_) Save(f);
}

std::wstring FileTable::Path(const std::wstring& name, bool common) const {
  std::wstring n = name;
  for (auto& c : n) {
    if (c == L'\\') c = L'/';
  }
  const fs::path p(n);
  if (n.empty() || p.is_absolute() || p.has_root_name()) return {};
  for (const auto& part : p) {
    if (part == L"..") return {};
  }
  const fs::path base = common ? fs::path(folder_).parent_path().parent_path().parent_path() / L"Common" / L"Files"
                               : fs::path(folder_);
  return (base / p).wstring();
}

int FileTable::Open(const std::wstring& name, int flags, wchar_t delimiter, unsigned codepage, int& error) {
  const std::wstring path = Path(name, (flags & FILE_COMMON) != 0);
  if (path.empty()) {
    error = ERR_WRONG_FILENAME;
    return INVALID_HANDLE;
  }
  if ((flags & (FILE_READ | FILE_WRITE)) == 0) {
    error = ERR_INVALID_FUNCTION_PARAMVALUE;
    return INVALID_HANDLE;
  }
  File f;
  f.path = path;
  f.flags = flags;
  f.delimiter = delimiter;
  f.codepage = codepage;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    error = ERR_CANNOT_OPEN_FILE;
    return INVALID_HANDLE;
  }
  const bool exists = fs::exists(path, ec);
  if ((flags & FILE_WRITE) == 0 && !exists) {
    error = ERR_CANNOT_OPEN_FILE;
    return INVALID_HANDLE;
  }
  if (exists && (flags & FILE_READ) != 0) {
    std::ifstream in(fs::path(path), std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if ((flags & FILE_WRITE) != 0) {
    // Write only: a new, empty file. Read and write: the file as it is, made when missing.
    fs::create_directories(fs::path(path).parent_path(), ec);
    if ((flags & FILE_READ) == 0) f.bytes.clear();
    f.dirty = true;
    if (!Save(f)) {
      error = ERR_CANNOT_OPEN_FILE;
      return INVALID_HANDLE;
    }
  }
  // Text written as UTF-16 starts with its byte order mark; reading skips it.
  const bool unicode = (flags & FILE_ANSI) == 0 && (flags & FILE_BIN) == 0;
  if (unicode && f.bytes.compare(0, 2, "\xff\xfe") == 0) f.position = 2;
  const int handle = nextHandle_++;
  open_[handle] = std::move(f);
  return handle;
}

bool FileTable::Save(File& f) {
  if (!f.dirty) return true;
  std::ofstream out(fs::path(f.path), std::ios::binary | std::ios::trunc);
  out.write(f.bytes.data(), static_cast<std::streamsize>(f.bytes.size()));
  f.dirty = false;
  return static_cast<bool>(out);
}

FileTable::File* FileTable::Find(int handle, int& error) {
  const auto it = open_.find(handle);
  if (it == open_.end()) {
    error = ERR_INVALID_FILEHANDLE;
    return nullptr;
  }
  return &it->second;
}

bool FileTable::Close(int handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return false;
  Save(it->second);
  open_.erase(it);
  return true;
}

bool FileTable::Flush(int handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return false;
  return Save(it->second);
}

uint FileTable::Write(File& f, const std::wstring& text) {
  std::string bytes;
  if ((f.flags & FILE_ANSI) != 0) {
    bytes = ToCodePage(text, f.codepage);
  } else {
    if (f.bytes.empty() && (f.flags & FILE_BIN) == 0) bytes = "\xff\xfe";
    for (wchar_t c : text) {
      bytes += static_cast<char>(c & 0xff);
      bytes += static_cast<char>((c >> 8) & 0xff);
    }
  }
  f.bytes.replace(f.position, std::min(bytes.size(), f.bytes.size() - f.position), bytes);
  f.position += bytes.size();
  f.dirty = true;
  return static_cast<uint>(bytes.size());
}

namespace {
// A text file's line ends are "\r\n": a lone "\n" gets its "\r".
std::wstring WithCr(const std::wstring& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}
}  // namespace

uint FileTable::WriteItems(int handle, std::initializer_list<std::wstring> items, int& error) {
  File* f = Find(handle, error);
  if (f == nullptr) return 0;
  if ((f->flags & (FILE_CSV | FILE_TXT)) == 0 || (f->flags & FILE_WRITE) == 0) {
    error = ERR_INVALID_FUNCTION_PARAMVALUE;
    return 0;
  }
  std::wstring line;
  bool first = true;
  for (const auto& item : items) {
    if (!first && f->delimiter != 0) line += f->delimiter;
    line += item;
    first = false;
  }
  return Write(*f, line + L"\r\n");
}

uint FileTable::WriteString(int handle, const std::wstring& text, int& error) {
  File* f = Find(handle, error);
  if (f == nullptr) return 0;
  if ((f->flags & FILE_WRITE) == 0) {
    error = ERR_INVALID_FUNCTION_PARAMVALUE;
    return 0;
  }
  return Write(*f, (f->flags & (FILE_CSV | FILE_TXT)) != 0 ? WithCr(text) : text);
}

std::wstring FileTable::ReadString(int handle, int length, int& error) {
  File* f = Find(handle, error);
  if (f == nullptr) return {};
  const bool ansi = (f->flags & FILE_ANSI) != 0;
  const std::size_t unit = ansi ? 1 : 2;
  auto charAt = [&](std::size_t at) -> wchar_t {
    if (ansi) return static_cast<unsigned char>(f->bytes[at]);
    return static_cast<wchar_t>(static_cast<unsigned char>(f->bytes[at]) |
                                (static_cast<unsigned char>(f->bytes[at + 1]) << 8));
  };
  std::wstring out;
  std::string raw;
  const bool text = (f->flags & (FILE_CSV | FILE_TXT)) != 0;
  while (f->position + unit <= f->bytes.size()) {
    if (!text && length > 0 && static_cast<int>(ansi ? raw.size() : out.size()) >= length) break;
    const wchar_t c = charAt(f->position);
    if (text) {
      if (c == L'\n') {
        f->position += unit;
        break;
      }
      if ((f->flags & FILE_CSV) != 0 && f->delimiter != 0 && c == f->delimiter) {
        f->position += unit;
        break;
      }
    }
    f->position += unit;
    if (ansi) {
      raw += static_cast<char>(c);
    } else {
      out += c;
    }
  }
  if (ansi) out = FromCodePage(raw, f->codepage);
  if (text && !out.empty() && out.back() == L'\r') out.pop_back();
  return out;
}

bool FileTable::IsEnding(int handle, int& error) {
  File* f = Find(handle, error);
  if (f == nullptr) return true;
  return f->position >= f->bytes.size();
}

bool FileTable::Exists(const std::wstring& name, int commonFlag, int& error) {
  const std::wstring path = Path(name, (commonFlag & FILE_COMMON) != 0);
  if (path.empty()) {
    error = ERR_WRONG_FILENAME;
    return false;
  }
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool FileTable::Delete(const std::wstring& name, int commonFlag, int& error) {
  const std::wstring path = Path(name, (commonFlag & FILE_COMMON) != 0);
  std::error_code ec;
  if (path.empty() || !fs::is_regular_file(path, ec)) {
    error = path.empty() ? ERR_WRONG_FILENAME : ERR_CANNOT_OPEN_FILE;
    return false;
  }
  return fs::remove(path, ec);
}

bool FileTable::Move(const std::wstring& from, int commonFlag, const std::wstring& to, int modeFlags, int& error) {
  const std::wstring src = Path(from, (commonFlag & FILE_COMMON) != 0);
  const std::wstring dst = Path(to, (modeFlags & FILE_COMMON) != 0);
  std::error_code ec;
  if (src.empty() || dst.empty()) {
    error = ERR_WRONG_FILENAME;
    return false;
  }
  if (!fs::is_regular_file(src, ec)) {
    error = ERR_CANNOT_OPEN_FILE;
    return false;
  }
  if (fs::exists(dst, ec)) {
    if ((modeFlags & FILE_REWRITE) == 0) return false;
    fs::remove(dst, ec);
  }
  fs::create_directories(fs::path(dst).parent_path(), ec);
  fs::rename(src, dst, ec);
  if (ec) error = ERR_CANNOT_OPEN_FILE;
  return !ec;
}

}  // namespace mql
