#pragma once
// The connection core: the rabbitmq-c state of one connection, its channels, the frame dispatcher
// and the service thread that keeps the connection alive while its owner is idle.
//
// Locks, in the order in which they nest (a lock is only taken while holding those above it):
//   io_              the rabbitmq-c state, the channel table and every ChannelState field it guards;
//                    held by a caller for one whole operation, by the service thread for one pump.
//                    A caller waits for it only until its call's deadline, then aborts the socket
//                    (which ends the holder's step at once) and takes it.
//   stateLock_       the close reasons (of the connection and of each channel), read without io_
//   abortLock_       the abort's reason and the descriptor it shuts down; taken without io_ by an
//                    abort from any thread, so an abort never waits for the operation it ends
//   confirmLock_     the channels' confirm tables; a publisher waits for its confirm on it alone,
//                    with no io lock, while another caller reads the frames (or it reads them itself
//                    for a short slice when the io lock is free)
// The service thread's own lock (ServiceThread.h) is a leaf too. The shutdown announcement has its own
// leaf lock and runs the handlers with no lock held, after io_ is released; a handler may call back
// into its connection.
#include <amqp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "amqp/Amqp.h"
#include "amqp/ChannelState.h"
#include "amqp/Deadline.h"
#include "amqp/ServiceThread.h"
#include "amqp/ShutdownAnnouncement.h"

namespace QvMT4Connector::Amqp {

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  using Clock = std::chrono::steady_clock;
  ConnectionCore(std::chrono::milliseconds rpcTimeout, std::chrono::milliseconds closeTimeout)
      : rpcTimeout_(rpcTimeout), closeTimeout_(closeTimeout) {}
  ~ConnectionCore();

  // Opens within the earlier of the factory's connection limit and `deadline`.
  void open(const ConnectionFactory& f, const Deadline& deadline);
  void startService();
  void stopService() { service_.stop(); }
  // Held across a close: however the close ends, returned or thrown, a connection that is no longer
  // open keeps no service thread behind (its loop has ended or is about to).
  struct StopServiceWhenClosed {
    ConnectionCore& core;
    ~StopServiceWhenClosed() {
      if (!core.isOpen()) core.stopService();
    }
  };

  bool isOpen() const { return open_.load(); }
  std::optional<ShutdownEventArgs> closeReason() const;
  std::optional<ShutdownEventArgs> channelCloseReason(const ChannelState& ch) const;
  std::uint16_t heartbeat() const { return heartbeat_; }
  int localPort() const { return localPort_; }

  ShutdownAnnouncement& shutdown() { return announcement_; }
  void announceShutdown() { announcement_.announce(closeReason()); }

  // Marks a caller of the connection while it lives: the service thread stands down from reading and
  // watches the caller's steps instead.
  struct CallerMark {
    ConnectionCore& core;
    explicit CallerMark(ConnectionCore& c) : core(c) {
      if (core.callers_.fetch_add(1) == 0 && core.watching_) core.service_.wake();
    }
    ~CallerMark() {
      core.lastCall_ = Clock::now().time_since_epoch().count();
      core.callers_.fetch_sub(1);
    }
    CallerMark(const CallerMark&) = delete;
    CallerMark& operator=(const CallerMark&) = delete;
  };

  // Runs f for a caller under the io lock; a shutdown that f ran into is announced after the lock is
  // released. While callers use the connection their own reads take its frames, and the service
  // thread stands down rather than wake for every reply; it watches the caller's deadline instead and
  // aborts the socket when a step (a send into a full socket buffer) outlasts it.
  template <class F>
  auto withIo(F&& f) -> decltype(f()) {
    CallerMark call(*this);
    const Deadline deadline = CallDeadline::current().within(rpcTimeout_);
    AnnounceIfClosed announce{*this};
    lockIoUntil(deadline);
    std::lock_guard<TimedMutex> g(io_, std::adopt_lock);
    AfterIo release{*this};
    return f();
  }

  // Runs f under the io lock, as the service thread does; announces a shutdown that f ran into.
  template <class F>
  auto serviceIo(F&& f) -> decltype(f()) {
    AnnounceIfClosed announce{*this};
    std::lock_guard<TimedMutex> g(io_);
    AfterIo release{*this};
    return f();
  }

  // Ends the connection from any thread at any moment, without the io lock: records `reason` and shuts
  // the socket down, so that a step blocked on it returns at once; whoever holds the io lock (or the
  // next to take it) marks the connection closed with that reason and frees the socket.
  void abortSocket(ShutdownEventArgs reason);
  // Abort: an orderly goodbye when the connection is idle, else abortSocket; then the thread is stopped.
  void abort();

  // The limit of one step: its own, or what is left of the call's deadline when that is less.
  static std::chrono::milliseconds stepLimit(std::chrono::milliseconds own);

  // --- under the io lock -------------------------------------------------------
  std::shared_ptr<ChannelState> openChannelLocked();
  void requireOpenLocked(const ChannelState& ch);
  amqp_method_t rpcLocked(ChannelState& ch, amqp_method_number_t method, void* args,
                          std::initializer_list<amqp_method_number_t> replies, const char* what);
  void sendLocked(ChannelState& ch, amqp_method_number_t method, void* args);
  // A publication in confirm mode whose confirm is yet to come.
  struct PendingConfirm {
    std::uint64_t seq;
    Clock::time_point until;
    std::chrono::milliseconds limit;
  };
  // Sends the publication; in confirm mode, what awaitConfirm then waits for.
  std::optional<PendingConfirm> publishLocked(ChannelState& ch, std::string_view exchange, std::string_view routingKey,
                                              bool mandatory, std::string_view body);
  // Without the io lock: returns once the broker acked it; a nack, the close of the channel or the time
  // limit raise an error (the limit also aborts the connection).
  void awaitConfirm(ChannelState& ch, const PendingConfirm& pending);
  std::optional<BasicGetResult> getLocked(ChannelState& ch, std::string_view queue, bool autoAck);
  void closeChannelLocked(ChannelState& ch);
  void closeLocked();
  void abortLocked();

