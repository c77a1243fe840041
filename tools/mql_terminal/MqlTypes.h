#pragma once
// MQL4's value types for translated programs: the UTF-16 string whose "+" concatenates numbers as
// MQL does, arrays that stop the program on an index out of range, datetime, and the checks that
// stop it on an integer division by zero. No Windows header here: the programs' own names
// (CP_ACP, OP_BUY...) must not meet Windows macros.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mql {

using uchar = unsigned char;
using schar = signed char;
using ushort = unsigned short;
using uint = unsigned int;
using mlong = long long;
using ulong = unsigned long long;
using color = int;

// A critical runtime error: the program stops and gets no more events.
struct Stop {
  std::string what;
  std::string file;
  int line = 0;
};
[[noreturn]] void StopProgram(const std::string& what, const char* file, int line);

struct datetime {
  mlong value = 0;
  datetime() = default;
  datetime(mlong v) : value(v) {}  // NOLINT: MQL converts freely
  operator mlong() const { return value; }
};

// Text of values as MQL's string conversion gives them (Print and "+" alike).
std::wstring Text(double v);
std::wstring Text(const datetime& v);
// "YYYY.MM.DD", "HH:MI", ":SS" as asked (TimeToString's parts).
std::wstring DateText(mlong t, bool date, bool minutes, bool seconds);
inline std::wstring Text(bool v) { return v ? L"true" : L"false"; }
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
std::wstring Text(T v) {
  return std::to_wstring(static_cast<mlong>(v));
}
inline std::wstring Text(float v) { return Text(static_cast<double>(v)); }
// MQL5's enumerations print as their numbers.
template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
std::wstring Text(T v) {
  return std::to_wstring(static_cast<mlong>(v));
}

struct NullValue {
  constexpr operator int() const { return 0; }
};
constexpr NullValue kNull{};

class String {
 public:
  String() = default;
  String(const wchar_t* s) : s_(s) {}          // NOLINT: literals
  String(std::wstring s) : s_(std::move(s)) {}  // NOLINT
  String(NullValue) {}                          // NOLINT: string s = NULL
  // (string)x; an MQL5 enumeration value as its number
  template <class T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, int> = 0>
  explicit String(T v) : s_(Text(v)) {}
  explicit String(const datetime& v) : s_(Text(v)) {}
  // (int)s, (double)s
  template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  explicit operator T() const {
    return static_cast<T>(std::is_floating_point_v<T> ? ToDouble() : static_cast<double>(ToInteger()));
  }

  const std::wstring& w() const { return s_; }
  std::wstring& w() { return s_; }
  mlong ToInteger() const;
  double ToDouble() const;

  String& operator+=(const String& o) {
    s_ += o.s_;
    return *this;
  }
  template <class T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0>
  String& operator+=(T v) {
    s_ += Text(v);
    return *this;
  }

 private:
  std::wstring s_;
};
using string = String;

inline String operator+(const String& a, const String& b) { return String(a.w() + b.w()); }
template <class T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, int> = 0>
String operator+(const String& a, T b) {
  return String(a.w() + Text(b));
}
template <class T, std::enable_if_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, int> = 0>
String operator+(T a, const String& b) {
  return String(Text(a) + b.w());
}
inline String operator+(const String& a, const datetime& b) { return String(a.w() + Text(b)); }
inline String operator+(const datetime& a, const String& b) { return String(Text(a) + b.w()); }
inline bool operator==(const String& a, const String& b) { return a.w() == b.w(); }
inline bool operator!=(const String& a, const String& b) { return a.w() != b.w(); }
inline bool operator<(const String& a, const String& b) { return a.w() < b.w(); }
inline bool operator>(const String& a, const String& b) { return a.w() > b.w(); }
inline bool operator<=(const String& a, const String& b) { return a.w() <= b.w(); }
inline bool operator>=(const String& a, const String& b) { return a.w() >= b.w(); }

// An index with the place of the expression, for the message when it is out of range.
struct IndexAt {
  mlong i;
  const char* file;
  int line;
};
template <class T>
IndexAt Index(T i, const char* file, int line) {
  return IndexAt{static_cast<mlong>(i), file, line};
}

