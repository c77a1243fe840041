// CallNative for 32-bit Windows: the argument bytes laid out as the caller's pushes leave them,
// and the bytes that the callee removed measured.
#include <cstring>

#include "NativeCall.h"

// qv_probe_call(fn, args, size, &eax) -> bytes the callee removed; cdecl, i386 only.
// The argument bytes are copied below the aligned stack pointer, the function is called, and the
// stack pointer after the return is compared with the one at the call (kept in callee-saved ebx).
extern "C" std::uint32_t qv_probe_call(const void* fn, const void* args, std::uint32_t size, std::uint32_t* eax);

asm(R"(
    .text
    .globl _qv_probe_call
_qv_probe_call:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 16(%ebp), %ecx
    movl %esp, %eax
    subl %ecx, %eax
    andl $-16, %eax
    movl %eax, %esp
    movl %esp, %edi
    movl 12(%ebp), %esi
    cld
    rep movsb
    movl %esp, %ebx
    call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %esp, %eax
    subl %ebx, %eax
    leal -12(%ebp), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace QvMT4Connector::WindowsTests {

CallResult CallNative(const void* fn, const Arguments& args) {
  std::vector<std::uint8_t> area;
  for (const auto& s : args.Slots()) {
    const std::size_t n = s.kind == Arguments::Kind::Double || s.kind == Arguments::Kind::Long ? 8 : 4;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&s.bits);  // little endian: the low bytes first
    area.insert(area.end(), b, b + n);
  }
  std::uint32_t eax = 0;
  const std::uint32_t removed = qv_probe_call(fn, area.data(), static_cast<std::uint32_t>(area.size()), &eax);
  return {removed, eax};
}

}  // namespace QvMT4Connector::WindowsTests
