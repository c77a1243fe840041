#pragma once
// One call's time limit. A call gets its deadline when it begins, and every step below it (a lock
// wait, the name lookup, the TCP connect, the handshakes, each send and each wait for a frame) takes
// what is left of it, never a fresh limit of its own; a step's own limit can only shorten it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace QvMT4Connector::Amqp {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline after(Clock::duration limit) { return Deadline(Clock::now(), Clock::now() + limit); }
  static Deadline never() { return Deadline(Clock::now(), Clock::time_point::max()); }

  Clock::time_point at() const { return at_; }
  // When the call that owns it began: what it learns of attempts that ended later is news to it.
  Clock::time_point started() const { return started_; }
  // What is left, never negative.
  Clock::duration remaining() const {
    if (at_ == Clock::time_point::max()) return Clock::duration::max();
    return std::max(at_ - Clock::now(), Clock::duration::zero());
  }
  bool expired() const { return Clock::now() >= at_; }
  // Whole milliseconds since the call began, for the texts that say how long it waited.
  long long elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
  }
  // The earlier of this deadline and `limit` from now: a step with a limit of its own.
  Deadline within(Clock::duration limit) const {
    const auto now = Clock::now();
    const auto own = limit >= at_ - now ? at_ : now + limit;
    return Deadline(started_, std::min(at_, own));
  }
  // A share of what is left: the n-th part of it for each of n steps still to come.
  Deadline share(int steps) const {
    if (steps <= 1 || at_ == Clock::time_point::max()) return *this;
    return within(remaining() / steps);
  }

 private:
  Deadline(Clock::time_point started, Clock::time_point at) : started_(started), at_(at) {}
  Clock::time_point started_;
  Clock::time_point at_;
};

// The deadline of everything the current thread does while this lives. Scopes nest; an inner one can
// only shorten the outer one. Without any scope a thread's calls have no deadline of their own and
// only each step's limit holds.
class CallDeadline {
 public:
  explicit CallDeadline(Deadline d);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // The deadline of the innermost scope of this thread; never() when there is none.
  static Deadline current();

 private:
  const Deadline* outer_;
  Deadline mine_;
};

// A lock that a call waits for only until its deadline: TimedMutex's interface, made of a plain mutex
// and a condition variable (the thread sanitizer follows these, not the system's clock-based mutex waits).
class TimedMutex {
 public:
  void lock() {
    std::unique_lock<std::mutex> g(lock_);
    free_.wait(g, [&] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    std::lock_guard<std::mutex> g(lock_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& at) {
    std::unique_lock<std::mutex> g(lock_);
    if (!free_.wait_until(g, at, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  template <class Rep, class Period>
  bool try_lock_for(const std::chrono::duration<Rep, Period>& limit) {
    return try_lock_until(std::chrono::steady_clock::now() + limit);
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> g(lock_);
      held_ = false;
    }
    free_.notify_one();
  }

 private:
  std::mutex lock_;
  std::condition_variable free_;
  bool held_ = false;
};

}  // namespace QvMT4Connector::Amqp