// The right operand of / and %: an integer zero stops the program.
template <class T>
T NonZero(T v, const char* file, int line) {
  if constexpr (std::is_integral_v<T>) {
    if (v == 0) StopProgram("zero divide", file, line);
  }
  return v;
}

struct Fixed {
  explicit Fixed(mlong n) : size(n) {}
  mlong size;
};

// T name[] (dynamic) or T name[N] (fixed: ArrayResize fails on it).
template <class T>
class array {
 public:
  // vector<bool> hands out no references.
  using Storage = std::conditional_t<std::is_same_v<T, bool>, std::deque<bool>, std::vector<T>>;
  array() = default;
  explicit array(Fixed n) : v_(static_cast<std::size_t>(n.size)), fixed_(true) {}
  array(Fixed n, std::initializer_list<T> init) : v_(static_cast<std::size_t>(n.size)), fixed_(true) {
    std::size_t k = 0;
    for (const T& x : init) {
      if (k < v_.size()) v_[k++] = x;
    }
  }
  T& operator[](IndexAt at) { return v_[check(at)]; }
  const T& operator[](IndexAt at) const { return v_[check(at)]; }

  Storage& items() { return v_; }
  const Storage& items() const { return v_; }
  bool fixed() const { return fixed_; }
  int size() const { return static_cast<int>(v_.size()); }

 private:
  std::size_t check(IndexAt at) const {
    if (at.i < 0 || at.i >= static_cast<mlong>(v_.size())) StopProgram("array out of range", at.file, at.line);
    return static_cast<std::size_t>(at.i);
  }
  Storage v_;
  bool fixed_ = false;
};

// Conversion of an input's text (start INPUT=VALUE) to its type; false when it does not fit.
bool ParseInput(const std::wstring& text, String& out);
bool ParseInput(const std::wstring& text, bool& out);
bool ParseInput(const std::wstring& text, double& out);
bool ParseInput(const std::wstring& text, datetime& out);
template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
bool ParseInput(const std::wstring& text, T& out) {
  try {
    std::size_t used = 0;
    const long long v = std::stoll(text, &used, 0);
    if (used != text.size()) return false;
    out = static_cast<T>(v);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// An MQL5 enumeration input, given as its number.
template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
bool ParseInput(const std::wstring& text, T& out) {
  long long v = 0;
  if (!ParseInput(text, v)) return false;
  out = static_cast<T>(v);
  return true;
}

// An argument of an imported function, laid out by the terminal: int and bool as 32 bits, long and
// double as 64, an array as the address of its first element.
struct ImportArg {
  enum class Kind { Int, Long, Double, Bytes } kind;
  std::int32_t i = 0;
  std::int64_t l = 0;
  double d = 0;
  std::vector<uchar>* bytes = nullptr;
  ImportArg(int v) : kind(Kind::Int), i(v) {}                                   // NOLINT
  ImportArg(uint v) : kind(Kind::Int), i(static_cast<std::int32_t>(v)) {}       // NOLINT
  ImportArg(bool v) : kind(Kind::Int), i(v ? 1 : 0) {}                         // NOLINT
  ImportArg(mlong v) : kind(Kind::Long), l(v) {}                                // NOLINT
  ImportArg(ulong v) : kind(Kind::Long), l(static_cast<std::int64_t>(v)) {}     // NOLINT
  ImportArg(double v) : kind(Kind::Double), d(v) {}                             // NOLINT
  ImportArg(array<uchar>& a) : kind(Kind::Bytes), bytes(&a.items()) {}         // NOLINT
};
// The result register (eax in the 32-bit terminal, rax in the 64-bit one), as the declared type reads it.
template <class T>
T ImportResult(std::uint64_t reg) {
  if constexpr (std::is_same_v<T, bool>) {
    return static_cast<std::uint32_t>(reg) != 0;
  } else {
    static_assert(std::is_integral_v<T> && sizeof(T) <= sizeof(void*),
                  "an import's result is one integer register: 32 bits in MetaTrader 4, 64 in MetaTrader 5");
    return static_cast<T>(reg);
  }
}

}  // namespace mql