 private:
  static constexpr auto kNoDeadline = std::numeric_limits<std::chrono::steady_clock::rep>::max();
  [[noreturn]] void interruptedLocked(const ChannelState& ch);
  void notifyConfirmWaiters();
  // Takes io_ by the deadline, or aborts the socket then (the holder's step ends at once) and takes it.
  void lockIoUntil(const Deadline& deadline);
  // Frees the rabbitmq-c state and its socket (with TLS, after the close notification) once the
  // connection is closed: a closed connection holds no descriptor.
  void releaseLocked();
  // Runs one step of a caller (a send, or a send and its wait) that must end within `limit`: the
  // service thread aborts the socket when it does not, as rabbitmq-c's own sends have no limit.
  template <class F>
  auto boundedLocked(std::chrono::milliseconds limit, F&& f) -> decltype(f()) {
    ioUntil_ = (Clock::now() + limit).time_since_epoch().count();
    struct Unbound {
      ConnectionCore& core;
      ~Unbound() { core.ioUntil_ = kNoDeadline; }
    } unbound{*this};
    return f();
  }
  // The service thread: aborts the socket when a caller's step has outlasted its limit.
  void watchCallerDeadline();
  // Handles frames that a caller's read left in rabbitmq-c's buffer (the service thread sleeps until
  // the socket has more), then lets rabbitmq-c release its buffers.
  void afterIoLocked();
  // Runs afterIoLocked when its scope ends; made right after the io lock is taken, so it runs before
  // the lock is let go.
  struct AfterIo {
    ConnectionCore& core;
    ~AfterIo() { core.afterIoLocked(); }
  };
  // Announces a shutdown that the work of its scope ran into; made before the io lock is taken, so it
  // runs once the lock is let go.
  struct AnnounceIfClosed {
    ConnectionCore& core;
    ~AnnounceIfClosed() {
      if (!core.isOpen()) core.announceShutdown();
    }
  };
  // Frame dispatch (FrameDispatch.cpp).
  void pumpLocked();
  // Reads and dispatches frames until done() holds or the connection closes (true), or until the
  // limit runs out (false, the connection still open).
  bool waitLocked(const std::function<bool()>& done, std::chrono::milliseconds limit, const char* what);
  // Sends the method and waits for one of the replies; false when the limit ran out first.
  bool roundTripLocked(ChannelState& ch, amqp_method_number_t method, void* args,
                       std::initializer_list<amqp_method_number_t> replies, std::chrono::milliseconds limit,
                       const char* what);
  void dispatchLocked(const amqp_frame_t& frame);
  void dispatchConnectionLocked(const amqp_method_t& method);
  void dispatchContentLocked(ChannelState& ch, const amqp_frame_t& frame);
  // Closes.
  // `orderly`: the closing handshake ended (either side's close and its close-ok): the socket is left
  // for releaseLocked to close properly; otherwise it is shut down at once.
  void markClosedLocked(ShutdownEventArgs reason, bool orderly = false);
  void markChannelClosedLocked(ChannelState& ch, const ShutdownEventArgs& reason);
  void failLocked(int status, const char* what);
  void timedOutLocked(const char* what, std::chrono::milliseconds limit);
  // An amqp status of a send; throws after a failed one (interrupted when the transport broke).
  void checkSendLocked(int status, ChannelState& ch, const char* what);
  // A closing handshake that ran out of time: the socket is aborted and the close counts as done.
  void abortClosingLocked(const char* what, std::chrono::milliseconds limit);
  // The service thread's loop (ServiceLoop.cpp).
  void serviceLoop();

  const std::chrono::milliseconds rpcTimeout_;
  const std::chrono::milliseconds closeTimeout_;
  TimedMutex io_;
  amqp_connection_state_t conn_ = nullptr;
  std::map<amqp_channel_t, std::shared_ptr<ChannelState>> channels_;
  amqp_channel_t lastChannel_ = 0;
  bool closeOk_ = false;

  mutable std::mutex stateLock_;
  std::atomic<bool> open_{false};
  std::optional<ShutdownEventArgs> closeReason_;
  std::uint16_t heartbeat_ = 0;
  int localPort_ = 0;
  int socket_ = -1;  // set by open, then constant; the service thread waits on it without io_

  std::mutex abortLock_;
  std::optional<ShutdownEventArgs> abortReason_;  // the first abort's, guarded by abortLock_
  int abortFd_ = -1;  // what an abort shuts down (a duplicate of the socket where there are duplicates)

  ShutdownAnnouncement announcement_;
  ServiceThread service_;
  std::atomic<int> callers_{0};                // callers inside withIo
  std::atomic<Clock::rep> lastCall_{0};        // when the last of them left
  std::atomic<bool> watching_{false};          // the service thread sleeps on the socket
  std::atomic<Clock::rep> ioUntil_{kNoDeadline};  // when the running step of a caller must have ended

  std::mutex confirmLock_;
  std::condition_variable confirmed_;
  bool reading_ = false;  // a confirm waiter reads the frames for all of them; guarded by confirmLock_
};

}  // namespace QvMT4Connector::Amqp
