// The hexadecimal conversion takes any text: keys and cipher texts in hex form come from outside.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "connector/implementation/BlowFish.h"

using QvMT4Connector::Implementation::BlowFish;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = BlowFish::HexToByte(text);
  if (bytes.size() != size / 2) __builtin_trap();
  // Lowercase hex of those bytes reads back as the same bytes.
  if (BlowFish::HexToByte(BlowFish::ByteToHex(bytes)) != bytes) __builtin_trap();
  try {
    BlowFish cipher(text);  // a key of 1 to 56 bytes, or std::invalid_argument
    if (bytes.empty() || bytes.size() > 56) __builtin_trap();
  } catch (const std::invalid_argument&) {
    if (!bytes.empty() && bytes.size() <= 56) __builtin_trap();
  }
  return 0;
}
