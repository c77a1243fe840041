#pragma once
// The fault-injection soak: order events and settings reports through the facade, a broker fault
// every so many events, and every event's result matched with what a consumer on the signals
// exchange received. The broker is a private one (the soak restarts it and raises its memory alarm);
// the library reaches it through a TcpProxy that the soak can cut.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace QvMT4Connector::Soak {

struct Settings {
  int events = 1000;
  int faults = 11;  // one of each kind
  int threads = 1;
};

// The faults, injected in this rotation.
enum class Fault {
  SenderClosedBetweenCalls,
  SenderClosedAwaitingConfirm,
  ReceiverClosedBetweenCalls,
  ReceiverClosedAwaitingReply,
  ExchangeDeleted,
  BrokerRestart,
  CutBetweenCalls,
  CutAtPublication,
  CutAfterPublicationArrived,
  MemoryAlarm,
  ReplyQueueDeleted,
};
constexpr int kFaultKinds = 11;
const char* FaultName(Fault f);

struct Figures {
  int events = 0;       // order events and settings reports
  int ok = 0;           // order events answered "OK"
  int errors = 0;       // order events answered with an error text
  int okArrived = 0;
  int okMissing = 0;    // must be 0
  int errorMissing = 0;
  int errorArrived = 0; // allowed: the confirm was lost with the connection
  int paramsArrived = 0;  // settings reports have no result; they may be lost at a fault
  int paramsMissing = 0;
  int duplicates = 0;   // events received more than once; must be 0
  int garbled = 0;      // received texts that differ from the event's text; must be 0
  int strangers = 0;    // received texts of no event of this run; must be 0
  int faults = 0;
  int threads = 0;
  int roundsEndingInError = 0;  // rounds whose last order event failed: no recovery; must be 0
  int repliesPublished = 0;
  int repliesReceived = 0;  // each once; must equal repliesPublished
  int replyDuplicates = 0;
  std::chrono::milliseconds longestCall{0};
  std::vector<std::string> errorTexts;  // one sample per distinct error text
  std::string Summary() const;
};

// Runs the soak against the broker on brokerAddress, with the library connecting through a proxy
// that listens on proxyAddress:5672. Throws when a fault cannot be injected.
Figures Run(const Settings& settings, const std::string& brokerAddress, const std::string& proxyAddress);

}  // namespace QvMT4Connector::Soak
