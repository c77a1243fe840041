// The signal sender's creation and its messaging half: connecting, publishing with publisher
// confirms, the shutdown handling and closing.
#include "connector/implementation/AmqpSender.h"

#include <stdexcept>

#include "amqp/Amqp.h"
#include "connector/Globals.h"
#include "connector/Utils.h"
#include "connector/implementation/BrokerConnection.h"
#include "connector/interface/FLogger.h"
#include "platform/Platform.h"

namespace QvMT4Connector::Implementation {

namespace {
constexpr std::uint16_t kSignalsHeartbeat = 31;  // seconds; the receiver asks for 30

// A signal text as the log shows it: the password field (the third; the keyword and the Base64 of
// the e-mail before it hold no comma) reads "***". Its triple Base64 hides nothing from a reader.
std::string ForLog(const std::string& text) {
  const auto first = text.find(',');
  const auto second = first == std::string::npos ? first : text.find(',', first + 1);
  if (second == std::string::npos) return text;
  const auto third = text.find(',', second + 1);
  return text.substr(0, second + 1) + "***" + (third == std::string::npos ? "" : text.substr(third));
}
}  // namespace

AmqpSender::AmqpSender(const char* host_, std::int32_t port_, const char* qvLoginEmail_, const char* qvPassword,
                       const char* systemId_)
    : log(Interface::FLogger::Create("AmqpSender")), host(host_ ? host_ : ""), port(port_) {
  if (qvLoginEmail_ == nullptr) throw std::invalid_argument("Cannot create the signals sender: no login e-mail.");
  if (qvPassword == nullptr) throw std::invalid_argument("Cannot create the signals sender: no password.");
  qvLoginEmail = qvLoginEmail_;
  systemId = systemId_ ? systemId_ : "";

  user = Utils::dcd(Globals::MT4User);
  amqpPassword = Utils::dcd(Globals::MT4UserPassword);
  virtualHost = Utils::dcd(Globals::MT4SignalsVirtualHost);
  exchange = Utils::dcd(Globals::MT4SignalsExchange);

  qvLoginEmail_Base64 = base64OfAscii(qvLoginEmail);
  routing_key = "mt4_signal." + Utils::convert_email_to_key(qvLoginEmail) + "." + systemId;
  // Base64 three times over; the password itself is not kept.
  password_encrypted_Base64 = Utils::Base64Encode(Utils::Base64Encode(base64OfAscii(qvPassword)));

  log->DebugFormat("Host:{0}, Port:{1}, routing_key:{2}", host, port, routing_key);
}

AmqpSender::~AmqpSender() {
  // The connection goes with the sender; its shutdown must not call back into a sender that is gone.
  dropConnection();
}

void AmqpSender::dropConnection() {
  if (!connection) return;
  connection->RemoveShutdownHandler(shutdownSubscription);
  if (connection->IsOpen()) log->Debug("Closing a connection that is still open");
  connection->Abort();
  aborter.release();
  connection.reset();
  channel.reset();
}

void AmqpSender::Connect() {
  const auto lock = LockForCall(connectLock);
  connectLocked();
}

void AmqpSender::connectLocked() {
  log->Debug("Connecting...");
  // By design the port stays the AMQP default (5672, or 5671 with TLS), whatever `port` holds: the sender
  // shows `port` in its creation line only. Do not apply it here. A port in the host list applies to its node.
  aborter.attempt();
  auto opened =
      OpenBrokerConnection(BrokerConnectionFactory(host, user, amqpPassword, virtualHost, kSignalsHeartbeat), *log);

  dropConnection();
  aborter.hold(opened);
  connection = std::move(opened);
  log->DebugFormat("connection.IsOpen: {0}", connection->IsOpen());
  shutdownSubscription = connection->AddShutdownHandler(
      [this](Amqp::Connection& c, const Amqp::ShutdownEventArgs& reason) { connection_ConnectionShutdown(c, reason); });
  channel = connection->CreateModel();
  // Every publication waits for the broker's ack, so "OK" means the broker has the message.
  channel->ConfirmSelect();
  basicProperties = channel->CreateBasicProperties();
  log->DebugFormat("channel.IsOpen: {0}", channel->IsOpen());
  closed = false;
  reconnect = false;
}

bool AmqpSender::IsOpen() const {
  std::lock_guard<Amqp::TimedMutex> lock(connectLock);
  return isOpenLocked();
}

bool AmqpSender::isOpenLocked() const { return connection && channel && channel->IsOpen(); }

std::shared_ptr<Amqp::Channel> AmqpSender::channelForPublication(const std::shared_ptr<Amqp::Channel>& failed) {
  const auto lock = LockForCall(connectLock);
  // A sender that never connected, lost its channel or was broken reconnects first, once for all the
  // publications that found it so; an error of the reconnection leaves this publication (and
  // `reconnect` stays set for the next one). `failed`: the channel that was closed when a publication
  // began on it, unless another publication has replaced it meanwhile.
  if (!closed && (reconnect || !isOpenLocked() || (failed && channel == failed))) connectLocked();
  return channel;
}

std::string AmqpSender::publish(const std::string& binding_key, const std::string& payload) {
  const auto exchangeName = Platform::AnsiToUtf8(exchange);
  const auto routingKey = Platform::AnsiToUtf8(binding_key);
  // Several publications may run at once: each on the channel it began with, outside the sender's lock.
  const auto once = [&](const std::shared_ptr<Amqp::Channel>& ch) -> std::string {
    try {
      if (closed || !ch) throw std::runtime_error("The signals sender is closed; nothing was published.");
      ch->BasicPublish(exchangeName, routingKey, false, ch->CreateBasicProperties(), payload);
      return Globals::OK;
    } catch (const Amqp::AlreadyClosedException&) {
      throw;
    } catch (const std::exception& e) {
      log->Fatal(binding_key, e);
      return e.what();
    }
  };

  auto ch = channelForPublication(nullptr);
  try {
    return once(ch);
  } catch (const Amqp::AlreadyClosedException&) {
    // The broker had closed the channel or the connection before this publication began (the close
    // was still on its way): nothing was sent, so reconnect and publish once more.
    ch = channelForPublication(ch);
  }
  try {
    return once(ch);
  } catch (const Amqp::AlreadyClosedException& e) {
    log->Fatal(binding_key, e);
    return e.what();
  }
}

void AmqpSender::connection_ConnectionShutdown(Amqp::Connection& c, const Amqp::ShutdownEventArgs& reason) {
  c.RemoveShutdownHandler(shutdownSubscription);
  const auto why = reason.ToString();
  switch (reason.ReplyCode) {
    case Amqp::ReplyCodes::ReplySuccess:
      log->InfoFormat("Shutdown OK: sender to exchange: {0}, Why: {1}", exchange, why);
      reconnect = false;
      break;
    case Amqp::ReplyCodes::ConnectionForced:
    case Amqp::ReplyCodes::ChannelError:
    case Amqp::ReplyCodes::ResourceError:
    case Amqp::ReplyCodes::InternalError:
      log->ErrorFormat("Shutdown due an error. Sender to exchange: {0} Why: {1}", exchange, why);
      reconnect = true;
      break;
    default:
      log->FatalFormat("Unknown reason. Shutdown of sender to the exchange: {0} Why: {1}", exchange, why);
      reconnect = true;
      break;
  }
}

void AmqpSender::Abort() {
  closed = true;
  aborter.abort();
}

void AmqpSender::Close() {
  log->Debug("Closing");
  closed = true;
  std::unique_lock<Amqp::TimedMutex> lock;
  try {
    lock = LockForCall(connectLock);
  } catch (const std::exception&) {
    // A reconnection of a publication still runs: it fails when it ends, and what it holds goes now.
    Abort();
    throw;
  }
  try {
    if (!channel) {
      // A connection whose channel never opened goes all the same, with its thread.
      if (connection) connection->Abort();
      throw std::runtime_error("The signals sender has no connection to close.");
    }
    if (channel->IsOpen()) channel->Close();
    // Also a connection whose channel the broker closed: it would otherwise stay open with its thread.
    // One already lost is aborted only to join its ended thread.
    if (connection->IsOpen()) {
      connection->Close();
    } else {
      connection->Abort();
    }
    log->Debug("Closed");
  } catch (const Amqp::AlreadyClosedException& e) {
    log->Warn("Close", e);
  }
}

// --- Send operations: text, log line, ASCII bytes, publication ---------------------------------

std::string AmqpSender::SendLogin(const char* loginEmail, const char* password, const char* systemid) {
  const auto text = FormatLogin(loginEmail, password, systemid);
  log->InfoFormat("Login: {0}", ForLog(text));
  const auto result = publish(routing_key, Platform::AnsiToAscii(text));
  log->InfoFormat("Login result: {0}", result);
  return result;
}

std::string AmqpSender::SendOpenOrder(const char*, const char* password, const char* systemid, std::int32_t orderid,
                                      const char* symbol, std::int32_t cmd, double volume, double price,
                                      double stoploss, double takeprofit, const char* timeStamp,
                                      const char* mt4OrderComment, const char* reserve) {
  return sendText(FormatOpenOrder(password, systemid, orderid, symbol, cmd, volume, price, stoploss, takeprofit,
                                  timeStamp, mt4OrderComment, reserve));
}

std::string AmqpSender::SendCancelOrder(const char*, const char* password, const char* systemid, std::int32_t orderid,
                                        const char* mt4OrderComment, const char* reserve) {
  return sendText(FormatCancelOpen(password, systemid, orderid, mt4OrderComment, reserve));
}

std::string AmqpSender::SendOrderClose(const char*, const char* password, const char* systemid, std::int32_t orderid,
                                       const char* symbol, std::int32_t cmd, double volume, double closePrice,
                                       const char* mt4OrderComment, const char* reserve) {
  return sendText(
      FormatCloseOrder(password, systemid, orderid, symbol, cmd, volume, closePrice, mt4OrderComment, reserve));
}

std::string AmqpSender::SendOrderModify(const char* loginEmail, const char* password, const char* systemid,
                                        std::int32_t orderid, std::int32_t cmd, double oldPrice, double oldStoploss,
                                        double oldProfitTarget, double newPrice, double newStoploss,
                                        double newProfitTarget, const char* mt4OrderComment, const char* reserve) {
  return sendText(FormatModifyOrder(loginEmail, password, systemid, orderid, cmd, oldPrice, oldStoploss,
                                    oldProfitTarget, newPrice, newStoploss, newProfitTarget, mt4OrderComment,
                                    reserve));
}

void AmqpSender::SendParamsRequest(const char* loginEmail, const char* password, const char* systemid,
                                   double QvLotMultiplier, bool RoundDownLots, bool Ignore_MT4Stoploss,
                                   bool Ignore_MT4TakeProfit, double SecondsBetweenPolling, bool SendOnlyMarketOrders,
                                   bool LockToChartSymbol, bool ShowMessagesAsAlerts, bool TurnOnDebug,
                                   const char* EA_Version) {
  sendText(FormatParamsRequest(loginEmail, password, systemid, QvLotMultiplier, RoundDownLots, Ignore_MT4Stoploss,
                               Ignore_MT4TakeProfit, SecondsBetweenPolling, SendOnlyMarketOrders, LockToChartSymbol,
                               ShowMessagesAsAlerts, TurnOnDebug, EA_Version));
}

void AmqpSender::QvCancelAllPendingSignals(const char*, const char*) {
  const auto text = FormatCancelAllPendingSignals();
  log->DebugFormat("Sending: {0}", ForLog(text));  // Debug, where the other kinds log at Info
  publish(routing_key, Platform::AnsiToAscii(text));
}

std::string AmqpSender::sendText(const std::string& text) {
  log->InfoFormat("Sending: {0}", ForLog(text));
  return publish(routing_key, Platform::AnsiToAscii(text));
}

}  // namespace QvMT4Connector::Implementation
