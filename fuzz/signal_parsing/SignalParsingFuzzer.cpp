// The substitute service parses every signal text that reaches the signals exchange, from anyone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view signal(reinterpret_cast<const char*>(data), size);
  const auto reply = QvMT4Connector::SubstituteService::Answer(signal);
  if (!reply) return 0;
  // The reply goes to the system id of field 4: tsqv.response.human.<word>.<system id>.
  std::size_t at = 0;
  for (int comma = 0; comma < 3; ++comma) at = signal.find(',', at) + 1;
  const auto end = signal.find(',', at);
  const auto sys = signal.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  const std::string& key = reply->routingKey;
  if (key.rfind("tsqv.response.human.", 0) != 0 || key.size() < sys.size() + 1 ||
      key.compare(key.size() - sys.size() - 1, std::string::npos, "." + std::string(sys)) != 0) {
    __builtin_trap();
  }
  return 0;
}
