// CallNative for 64-bit Windows: every argument in an 8-byte slot; the first four slots go into
// both their integer and their floating-point register, so the callee finds each where its type
// tells it to look, and all slots are also copied to the stack (the first four into the shadow space,
// which the callee may use anyway).
#include "NativeCall.h"

// qv_win64_call(fn, slots, count) -> rax.
extern "C" std::uint64_t qv_win64_call(const void* fn, const std::uint64_t* slots, std::uint64_t count);

asm(R"(
    .text
    .globl qv_win64_call
qv_win64_call:
    pushq %rbp
    movq %rsp, %rbp
    pushq %rsi
    pushq %rdi
    movq %rcx, %r10
    movq %rdx, %rsi
    movq %r8, %rcx
    leaq 32(,%rcx,8), %rax
    subq %rax, %rsp
    andq $-16, %rsp
    movq %rsp, %rdi
    cld
    rep movsq
    movq 0(%rsp), %rcx
    movq 8(%rsp), %rdx
    movq 16(%rsp), %r8
    movq 24(%rsp), %r9
    movq 0(%rsp), %xmm0
    movq 8(%rsp), %xmm1
    movq 16(%rsp), %xmm2
    movq 24(%rsp), %xmm3
    call *%r10
    leaq -16(%rbp), %rsp
    popq %rdi
    popq %rsi
    popq %rbp
    ret
)");

namespace QvMT4Connector::WindowsTests {

CallResult CallNative(const void* fn, const Arguments& args) {
  // A callee that read a 32-bit integer as 64 bits would see this junk.
  constexpr std::uint64_t kUndefinedHalf = 0x5AA5C33C00000000ULL;
  std::vector<std::uint64_t> slots;
  for (const auto& s : args.Slots()) slots.push_back(s.kind == Arguments::Kind::Int ? s.bits | kUndefinedHalf : s.bits);
  slots.resize(slots.size() < 4 ? 4 : slots.size());  // the four registers are always loaded
  return {0, qv_win64_call(fn, slots.data(), slots.size())};
}

}  // namespace QvMT4Connector::WindowsTests
