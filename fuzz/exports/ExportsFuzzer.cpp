// The export boundary as a terminal can call it: every export in any order, arbitrary bytes or NULL
// in every text argument, any 32-bit integer, and any double (NaN, infinities, denormals). QvInit
// goes to the local broker (or to nothing), so calls run both before and after a connection exists.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <string>

#include "connector/QvMT4Connector.h"

namespace {

class Arguments {
 public:
  explicit Arguments(FuzzedDataProvider& in) : in_(in) {}

  const char* Text() {
    if (in_.ConsumeIntegralInRange(0, 7) == 0) return nullptr;
    return texts_.emplace_back(in_.ConsumeRandomLengthString(96)).c_str();
  }
  // The broker's address, an address where nothing listens, or none: never a name to look up.
  const char* Host() {
    static const char* const hosts[] = {"127.0.0.1", "127.0.0.255", "", nullptr};
    return hosts[in_.ConsumeIntegralInRange(0, 3)];
  }
  std::int32_t Int() { return in_.ConsumeIntegral<std::int32_t>(); }
  double Double() {
    using L = std::numeric_limits<double>;
    static const double special[] = {L::quiet_NaN(), -L::quiet_NaN(), L::infinity(), -L::infinity(), L::denorm_min(),
                                     -L::denorm_min(), L::min(), L::max(), L::lowest(), -0.0, 0.1, 1e15};
    if (in_.ConsumeBool()) return special[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(special) - 1)];
    const auto bits = in_.ConsumeIntegral<std::uint64_t>();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }

 private:
  FuzzedDataProvider& in_;
  std::deque<std::string> texts_;  // the pointers handed out stay valid for the whole input
};

void Take(char* result) {
  if (result != nullptr && std::strlen(result) > (1u << 20)) __builtin_trap();
  std::free(result);  // the caller's to free (malloc outside Windows)
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Arguments a(in);
  for (int calls = 0; calls < 8 && in.remaining_bytes() > 0; ++calls) {
    switch (in.ConsumeIntegralInRange(0, 10)) {
      case 0: {
        const auto level = a.Int(), code = a.Int();
        const char* message = a.Text();
        QvLog(level, code, message, a.Text());
        break;
      }
      case 1: {
        const char* host = a.Host();
        const char* email = a.Text();
        const char* password = a.Text();
        const char* sys = a.Text();
        const double lots = a.Double();
        Take(QvInit(host, email, password, sys, lots, a.Text()));
        break;
      }
      case 2: Take(QvDeInit()); break;
      case 3: (void)QvReadResponses(); break;
      case 4: Take(QvNextResponse()); break;
      case 5: {
        const char *e = a.Text(), *p = a.Text(), *s = a.Text();
        const auto id = a.Int();
        const char* symbol = a.Text();
        const auto cmd = a.Int();
        const double v = a.Double(), price = a.Double(), sl = a.Double(), tp = a.Double();
        const char* stamp = a.Text();
        Take(QvOrderOpen(e, p, s, id, symbol, cmd, v, price, sl, tp, stamp, a.Text()));
        break;
      }
      case 6: {
        const char *e = a.Text(), *p = a.Text(), *s = a.Text();
        const auto id = a.Int();
        Take(QvOrderCancel(e, p, s, id, a.Text()));
        break;
      }
      case 7: {
        const char *e = a.Text(), *p = a.Text(), *s = a.Text();
        const auto id = a.Int();
        const char* symbol = a.Text();
        const auto cmd = a.Int();
        const double v = a.Double(), price = a.Double();
        Take(QvOrderClose(e, p, s, id, symbol, cmd, v, price, a.Text()));
        break;
      }
      case 8: {
        const char *e = a.Text(), *p = a.Text(), *s = a.Text();
        const auto id = a.Int(), cmd = a.Int();
        const double op = a.Double(), osl = a.Double(), otp = a.Double(), np = a.Double(), nsl = a.Double(),
                     ntp = a.Double();
        Take(QvOrderModify(e, p, s, id, cmd, op, osl, otp, np, nsl, ntp, a.Text()));
        break;
      }
      case 9: {
        const char* e = a.Text();
        QvCancelAllPendingSignals(e, a.Text());
        break;
      }
      default: {
        const char *e = a.Text(), *p = a.Text(), *s = a.Text();
        const double lots = a.Double();
        const auto round = a.Int(), sl = a.Int(), tp = a.Int();
        const double seconds = a.Double();
        const auto market = a.Int(), lock = a.Int(), alerts = a.Int(), debug = a.Int();
        ParamsRequest(e, p, s, lots, round, sl, tp, seconds, market, lock, alerts, debug, a.Text());
        break;
      }
    }
  }
  return 0;
}
