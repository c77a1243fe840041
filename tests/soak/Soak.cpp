/*
 * Drives the connector facade through a soak run: many order and settings events split into
 * rounds, with one broker or network fault injected before every round after the first, then
 * counts what the broker actually received. Runner routes the library's traffic through a TcpProxy
 * it owns, so TCP faults can be aimed at one connection. A Collector queue bound with the run's
 * routing key captures every published signal, and a ReplyPublisher feeds the library's receiver.
 * Each round runs its slice of events on several threads and records each call's result and
 * duration in records_, then checks how the round ended and exchanges replies. After QvDeInit,
 * tally compares the collected texts with the expected ones into Figures.
 */
#include "Soak.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Broker.h"
#include "BrokerPeers.h"
#include "Deployment.h"
#include "TcpProxy.h"
#include "amqp/Amqp.h"
#include "connector/Globals.h"
#include "connector/RaRU4DAV.h"

namespace QvMT4Connector::Soak {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TestSupport::Deployment;
using TestSupport::TcpProxy;

// The test e-mail and password used by every facade call of the run.
constexpr auto& kEmail = TestSupport::kTestEmail;
constexpr auto& kPassword = TestSupport::kTestPassword;
// The stored credentials as every signal carries them: Base64 of "trader", Base64 three times of "secret".
constexpr char kCredentials[] = "dHJhZGVy,WXpKV2FtTnRWakE9,";
// The comment sent with each order event; ExpectedText carries its Base64 form.
constexpr char kComment[] = "soak";  // Base64 "c29haw=="
// The heartbeats that tell the library's two connections apart on the broker.
constexpr int kSenderHeartbeat = 31;
constexpr int kReceiverHeartbeat = 30;
// Replies published and awaited in every round, after the round's events.
constexpr int kRepliesPerRound = 3;
// How long the memory alarm is held while a batch of events waits to publish.
constexpr auto kAlarmLength = 3s;

enum class Kind { Open, Close, Cancel, Modify, Params };
// The kind cycles with the id: id 7 gives Close, id 9 gives Params.
Kind KindOf(int id) { return static_cast<Kind>(id % 5); }

// The text that the library must publish for event `id`.
std::string ExpectedText(int id, const std::string& sys) {
  // The fields shared by every text: the stored credentials, the system id and a closing comma.
  const std::string common = std::string(kCredentials) + sys + ",";
  const std::string comment = "c29haw==,,";
  const auto n = std::to_string(id);
  switch (KindOf(id)) {
    case Kind::Open:
      return "Open," + common + comment + n + ",EURUSD,0,0.1,1.30512,1.3,0,2013.06.14 10:30:00";
    case Kind::Close:
      return "Close," + common + comment + n + ",EURUSD,0,0.1,1.3075";
    case Kind::Cancel:
      return "Cancel," + common + comment + n;
    case Kind::Modify:
      return "Replace," + common + comment + n + ",2,1.2999,1.29,1.32,1.3,1.295,0";
    case Kind::Params:
      // A settings report carries no comment, so its comment and reserve fields are empty; "v<id>"
      // as the version is what lets IdOf find the event.
      return "Params," + common + ",,1.0,v" + n + ",1.5,True,False,False,2,False,True,False,False";
  }
  return {};
}

// The event id inside a received text: the order id, or the number of a settings report's version.
std::optional<int> IdOf(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  // Splits on every comma, keeping empty fields between commas.
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  try {
    // For "Params,user,password,sys,comment,reserve,1.0,v12" field 7 is "v12", which gives 12.
    if (fields.size() > 7 && fields[0] == "Params" && fields[7].size() > 1 && fields[7][0] == 'v') {
      return std::stoi(fields[7].substr(1));
    }
    // For order texts field 6 is the order id; a field that is not a number makes stoi throw, and
    // the catch turns that into nullopt.
    if (fields.size() > 6 && fields[0] != "Params") return std::stoi(fields[6]);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

struct EventRecord {
  // Set only after the facade call returns; tally throws for an event whose flag is still false.
  bool called = false;
  std::optional<std::string> result;  // none for a settings report
  Clock::duration took{};
};

// An exclusive queue bound to the signals exchange with the run's routing key, drained into a list.
class Collector {
 public:
  Collector(std::string address, std::string routingKey) : address_(std::move(address)), key_(std::move(routingKey)) {
    Open();
  }
  // Replaces the connection, the channel and the queue; called again after a broker restart, when
  // the old queue no longer exists.
  void Open() {
    connection_ = TestSupport::ServiceConnection(address_);
    channel_ = connection_->CreateModel();
    // An empty name asks the broker to name the queue; the name it assigns is kept for the binding
    // and for each get.
    queue_ = channel_->QueueDeclare("", false, true, true).QueueName;
    Rebind();
  }
  // Deleting the exchange deleted the binding too.
  void Rebind() { channel_->QueueBind(queue_, Deployment::SignalsExchange, key_); }
  void Drain() {
    while (auto m = channel_->BasicGet(queue_, true)) texts.push_back(m->Body);
  }
  std::vector<std::string> texts;

 private:
  std::string address_, key_, queue_;
  std::shared_ptr<Amqp::Connection> connection_;
  std::shared_ptr<Amqp::Channel> channel_;
};

class Runner {
 public:
  // The members are initialised in declaration order, so broker_ already holds the moved address
  // when proxy_, collector_ and replies_ use it, and sys_ is set before the collector's routing
  // key is built.
  Runner(const Settings& s, std::string brokerAddress, const std::string& proxyAddress)
      : settings_(s),
        broker_(std::move(brokerAddress)),
        proxy_(broker_, 5672, proxyAddress, 5672),
        proxyAddress_(proxyAddress),
        sys_(TestSupport::UniqueId()),
        records_(static_cast<std::size_t>(s.events)),
        collector_(broker_, "mt4_signal." + std::string(kEmail) + "." + sys_),
        replies_(std::make_unique<TestSupport::ReplyPublisher>(broker_)) {}

  Figures Run() {
    // Initialising with the proxy address sends the library's connections through the proxy; any
    // result other than "ok" aborts the run.
    const auto init = RaRU4DAV::QvInit(proxyAddress_.c_str(), kEmail, kPassword, sys_.c_str(), 1, "2.1");
    if (init != "ok") throw std::runtime_error("QvInit through the proxy: " + init);
    const int faults = std::max(0, settings_.faults);
    // A negative fault count clamps to zero, which leaves one round without faults.
    const int rounds = faults + 1;
    int next = 0;
    for (int r = 0; r < rounds; ++r) {
      // The multiply is done in long long. With 10 events and 3 rounds the ends are 3, 6 and 10.
      const int end = static_cast<int>((static_cast<long long>(settings_.events) * (r + 1)) / rounds);
      if (r > 0) {
        // Drains before the fault, so texts already queued survive a restart or an exchange
        // deletion that loses the queue.
        collector_.Drain();
        // Round 1 gets the first fault kind, and the kinds wrap around after kFaultKinds rounds.
        inject(static_cast<Fault>((r - 1) % kFaultKinds), next, end);
        ++figures_.faults;
        settleReceiver();
      }
      // Taken after inject, so the recovery check skips events the fault itself made.
      const int first = next;
      runEvents(next, end);
      next = end;
      checkRecovered(first, end);
      exchangeReplies();
    }
    RaRU4DAV::QvDeInit();
    // Waits up to 10 s for the queue to go quiet; the result is ignored, and tallying goes ahead
    // either way.
    TestSupport::WaitUntil([&] { return drainedTwice(); }, 10s);
    tally();
    return figures_;
  }

 private:
  // One event through the facade, as the Expert Advisor makes it.
  void call(int id) {
    // Each id is handed out once by runEvents' atomic cursor, so each slot is written by one
    // thread only, without a lock.
    auto& rec = records_[static_cast<std::size_t>(id)];
    const auto n = std::to_string(id);
    const auto start = Clock::now();
    const char* s = sys_.c_str();
    switch (KindOf(id)) {
      case Kind::Open:
        rec.result = RaRU4DAV::QvOrderOpen(kEmail, kPassword, s, id, "EURUSD", 0, 0.1, 1.30512, 1.3, 0,
                                           "2013.06.14 10:30:00", kComment);
        break;
      case Kind::Close:
        rec.result = RaRU4DAV::QvOrderClose(kEmail, kPassword, s, id, "EURUSD", 0, 0.1, 1.3075, kComment);
        break;
      case Kind::Cancel:
        rec.result = RaRU4DAV::QvOrderCancel(kEmail, kPassword, s, id, kComment);
        break;
      case Kind::Modify:
        rec.result = RaRU4DAV::QvOrderModify(kEmail, kPassword, s, id, 2, 1.2999, 1.29, 1.32, 1.3, 1.295, 0, kComment);
        break;
      case Kind::Params:
        // The report's result is not kept, so rec.result stays empty; the temporary "v<id>" text
        // lives until the call returns.
        RaRU4DAV::ParamsRequest(kEmail, kPassword, s, 1.5, 1, 0, 0, 2, 0, 1, 0, 0, ("v" + n).c_str());
        break;
    }
    rec.took = Clock::now() - start;
    rec.called = true;
  }

  // Events [from, to) from the configured number of threads; `next` ends at `to`.
  void runEvents(int from, int to) {
    // cursor++ hands each id to exactly one worker; the calling thread works too, so
    // settings_.threads threads run in all, or the caller alone when threads is 1 or less.
    std::atomic<int> cursor{from};
    auto work = [&] {
      for (int id; (id = cursor++) < to;) call(id);
    };
    std::vector<std::thread> threads;
    for (int t = 1; t < settings_.threads; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
  }

  // The broker's record of the library's sender or receiver connection: the only one with that heartbeat.
  TestSupport::BrokerConnection connectionWithHeartbeat(int heartbeat) {
    std::vector<TestSupport::BrokerConnection> found;
    // Polls the broker's connection list for up to 20 s until exactly one connection has this
    // heartbeat.
    TestSupport::WaitUntil(
        [&] {
          found.clear();
          for (const auto& c : TestSupport::BrokerConnections(broker_)) {
            if (c.heartbeat == heartbeat) found.push_back(c);
          }
          return found.size() == 1;
        },
        20s);
    if (found.size() != 1) {
      throw std::runtime_error("the broker lists " + std::to_string(found.size()) +
                               " connections with heartbeat " + std::to_string(heartbeat) + ", not one");
    }
    return found[0];
  }

  // Runs `inFlight` on its own thread while the proxy holds the bytes it sends on the connection with
  // that heartbeat; once they are held, the broker closes that connection.
  void closeWhileHeld(int heartbeat, const std::function<void()>& inFlight) {
    const auto c = connectionWithHeartbeat(heartbeat);
    proxy_.Arm(c.peerPort, TcpProxy::Fault::Hold);
    // Gives the proxy's loop time to take the Arm command before the calls start.
    std::this_thread::sleep_for(100ms);  // the proxy's loop takes the command
    std::thread t(inFlight);
    const bool held = TestSupport::WaitUntil([&] { return proxy_.Holding(); }, 20s);
    // The connection is force-closed only once the proxy reports held bytes.
    if (held) TestSupport::ForceCloseConnection(c.pid, broker_);
    t.join();
    // Released only after join, so the calls in flight must return on the closed connection, not
    // on bytes let through.
    proxy_.Release();
    if (!held) throw std::runtime_error("the proxy never held the call's bytes");
  }

  void cutAt(TcpProxy::Fault fault, int from, int to) {
    // The fault is armed on the sender's connection, and the batch then runs into it.
    proxy_.Arm(connectionWithHeartbeat(kSenderHeartbeat).peerPort, fault);
    std::this_thread::sleep_for(100ms);
    runEvents(from, to);
  }

  void setAlarm(bool on) {
    // A tiny watermark raises the memory alarm; 0.4 lowers it again.
    TestSupport::BrokerScript({"ctl", "set_vm_memory_high_watermark", on ? "0.000001" : "0.4"}, broker_);
  }

  // Injects one fault; the events it makes itself come from [next, end) and advance `next`. Where a
  // fault meets calls in flight, every calling thread makes one.
  void inject(Fault f, int& next, int end) {
    // take hands out ids of the round one at a time and gives -1 once they run out.
    const auto take = [&] { return next < end ? next++ : -1; };
    const int from = next;
    // batch moves next to min(end, from + threads), one event for each calling thread; an empty
    // slice skips the fault.
    const auto batch = [&] { return next = std::min(end, from + settings_.threads); };
    switch (f) {
      case Fault::SenderClosedBetweenCalls:
        TestSupport::ForceCloseConnection(connectionWithHeartbeat(kSenderHeartbeat).pid, broker_);
        break;
      case Fault::SenderClosedAwaitingConfirm:
        if (const int to = batch(); to > from) closeWhileHeld(kSenderHeartbeat, [this, from, to] { runEvents(from, to); });
        break;
      case Fault::ReceiverClosedBetweenCalls:
        TestSupport::ForceCloseConnection(connectionWithHeartbeat(kReceiverHeartbeat).pid, broker_);
        break;
      case Fault::ReceiverClosedAwaitingReply:
        closeWhileHeld(kReceiverHeartbeat, [this] { takeReplies(); });
        break;
      case Fault::ExchangeDeleted: {
        // The three events are sent while the exchange is missing; the exchange is then declared
        // again as a topic exchange, and the collector rebinds.
        TestSupport::ServiceConnection(broker_)->CreateModel()->ExchangeDelete(Deployment::SignalsExchange, false);
        for (int i = 0; i < 3; ++i) {
          if (const int id = take(); id >= 0) call(id);
        }
        TestSupport::ServiceConnection(broker_)->CreateModel()->ExchangeDeclare(Deployment::SignalsExchange, "topic",
                                                                                true, false);
        collector_.Rebind();
        break;
      }
      case Fault::BrokerRestart:
        // The publisher is dropped before the stop, and the collector reopened after the start,
        // since its queue did not survive.
        replies_.reset();
        TestSupport::BrokerScript({"stop"}, broker_);
        TestSupport::BrokerScript({"start"}, broker_);
        collector_.Open();
        replies_ = std::make_unique<TestSupport::ReplyPublisher>(broker_);
        break;
      case Fault::CutBetweenCalls:
        proxy_.CutAll();
        break;
      case Fault::CutAtPublication:
        if (const int to = batch(); to > from) cutAt(TcpProxy::Fault::Drop, from, to);
        break;
      case Fault::CutAfterPublicationArrived:
        if (const int to = batch(); to > from) cutAt(TcpProxy::Fault::Deliver, from, to);
        break;
      case Fault::MemoryAlarm: {
        // Publishers block while it lasts: the events wait, then go through.
        setAlarm(true);
        const int to = batch();
        // The thread captures from and to by reference; it is joined before they leave scope.
        std::thread events([&] { runEvents(from, to); });
        std::this_thread::sleep_for(kAlarmLength);
        setAlarm(false);
        events.join();
        break;
      }
      case Fault::ReplyQueueDeleted:
        // Deletes each queue whose name starts with "mt4_client_".
        for (const auto& name : replyQueues()) TestSupport::BrokerScript({"ctl", "delete_queue", "-p", Deployment::VirtualHost, name}, broker_);
        break;
    }
  }

  std::vector<std::string> replyQueues() {
    std::vector<std::string> names;
    std::istringstream in(TestSupport::BrokerScript({"ctl", "list_queues", "-p", Deployment::VirtualHost, "name"}, broker_));
    for (std::string line; std::getline(in, line);) {
      // rfind from position 0 tests for the prefix only.
      if (line.rfind("mt4_client_", 0) == 0) names.push_back(line);
    }
    return names;
  }

  // One poll: QvReadResponses and a QvNextResponse for each entry counted. Returns the entries that
  // are neither replies nor the receiver's "connected" status.
  std::vector<std::string> takeReplies() {
    std::vector<std::string> other;
    const int n = RaRU4DAV::QvReadResponses();
    // A negative count is reported as an error text and not read further.
    if (n < 0) other.push_back("QvReadResponses: " + std::to_string(n));
    for (int i = 0; i < n; ++i) {
      const auto entry = RaRU4DAV::QvNextResponse();
      if (entry.rfind("reply-", 0) == 0) {
        // Counts each reply text; a second or later copy of the same "reply-N" counts as a
        // duplicate.
        if (++replyCounts_[entry] > 1) ++figures_.replyDuplicates;
        ++figures_.repliesReceived;
      } else if (entry != Globals::RECEIVER_CONNECTED) {
        other.push_back(entry);
      }
    }
    return other;
  }

  // Polls until one poll brings no error: the receiver's queue is then declared and bound.
  void settleReceiver() {
    std::vector<std::string> last;
    // Polls for up to 60 s until one poll reports nothing besides replies and the connected
    // status; the last report goes into the exception.
    const bool settled = TestSupport::WaitUntil([&] { return (last = takeReplies()).empty(); }, 60s);
    if (!settled) throw std::runtime_error("the receiver did not recover: " + (last.empty() ? "" : last[0]));
  }

  // Replies published while the receiver is settled must each arrive once, at the next polls.
  void exchangeReplies() {
    const int before = figures_.repliesReceived;
    for (int i = 0; i < kRepliesPerRound; ++i) {
      // Each body is numbered across the whole run, so a duplicate can be told from a new reply.
      replies_->Publish("tsqv.response.human.ok." + sys_, "reply-" + std::to_string(figures_.repliesPublished++));
    }
    std::vector<std::string> other;
    TestSupport::WaitUntil(
        [&] {
          auto o = takeReplies();
          other.insert(other.end(), o.begin(), o.end());
          return figures_.repliesReceived - before >= kRepliesPerRound;
        },
        10s);
    // A shortfall in replies after the 10 s wait does not throw here; it shows only in the
    // published and received counts.
    if (!other.empty()) throw std::runtime_error("a settled receiver reported: " + other[0]);
  }

  // The last order event of a round must have succeeded: the library recovered from the fault.
  void checkRecovered(int from, int to) {
    // Walks back to the last event with a result and skips settings reports; a round made only of
    // settings reports checks nothing.
    for (int id = to - 1; id >= from; --id) {
      const auto& rec = records_[static_cast<std::size_t>(id)];
      if (!rec.result) continue;
      if (*rec.result != Globals::OK) ++figures_.roundsEndingInError;
      return;
    }
  }

  bool drainedTwice() {
    const auto before = collector_.texts.size();
    collector_.Drain();
    std::this_thread::sleep_for(200ms);
    collector_.Drain();
    // True when two drains 200 ms apart add no texts.
    return collector_.texts.size() == before;
  }

  void tally() {
    std::map<int, int> arrivals;
    for (const auto& text : collector_.texts) {
      // Login texts carry no event and are skipped.
      if (text.rfind("Login,", 0) == 0) continue;
      const auto id = IdOf(text);
      // A text without an id, or with one outside the run's range, counts as a stranger.
      if (!id || *id < 0 || *id >= settings_.events) {
        ++figures_.strangers;
        continue;
      }
      if (text != ExpectedText(*id, sys_)) ++figures_.garbled;
      // Counts an id once, at its second arrival; later copies add nothing.
      if (++arrivals[*id] == 2) ++figures_.duplicates;
    }
    std::set<std::string> errors;
    figures_.threads = settings_.threads;
    for (int id = 0; id < settings_.events; ++id) {
      const auto& rec = records_[static_cast<std::size_t>(id)];
      if (!rec.called) throw std::runtime_error("event " + std::to_string(id) + " was never made");
      ++figures_.events;
      figures_.longestCall = std::max(figures_.longestCall, std::chrono::duration_cast<std::chrono::milliseconds>(rec.took));
      const bool arrived = arrivals.count(id) > 0;
      if (!rec.result) {
        ++(arrived ? figures_.paramsArrived : figures_.paramsMissing);
      } else if (*rec.result == Globals::OK) {
        ++figures_.ok;
        ++(arrived ? figures_.okArrived : figures_.okMissing);
      } else {
        ++figures_.errors;
        ++(arrived ? figures_.errorArrived : figures_.errorMissing);
        // The set keeps each distinct error text once, in the order first seen.
        if (errors.insert(*rec.result).second) figures_.errorTexts.push_back(*rec.result);
      }
    }
  }

  Settings settings_;
  std::string broker_;
  TcpProxy proxy_;
  std::string proxyAddress_;
  std::string sys_;
  std::vector<EventRecord> records_;
  Collector collector_;
  std::unique_ptr<TestSupport::ReplyPublisher> replies_;
  std::map<std::string, int> replyCounts_;
  Figures figures_;
};

}  // namespace

const char* FaultName(Fault f) {
  // Indexed by the fault's underlying value, so the order must follow the Fault declaration.
  static const char* const names[kFaultKinds] = {
      "sender closed between calls",     "sender closed awaiting a confirm", "receiver closed between calls",
      "receiver closed awaiting a reply", "signals exchange deleted",        "broker restart",
      "TCP cut between calls",            "TCP cut at a publication",        "TCP cut after a publication arrived",
      "memory alarm",                     "reply queue deleted"};
  return names[static_cast<int>(f)];
}

std::string Figures::Summary() const {
  std::ostringstream s;
  s << "events " << events << " (threads " << threads << ", faults " << faults << "): OK " << ok << ", errors "
    << errors << "; OK and arrived " << okArrived << ", OK and missing " << okMissing << ", error and missing "
    << errorMissing << ", error and arrived anyway " << errorArrived << ", duplicates " << duplicates << ", garbled "
    << garbled << ", strangers " << strangers << "; settings reports arrived " << paramsArrived << ", missing "
    << paramsMissing << "; rounds ending in an error " << roundsEndingInError << "; replies published "
    << repliesPublished << ", received " << repliesReceived << ", duplicated " << replyDuplicates
    << "; longest call " << longestCall.count() << " ms";
  // Each distinct error text goes on a line of its own after the summary line.
  for (const auto& e : errorTexts) s << "\n  error text: " << e;
  return s.str();
}

Figures Run(const Settings& settings, const std::string& brokerAddress, const std::string& proxyAddress) {
  // Building the runner already opens the collector's connection and the reply publisher before
  // Run starts.
  Runner runner(settings, brokerAddress, proxyAddress);
  return runner.Run();
}

}  // namespace QvMT4Connector::Soak
