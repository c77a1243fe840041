// The pattern layout's conversion pattern comes from the configuration file. The line's own fields
// are fuzzed too, within what the clock and the callers can give.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "logging/PatternLayout.h"

namespace Logging = QvMT4Connector::Logging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Logging::Event event;
  event.time = {in.ConsumeIntegralInRange(1, 9999), in.ConsumeIntegralInRange(1, 12), in.ConsumeIntegralInRange(1, 28),
                in.ConsumeIntegralInRange(0, 23),   in.ConsumeIntegralInRange(0, 59), in.ConsumeIntegralInRange(0, 60),
                in.ConsumeIntegralInRange(0, 999)};
  event.level = static_cast<Logging::Level>(in.ConsumeIntegralInRange(1, 5));
  const auto logger = in.ConsumeRandomLengthString(32);
  const auto message = in.ConsumeRandomLengthString(64);
  const auto error = in.ConsumeRandomLengthString(32);
  event.logger = logger;
  event.message = message;
  event.errorText = error;
  event.thread = in.ConsumeIntegral<std::uint64_t>();
  Logging::PatternLayout layout(in.ConsumeRemainingBytesAsString());
  std::string out;
  layout.Render(event, out);
  return 0;
}
