// The Blowfish text decryptions take hex text (with the IV in front for CBC and CTR) from outside.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "connector/implementation/BlowFish.h"

using QvMT4Connector::Implementation::BlowFish;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange(0, 2);
  const bool nonStandard = in.ConsumeBool();
  auto key = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(1, 56));
  if (key.empty()) key.push_back(0);
  const std::string text = in.ConsumeRemainingBytesAsString();

  BlowFish cipher(key);
  cipher.NonStandard(nonStandard);
  const auto decrypt = [&](const std::string& t) {
    switch (mode) {
      case 0: return cipher.Decrypt_ECB(t);
      case 1: return cipher.Decrypt_CBC(t);
      default: return cipher.Decrypt_CTR(t);
    }
  };
  try {
    (void)decrypt(text);
  } catch (const std::out_of_range&) {
    // CBC and CTR: a text too short for the IV in front
  }

  // ASCII without NULs comes back from its own encryption unchanged.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c > 0; })) {
    const auto sealed = mode == 0 ? cipher.Encrypt_ECB(text) : mode == 1 ? cipher.Encrypt_CBC(text) : cipher.Encrypt_CTR(text);
    if (decrypt(sealed) != text) __builtin_trap();
  }
  return 0;
}
