#include "NativeCall.h"

#include <cstring>

namespace QvMT4Connector::WindowsTests {

Arguments& Arguments::Double(double v) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof v);
  return put(Kind::Double, bits);
}

std::uint32_t Arguments::StackBytes32() const {
  std::uint32_t n = 0;
  for (const auto& s : slots_) n += s.kind == Kind::Double || s.kind == Kind::Long ? 8 : 4;
  return n;
}

}  // namespace QvMT4Connector::WindowsTests
