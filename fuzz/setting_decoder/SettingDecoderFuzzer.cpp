// Utils.dcd takes the stored form of a setting, which a deployment builds into the library.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "connector/Utils.h"

using QvMT4Connector::Utils;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    (void)Utils::dcd(input);
  } catch (const std::invalid_argument&) {
  }
  // An ASCII text without NULs comes back from its stored form unchanged.
  try {
    const auto stored = Utils::StoredForm(input);
    const bool nul = input.find('\0') != std::string_view::npos;
    if (!nul && Utils::dcd(stored) != input) __builtin_trap();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
