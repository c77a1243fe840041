#pragma once
// The connector core: holds the user's credentials, owns the signal sender and the response
// receiver, and keeps the list of replies until the Expert Advisor takes them.
//
// Several Expert Advisors may call into the one core from their own threads. One state lock
// serialises everything that touches the sender, the receiver and the stored credentials, except the
// publications themselves: an order call takes the current sender under the lock and publishes
// without it, so that several calls wait for their confirms at once (the sender is safe for that);
// responsesLock guards only the reply list. Lock order: stateLock before membersLock and
// responsesLock, never the other way round.
//
// Every call has one deadline from its start (Amqp::CallDeadline): the round-trip limit plus the
// connection limit, 50 s; closing (QvDeInit, and the close after an "MT4002" reply) 2 s for both
// connections together. The wait for the state lock takes from it too. A close that cannot have the
// state lock within half its time aborts both connections without it (membersLock only), so that the
// call holding the lock fails at once and lets go.
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "amqp/Deadline.h"
#include "connector/interface/IAmqpReceiver.h"
#include "connector/interface/IAmqpSender.h"
#include "connector/interface/ILogger.h"
#include "connector/interface/IQvMT4.h"

namespace QvMT4Connector::Implementation {

class QvMT4 : public Interface::IQvMT4 {
 public:
  // Element 0: "OK" or "Error" ("" when nothing was attempted); element 1: the message for the EA.
  using StatusPair = std::array<std::string, 2>;

  QvMT4();

  std::string Init(const char* qvHost, const char* qvLoginEmail, const char* qvPassword, const char* qvSystemId,
                   double qvlotMultiplier, const char* mt4ExpertVersion) override;
  std::string DeInit() override;
  std::int32_t QvReadResponses() override;
  std::string QvNextResponse() override;
  std::string QvOrderOpen(const char* loginEmail, const char* password, const char* systemid, std::int32_t orderid,
                          const char* symbol, std::int32_t cmd, double volume, double price, double stoploss,
                          double takeprofit, const char* timeStamp, const char* mt4OrderComment,
                          const char* reserve) override;
  std::string QvOrderCancel(const char* loginEmail, const char* password, const char* systemid,
                            std::int32_t orderid, const char* mt4OrderComment, const char* reserve) override;
  std::string QvOrderClose(const char* loginEmail, const char* password, const char* systemid,
                           std::int32_t orderid, const char* symbol, std::int32_t cmd, double volume,
                           double closePrice, const char* mt4OrderComment, const char* reserve) override;
  std::string QvOrderModify(const char* loginEmail, const char* password, const char* systemid,
                            std::int32_t orderid, std::int32_t cmd, double oldPrice, double oldStoploss,
                            double oldProfitTarget, double newPrice, double newStoploss, double newProfitTarget,
                            const char* mt4OrderComment, const char* reserve) override;
  void ParamsRequest(const char* loginEmail, const char* password, const char* systemid, double QvLotMultiplier,
                     bool RoundDownLots, bool Ignore_MT4Stoploss, bool Ignore_MT4TakeProfit,
                     double SecondsBetweenPolling, bool SendOnlyMarketOrders, bool LockToChartSymbol,
                     bool ShowMessagesAsAlerts, bool TurnOnDebug, const char* EA_Version) override;
  void QvCancelAllPendingSignals(const char* loginEmail, const char* password) override;

  StatusPair ConnectSender(const char* qvHost, const char* qvLoginEmail, const char* qvPassword,
                           const char* qvSystemId);
  StatusPair ConnectReceiver(const char* qvHost, const char* qvLoginEmail, const char* qvPassword,
                             const char* qvSystemId);

  // Tests only (the exports never call it): drops the sender and the receiver without closing
  // them and empties the reply list, so each test starts from the state of a fresh library.
  static void ResetForTesting();

 private:
  // The class-wide members, made once on first use and never destroyed: they live until the
  // library is unloaded, and no destructor runs under the loader's lock on Windows.
  struct ClassState {
    std::shared_ptr<Interface::ILogger> log;
    Amqp::TimedMutex stateLock;  // guards the two members below and every object's credentials
    std::mutex membersLock;      // also held while either member is replaced or aborted
    // Shared: a publication goes on with the sender it began with, outside the state lock, while the
    // member may be replaced or closed.
    std::shared_ptr<Interface::IAmqpSender> amqpSender;
    std::unique_ptr<Interface::IAmqpReceiver> amqpReceiver;
    std::mutex responsesLock;  // guards responses
    std::list<std::string> responses;
  };
  static ClassState& classState();

  static std::string closeAMQP();
  // Closes the sender, then the receiver whatever became of the sender; the first failure's text or "OK".
  static std::string closeMembersLocked();
  // Aborts both members' connections, without the state lock.
  static void abortMembers();
  // The state lock, by the current call's deadline; throws when it cannot be had by then.
  static std::unique_lock<Amqp::TimedMutex> lockState();
  static std::string innerProcessing(const std::string& response);
  // "OK" once the broker took the login message, else the failure's text.
  std::string login(const char* loginEmail, const char* password, const char* systemid);

  // The *Locked operations expect stateLock to be held by the caller.
  StatusPair connectSenderLocked(const char* qvHost, const char* qvLoginEmail, const char* qvPassword,
                                 const char* qvSystemId);
  StatusPair connectReceiverLocked(const char* qvHost, const char* qvLoginEmail, const char* qvSystemId);
  Interface::IAmqpSender& senderLocked() const;
  // The current sender, taken under the state lock by the call's deadline; throws when there is none.
  std::shared_ptr<Interface::IAmqpSender> senderForCall() const;

  // Absent until the first Init; an absent argument stays absent.
  std::optional<std::string> qvHost;
  std::optional<std::string> qvLoginEmail;
  std::optional<std::string> qvPassword;
  std::optional<std::string> qvSystemId;
};

}  // namespace QvMT4Connector::Implementation
