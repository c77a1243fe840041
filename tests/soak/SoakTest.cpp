// The fault-injection soak, short form: every kind of broker and network fault once, with one and
// with several calling threads. QV_SOAK_EVENTS, QV_SOAK_FAULTS and QV_SOAK_THREADS (the "several")
// make it the long run (README, "Reliability").
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cstdlib>
#include <iostream>

#include "Broker.h"
#include "Soak.h"

namespace QvMT4Connector {
namespace {

// A broker of the soak's own: it is restarted and memory-alarmed. The library reaches it through a
// proxy on another loopback address, port 5672 as the library always uses.
constexpr char kBroker[] = "127.0.0.3";
constexpr char kProxy[] = "127.0.0.30";

int FromEnvironment(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

class SoakTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One soak at a time on this machine (another build's, or a long run by hand); the lock goes
    // with the process.
    const int lock = open("/tmp/qv-broker-127.0.0.3.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) std::cerr << "soak: cannot take the broker's lock file" << std::endl;
    TestSupport::BrokerScript({"stop"}, kBroker);  // left over from an aborted run
    TestSupport::BrokerScript({"start"}, kBroker);
  }
  static void TearDownTestSuite() { TestSupport::BrokerScript({"stop"}, kBroker); }

  static void Soak(int threads) {
    Soak::Settings s;
    s.events = FromEnvironment("QV_SOAK_EVENTS", s.events);
    s.faults = FromEnvironment("QV_SOAK_FAULTS", s.faults);
    s.threads = threads;
    const auto f = Soak::Run(s, kBroker, kProxy);
    std::cout << "soak: " << f.Summary() << std::endl;
    ::testing::Test::RecordProperty("figures", f.Summary());

    EXPECT_EQ(f.events, s.events);
    EXPECT_EQ(f.faults, s.faults);
    EXPECT_EQ(f.okMissing, 0);
    EXPECT_EQ(f.duplicates, 0);
    EXPECT_EQ(f.garbled, 0);
    EXPECT_EQ(f.strangers, 0);
    EXPECT_EQ(f.roundsEndingInError, 0);
    EXPECT_EQ(f.okArrived, f.ok - f.okMissing);
    EXPECT_GT(f.ok, f.events / 2);  // the faults cost a few events each, not most of them
    EXPECT_EQ(f.repliesReceived, f.repliesPublished);
    EXPECT_EQ(f.replyDuplicates, 0);
  }
};

TEST_F(SoakTest, OneCallingThread) { Soak(1); }

TEST_F(SoakTest, SeveralCallingThreads) { Soak(FromEnvironment("QV_SOAK_THREADS", 4)); }

}  // namespace
}  // namespace QvMT4Connector
