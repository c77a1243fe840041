#include "connector/implementation/QvMT4.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "amqp/Amqp.h"
#include "connector/Globals.h"
#include "connector/implementation/BrokerConnection.h"
#include "connector/interface/FAmqpReceiver.h"
#include "connector/interface/FAmqpSender.h"
#include "connector/interface/FLogger.h"

namespace QvMT4Connector::Implementation {
using Interface::ILogger;
using Interface::LogValue;

namespace {
constexpr char kCloseTrigger[] = "MT4002";

// One call's deadline: time for a connection attempt and a round trip after it, as the longest call needs.
constexpr auto kCallLimit = Amqp::DefaultConnectionTimeout + Amqp::DefaultContinuationTimeout;
// Closing both connections: well inside the 2.5 s that a terminal gives an Expert Advisor's OnDeinit.
constexpr std::chrono::milliseconds kCloseLimit{2000};
// Of the five closing handshakes (the sender's channel and connection, the receiver's queue, channel and
// connection), the sender's two.
constexpr int kSenderHandshakes = 2, kAllHandshakes = 5;

struct CallLimit : Amqp::CallDeadline {
  CallLimit() : CallDeadline(Amqp::Deadline::after(kCallLimit)) {}
};

std::optional<std::string> copyText(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

const char* textOf(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// The binding key ends in the system id, so "*" or "#" in it would bind the private queue to the
// replies of other systems (and their "MT4002" would end this session). Every terminal logs in as
// the same broker user, so the broker cannot stop that: the id is refused before anything is made.
void refuseWildcardSystemId(const char* systemId) {
  if (systemId == nullptr) return;
  const std::string_view id(systemId);
  const auto wildcard = id.find_first_of("*#");
  if (wildcard == std::string_view::npos) return;
  throw std::invalid_argument("The system id \"" + std::string(id) + "\" contains \"" + id[wildcard] +
                              "\", a wildcard of the broker's routing that would receive the replies of other "
                              "systems. Nothing was connected or sent.");
}

// What tells the sender's connection step from the receiver's; the steps are the same.
struct ConnectTexts {
  const char* member;       // the member's name in log lines
  const char* connected;    // message of the success pair
  const char* notConnected; // message of the pair for a missing object, and prefix of a failure
  const char* fatalFormat;
};

constexpr ConnectTexts kSenderTexts{"amqpSender", Globals::SENDER_CONNECTED, Globals::SENDER_ERROR,
                                    "Init amqpSender result: {0} "};
constexpr ConnectTexts kReceiverTexts{"amqpReceiver", Globals::RECEIVER_CONNECTED, Globals::RECEIVER_ERROR,
                                      "Init amqpReceiver result: {0} "};

// A replaced sender or receiver still holds its broker connection; close it so none leaks.
// Its failures (often just "already closed") do not concern the caller.
template <class Member>
void closeReplaced(ILogger& log, Member& old, const char* name) {
  try {
    old.Close();
  } catch (const std::exception& e) {
    log.DebugFormat("Closing the replaced {0} failed: {1}", name, e.what());
  }
}

// Makes the object, stores it at once, connects it, and reports the outcome as a status pair.
template <class Slot, class Make>
QvMT4::StatusPair connectMember(ILogger& log, std::mutex& membersLock, Slot& member,
                                const ConnectTexts& texts, Make make) {
  QvMT4::StatusPair pair;
  log.Debug(std::string("Init ") + texts.member + "...");
  try {
    auto made = make();
    if (made) {
      if (member) closeReplaced(log, *member, texts.member);
      {
        std::lock_guard<std::mutex> members(membersLock);
        member = std::move(made);
      }
      member->Connect();
      pair = {Globals::OK, texts.connected};
    } else {
      // A factory that answers with nothing leaves the previous object in place, unused.
      pair = {Globals::Error, texts.notConnected};
    }
  } catch (const std::exception& e) {
    const std::string reason = e.what();
    pair = {Globals::Error, reason.empty() ? std::string(texts.notConnected)
                                           : std::string(texts.notConnected) + " Error: " + reason};
    log.FatalFormat(texts.fatalFormat, pair[1]);
    return pair;
  }
  log.Debug(pair[0]);
  log.Debug(pair[1]);
  return pair;
}
}  // namespace

QvMT4::ClassState& QvMT4::classState() {
  static ClassState* state = [] {
    auto* s = new ClassState;
    s->log = Interface::FLogger::Create("QvMT4");
    return s;
  }();
  return *state;
}

QvMT4::QvMT4() { classState(); }

std::string QvMT4::Init(const char* qvHost_, const char* qvLoginEmail_, const char* qvPassword_,
                        const char* qvSystemId_, double qvlotMultiplier, const char* mt4ExpertVersion) {
  refuseWildcardSystemId(qvSystemId_);
  ClassState& cs = classState();
  CallLimit call;
  const auto state = lockState();
  qvHost = copyText(qvHost_);
  qvLoginEmail = copyText(qvLoginEmail_);
  qvPassword = copyText(qvPassword_);
  qvSystemId = copyText(qvSystemId_);

  cs.log->InfoFormat(
      "QvMT4 init: MT4 EA Version={4}, QvHost={5}, QvLoginEmail={0}, QvPassword={1}, QvSystemId={2}, "
      "QvlotMultiplier={3}",
      {qvLoginEmail_, "***", qvSystemId_, qvlotMultiplier, mt4ExpertVersion, qvHost_});

  const StatusPair s = connectSenderLocked(qvHost_, qvLoginEmail_, qvPassword_, qvSystemId_);
  const StatusPair r = connectReceiverLocked(qvHost_, qvLoginEmail_, qvSystemId_);
  if (s[0] == Globals::OK && r[0] == Globals::OK) {
    cs.log->Info("Send a login request to Quorvex.");
    // The service knows of the session only once the broker took the login: anything else is the
    // result, and both connections stay so that QvInit can simply be called again.
    const std::string sent = login(qvLoginEmail_, qvPassword_, qvSystemId_);
    return sent == Globals::OK ? "ok" : sent;
  }
  return s[1] + " | " + r[1];
}

QvMT4::StatusPair QvMT4::ConnectSender(const char* qvHost_, const char* qvLoginEmail_, const char* qvPassword_,
                                       const char* qvSystemId_) {
  CallLimit call;
  const auto state = lockState();
  return connectSenderLocked(qvHost_, qvLoginEmail_, qvPassword_, qvSystemId_);
}

QvMT4::StatusPair QvMT4::ConnectReceiver(const char* qvHost_, const char* qvLoginEmail_, const char*,
                                         const char* qvSystemId_) {
  CallLimit call;
  const auto state = lockState();
  return connectReceiverLocked(qvHost_, qvLoginEmail_, qvSystemId_);
}

QvMT4::StatusPair QvMT4::connectSenderLocked(const char* qvHost_, const char* qvLoginEmail_,
                                             const char* qvPassword_, const char* qvSystemId_) {
  ClassState& cs = classState();
  return connectMember(*cs.log, cs.membersLock, cs.amqpSender, kSenderTexts, [&] {
    return Interface::FAmqpSender::Create(qvHost_, Globals::QvAmqpPort, qvLoginEmail_, qvPassword_, qvSystemId_);
  });
}

QvMT4::StatusPair QvMT4::connectReceiverLocked(const char* qvHost_, const char* qvLoginEmail_,
                                               const char* qvSystemId_) {
  ClassState& cs = classState();
  return connectMember(*cs.log, cs.membersLock, cs.amqpReceiver, kReceiverTexts, [&] {
    return Interface::FAmqpReceiver::Create(qvHost_, Globals::QvAmqpPort, qvLoginEmail_, qvSystemId_);
  });
}

std::string QvMT4::login(const char* loginEmail, const char* password, const char* systemid) {
  try {
    return senderLocked().SendLogin(loginEmail, password, systemid);
  } catch (const std::exception& e) {
    classState().log->ErrorFormat("login: {0}", e.what());
    return *e.what() != '\0' ? e.what() : "The login message was not sent.";
  }
}

std::string QvMT4::DeInit() { return closeAMQP(); }

std::unique_lock<Amqp::TimedMutex> QvMT4::lockState() { return LockForCall(classState().stateLock); }

std::shared_ptr<Interface::IAmqpSender> QvMT4::senderForCall() const {
  const auto state = lockState();
  senderLocked();  // throws when there is none
  return classState().amqpSender;
}

std::string QvMT4::closeAMQP() {
  ClassState& cs = classState();
  Amqp::CallDeadline call(Amqp::Deadline::after(kCloseLimit));
  const auto deadline = Amqp::CallDeadline::current();
  std::unique_lock<Amqp::TimedMutex> state(cs.stateLock, std::defer_lock);
  if (!state.try_lock_until(deadline.share(2).at())) {
    // The call that holds the lock waits for the broker: end its wait, and its connection, now.
    cs.log->WarnFormat("Closing: another call still uses the connections after {0} ms; both are aborted.",
                       std::to_string(deadline.elapsedMs()));
    abortMembers();
    if (!state.try_lock_until(deadline.at())) {
      const std::string text = "The connections were aborted, but another call of the library still ran after " +
                               std::to_string(deadline.elapsedMs()) + " ms; they were not closed in order.";
      cs.log->Error(text);
      return text;
    }
  }
  return closeMembersLocked();
}

std::string QvMT4::closeMembersLocked() {
  ClassState& cs = classState();
  std::string failure;
  if (cs.amqpSender) {
    // The sender's handshakes get their share of the time, so that the receiver's still have theirs.
    const auto left = Amqp::CallDeadline::current().remaining();
    Amqp::CallDeadline share(Amqp::Deadline::after(left / kAllHandshakes * kSenderHandshakes));
    try {
      cs.amqpSender->Close();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  // The receiver is closed whatever became of the sender: neither connection outlives the close.
  if (cs.amqpReceiver) {
    try {
      cs.amqpReceiver->Close();
    } catch (const std::exception& e) {
      if (failure.empty()) {
        failure = e.what();
      } else {
        cs.log->ErrorFormat("Closing the receiver failed too: {0}", e.what());
      }
    }
  }
  return failure.empty() ? std::string(Globals::OK) : failure;
}

void QvMT4::abortMembers() {
  ClassState& cs = classState();
  std::lock_guard<std::mutex> members(cs.membersLock);
  if (cs.amqpSender) cs.amqpSender->Abort();
  if (cs.amqpReceiver) cs.amqpReceiver->Abort();
}

std::int32_t QvMT4::QvReadResponses() {
  ClassState& cs = classState();
  CallLimit call;
  std::unique_lock<Amqp::TimedMutex> state;
  try {
    state = lockState();
  } catch (const std::exception& e) {
    cs.log->FatalFormat("QvReadResponses: {0} ", e.what());
    return Globals::RESPONSE_ERROR;
  }
  if (!cs.amqpReceiver) return Globals::RESPONSE_ERROR;
  try {
    StatusPair pair;
    if (!cs.amqpReceiver->IsOpen()) {
      pair = connectReceiverLocked(textOf(qvHost), textOf(qvLoginEmail), textOf(qvSystemId));
    }
    std::size_t waiting = 0;
    {
      std::lock_guard<std::mutex> replies(cs.responsesLock);
      if (!pair[0].empty()) cs.responses.push_back(pair[1]);
      cs.amqpReceiver->getAmqpResponses(cs.responses);
      waiting = cs.responses.size();
    }
    return static_cast<std::int32_t>(
        std::min<std::size_t>(waiting, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
  } catch (const std::exception& e) {
    cs.log->FatalFormat("QvReadResponses: {0} ", e.what());
    return Globals::RESPONSE_ERROR;
  }
}

std::string QvMT4::QvNextResponse() {
  ClassState& cs = classState();
  {
    CallLimit call;
    const auto state = lockState();
    if (!cs.amqpReceiver) return Globals::Error;
  }
  std::optional<std::string> taken;
  {
    std::lock_guard<std::mutex> replies(cs.responsesLock);
    if (!cs.responses.empty()) {
      taken = std::move(cs.responses.front());
      cs.responses.pop_front();
    }
  }
  if (!taken) return "";
  // Outside both locks: closing takes the state lock itself.
  innerProcessing(*taken);
  return *taken;
}

std::string QvMT4::innerProcessing(const std::string& response) {
  if (response.compare(0, sizeof(kCloseTrigger) - 1, kCloseTrigger) != 0) return "";
  const std::string closed = closeAMQP();
  // The reply goes to the Expert Advisor whatever closing did; the failure is only logged.
  if (closed != Globals::OK) classState().log->ErrorFormat("Closing after an MT4002 reply failed: {0}", closed);
  return response;
}

Interface::IAmqpSender& QvMT4::senderLocked() const {
  ClassState& cs = classState();
  if (!cs.amqpSender) throw std::runtime_error("No Quorvex signals sender: QvInit has not made one.");
  return *cs.amqpSender;
}

std::string QvMT4::QvOrderOpen(const char* loginEmail, const char* password, const char* systemid,
                               std::int32_t orderid, const char* symbol, std::int32_t cmd, double volume,
                               double price, double stoploss, double takeprofit, const char* timeStamp,
                               const char* mt4OrderComment, const char* reserve) {
  CallLimit call;
  return senderForCall()->SendOpenOrder(loginEmail, password, systemid, orderid, symbol, cmd, volume, price, stoploss,
                                      takeprofit, timeStamp, mt4OrderComment, reserve);
}

std::string QvMT4::QvOrderCancel(const char* loginEmail, const char* password, const char* systemid,
                                 std::int32_t orderid, const char* mt4OrderComment, const char* reserve) {
  CallLimit call;
  return senderForCall()->SendCancelOrder(loginEmail, password, systemid, orderid, mt4OrderComment, reserve);
}

std::string QvMT4::QvOrderClose(const char* loginEmail, const char* password, const char* systemid,
                                std::int32_t orderid, const char* symbol, std::int32_t cmd, double volume,
                                double closePrice, const char* mt4OrderComment, const char* reserve) {
  CallLimit call;
  return senderForCall()->SendOrderClose(loginEmail, password, systemid, orderid, symbol, cmd, volume, closePrice,
                                       mt4OrderComment, reserve);
}

std::string QvMT4::QvOrderModify(const char* loginEmail, const char* password, const char* systemid,
                                 std::int32_t orderid, std::int32_t cmd, double oldPrice, double oldStoploss,
                                 double oldProfitTarget, double newPrice, double newStoploss,
                                 double newProfitTarget, const char* mt4OrderComment, const char* reserve) {
  CallLimit call;
  return senderForCall()->SendOrderModify(loginEmail, password, systemid, orderid, cmd, oldPrice, oldStoploss,
                                        oldProfitTarget, newPrice, newStoploss, newProfitTarget, mt4OrderComment,
                                        reserve);
}

void QvMT4::ParamsRequest(const char* loginEmail, const char* password, const char* systemid,
                          double QvLotMultiplier, bool RoundDownLots, bool Ignore_MT4Stoploss,
                          bool Ignore_MT4TakeProfit, double SecondsBetweenPolling, bool SendOnlyMarketOrders,
                          bool LockToChartSymbol, bool ShowMessagesAsAlerts, bool TurnOnDebug,
                          const char* EA_Version) {
  ClassState& cs = classState();
  // The password stays out of the log, as in the start-up line.
  cs.log->DebugFormat("ParamsRequest {0} {1} {2}", loginEmail, "***", systemid);
  CallLimit call;
  senderForCall()->SendParamsRequest(loginEmail, password, systemid, QvLotMultiplier, RoundDownLots,
                                   Ignore_MT4Stoploss, Ignore_MT4TakeProfit, SecondsBetweenPolling,
                                   SendOnlyMarketOrders, LockToChartSymbol, ShowMessagesAsAlerts, TurnOnDebug,
                                   EA_Version);
}

void QvMT4::QvCancelAllPendingSignals(const char* loginEmail, const char* password) {
  CallLimit call;
  senderForCall()->QvCancelAllPendingSignals(loginEmail, password);
}

void QvMT4::ResetForTesting() {
  ClassState& cs = classState();
  std::lock_guard<Amqp::TimedMutex> state(cs.stateLock);
  {
    std::lock_guard<std::mutex> members(cs.membersLock);
    cs.amqpSender.reset();
    cs.amqpReceiver.reset();
  }
  std::lock_guard<std::mutex> replies(cs.responsesLock);
  cs.responses.clear();
}

}  // namespace QvMT4Connector::Implementation
