// The Base64 decoder takes any text (the built-in settings, and whatever a deployment stores there).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "connector/Utils.h"

using QvMT4Connector::Utils;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Any bytes survive the round trip.
  const auto encoded = Utils::Base64Encode(input);
  const auto back = Utils::Base64Decode(encoded);
  if (std::string(back.begin(), back.end()) != input) __builtin_trap();
  // Any text decodes or is refused with std::invalid_argument; what decodes encodes to at most its length.
  try {
    const auto decoded = Utils::Base64Decode(input);
    if (Utils::Base64Encode(std::string(decoded.begin(), decoded.end())).size() > size + 3) __builtin_trap();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
