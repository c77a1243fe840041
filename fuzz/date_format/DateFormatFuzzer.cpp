// The .NET custom date format of %date{...} and of the file's DatePattern, from the configuration file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "logging/DateFormat.h"

namespace Logging = QvMT4Connector::Logging;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const QvMT4Connector::Platform::LocalTime time{
      in.ConsumeIntegralInRange(1, 9999), in.ConsumeIntegralInRange(1, 12), in.ConsumeIntegralInRange(1, 28),
      in.ConsumeIntegralInRange(0, 23),   in.ConsumeIntegralInRange(0, 59), in.ConsumeIntegralInRange(0, 60),
      in.ConsumeIntegralInRange(0, 999)};
  const auto format = in.ConsumeRemainingBytesAsString();
  const auto text = Logging::FormatDate(time, format);
  // Every format character gives a bounded text ("yyyyy..." pads, it does not multiply).
  if (text.size() > 16 * format.size() + 16) __builtin_trap();
  return 0;
}
