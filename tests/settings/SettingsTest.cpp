// The built-in broker settings and the setting decoder.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Deployment.h"
#include "connector/Globals.h"
#include "connector/Utils.h"

using QvMT4Connector::Globals;
using QvMT4Connector::Utils;
using QvMT4Connector::TestSupport::Deployment;

namespace {

// The settings built into the library are those the broker is provisioned with (scripts/deployment.env).
TEST(BuiltInSettings, DecodeToTheDeploymentValues) {
  // Each row pairs a stored setting with the plain deployment value it must decode to; the name
  // only labels a failing row.
  const struct {
    const char* name;
    const char* stored;
    const char* plain;
  } settings[] = {
      {"MT4User", Globals::MT4User, Deployment::User},
      {"MT4UserPassword", Globals::MT4UserPassword, Deployment::Password},
      {"MT4SignalsVirtualHost", Globals::MT4SignalsVirtualHost, Deployment::VirtualHost},
      {"MT4ResponsesVirtualHost", Globals::MT4ResponsesVirtualHost, Deployment::VirtualHost},
      {"MT4SignalsExchange", Globals::MT4SignalsExchange, Deployment::SignalsExchange},
      {"MT4ReponsesExchange", Globals::MT4ReponsesExchange, Deployment::ResponsesExchange},
  };
  // Decodes each stored text with dcd and compares it with the plain value; the streamed name says
  // which row failed.
  for (const auto& s : settings) EXPECT_EQ(Utils::dcd(s.stored), s.plain) << s.name;
  // EXPECT_STREQ compares contents, so both virtual host settings must hold the same stored text,
  // not merely decode to the same value.
  EXPECT_STREQ(Globals::MT4SignalsVirtualHost, Globals::MT4ResponsesVirtualHost) << "one stored text for both";
}

// Without QV_BROKER_TLS the library speaks plain AMQP to port 5672 and carries no certificates.
TEST(BuiltInSettings, DefaultBuildIsPlainAmqpOnPort5672) {
  // Checks the compile-time defaults together: port 5672, TLS off, an empty CA text, and BrokerTls
  // giving an empty optional.
  EXPECT_EQ(Globals::QvAmqpPort, 5672);
  EXPECT_FALSE(Globals::QvAmqpTls);
  EXPECT_STREQ(Globals::QvAmqpCaCertificates, "");
  EXPECT_FALSE(Utils::BrokerTls().has_value());
}

TEST(SettingDecoder, RoundTripsThroughTheStoredForm) {
  // The values cover one character, exactly 8 bytes, 9 bytes crossing a block edge, commas and
  // "=", and the empty string.
  const std::string values[] = {"a", "quorvex", "exactly8", "nine char", "with, comma and = sign", ""};
  for (const auto& v : values) {
    const std::string stored = Utils::StoredForm(v);
    // Whatever the input length, the Base64-decoded stored bytes are a whole number of 8-byte
    // blocks.
    EXPECT_EQ(Utils::Base64Decode(stored).size() % 8, 0u) << v;
    EXPECT_EQ(Utils::dcd(stored), v) << v;
  }
  // Two encodings of the same text must match, so StoredForm gives the same output on every call.
  EXPECT_EQ(Utils::StoredForm("quorvex"), Utils::StoredForm("quorvex")) << "key and IV are fixed";
}

TEST(SettingDecoder, KeepsInnerNulsAndDropsTrailingOnes) {
  // The length-taking constructor keeps the embedded NUL; building from a char pointer would stop
  // at it.
  const std::string inner("ab\0cd", 5);
  EXPECT_EQ(Utils::dcd(Utils::StoredForm(inner)), inner);
  // "ab\0\0" comes back as "ab": trailing NULs are lost in the round trip, so a stored value
  // cannot end in NUL bytes.
  EXPECT_EQ(Utils::dcd(Utils::StoredForm(std::string("ab\0\0", 4))), "ab");
}

TEST(SettingDecoder, StoresAsciiOnly) {
  // C3 A9 is a two-byte UTF-8 character; a non-ASCII byte makes StoredForm throw rather than store
  // it.
  EXPECT_THROW(Utils::StoredForm("quorv\xC3\xA9x"), std::invalid_argument);
}

TEST(SettingDecoder, RejectsTextThatIsNotBase64) {
  // A character outside the Base64 alphabet is rejected with invalid_argument instead of being
  // partly decoded.
  EXPECT_THROW(Utils::dcd("not base64!"), std::invalid_argument);
  EXPECT_THROW(Utils::dcd("XBhiFgkfwXU"), std::invalid_argument);  // padding missing
}

TEST(SettingDecoder, RunsOnSeveralThreadsAtOnce) {
  const std::string stored = Utils::StoredForm("quorvex.responses");
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  // Each thread decodes the same stored text into its own result slot, so the threads share only
  // the read-only input.
  for (auto& r : results) threads.emplace_back([&r, &stored] { r = Utils::dcd(stored); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "quorvex.responses");
}

}  // namespace
