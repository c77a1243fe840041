// The format filler of the logging facade: numbered placeholders and doubled braces in a format
// with up to four values of every kind. A format it cannot fill is logged as such, never thrown.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "connector/interface/FLogger.h"

using QvMT4Connector::Interface::LogValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto log = QvMT4Connector::Interface::FLogger::Create("fuzz");
  FuzzedDataProvider in(data, size);
  std::deque<std::string> texts;
  std::vector<LogValue> values;
  for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: values.emplace_back(texts.emplace_back(in.ConsumeRandomLengthString(16))); break;
      case 1: values.emplace_back(in.ConsumeIntegral<std::int32_t>()); break;
      case 2: values.emplace_back(in.ConsumeFloatingPoint<double>()); break;
      case 3: values.emplace_back(in.ConsumeBool()); break;
      default: values.emplace_back(nullptr); break;
    }
  }
  const auto format = in.ConsumeRemainingBytesAsString();
  log->InfoFormat(format, values);
  return 0;
}
