#pragma once
// Calls a function by its address with an argument list made at run time, the way a terminal calls
// an #import declaration:
//   32-bit Windows: stdcall, the arguments pushed right to left; the call also measures how many
//                   argument bytes the callee removed (all of them for stdcall, none for cdecl).
//   64-bit Windows: the one x64 convention; the first four arguments in rcx/rdx/r8/r9 or
//                   xmm0..xmm3 by position, the rest on the stack above 32 bytes of shadow space, and
//                   the caller cleans up (nothing is removed). The upper half of a 32-bit integer's
//                   slot is filled with junk, as the convention leaves it undefined.
#include <cstdint>
#include <vector>

namespace QvMT4Connector::WindowsTests {

// Whether the callee removes its arguments: stdcall exists only on 32-bit Windows.
constexpr bool kCalleeRemovesArguments = sizeof(void*) == 4;

// The arguments of one call, from left to right.
class Arguments {
 public:
  enum class Kind { Int, Long, Double, Address };
  struct Slot {
    Kind kind;
    std::uint64_t bits;  // the value's own bytes, zero-extended
  };
  Arguments& Int(std::int32_t v) { return put(Kind::Int, static_cast<std::uint32_t>(v)); }
  Arguments& Long(std::int64_t v) { return put(Kind::Long, static_cast<std::uint64_t>(v)); }
  Arguments& Double(double v);
  Arguments& Text(const void* v) { return put(Kind::Address, reinterpret_cast<std::uintptr_t>(v)); }
  const std::vector<Slot>& Slots() const { return slots_; }
  // The bytes they take on the 32-bit stack: int and an address 4, double and long 8.
  std::uint32_t StackBytes32() const;

 private:
  Arguments& put(Kind k, std::uint64_t bits) {
    slots_.push_back({k, bits});
    return *this;
  }
  std::vector<Slot> slots_;
};

struct CallResult {
  std::uint32_t removedBytes;  // how far the stack pointer moved back during the return
  std::uint64_t value;         // the integer or address result (eax, or rax on 64-bit)
};

// fn is any function address; the call happens with a 16-byte aligned argument area.
CallResult CallNative(const void* fn, const Arguments& args);

}  // namespace QvMT4Connector::WindowsTests
