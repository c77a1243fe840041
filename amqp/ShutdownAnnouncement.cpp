#include "amqp/ShutdownAnnouncement.h"

#include <utility>
#include <vector>

namespace QvMT4Connector::Amqp {

int ShutdownAnnouncement::add(Connection::ShutdownHandler handler) {
  std::lock_guard<std::mutex> g(lock_);
  handlers_.emplace(++last_, std::move(handler));
  return last_;
}

void ShutdownAnnouncement::remove(int id) {
  std::unique_lock<std::mutex> g(lock_);
  handlers_.erase(id);
  if (announcing_ && announcer_ != std::this_thread::get_id()) done_.wait(g, [&] { return announced_; });
}

void ShutdownAnnouncement::setOwner(Connection* owner) {
  std::lock_guard<std::mutex> g(lock_);
  owner_ = owner;
}

void ShutdownAnnouncement::announce(const std::optional<ShutdownEventArgs>& reason) {
  std::unique_lock<std::mutex> g(lock_);
  if (announced_) return;
  if (announcing_) {
    if (announcer_ == std::this_thread::get_id()) return;
    done_.wait(g, [&] { return announced_; });
    return;
  }
  announcing_ = true;
  announcer_ = std::this_thread::get_id();
  std::vector<std::pair<int, Connection::ShutdownHandler>> list(handlers_.begin(), handlers_.end());
  Connection* owner = owner_;
  g.unlock();
  if (owner && reason) {
    for (auto& [id, handler] : list) {
      {
        std::lock_guard<std::mutex> check(lock_);
        if (!handlers_.count(id)) continue;  // removed by an earlier handler
      }
      handler(*owner, *reason);
    }
  }
  g.lock();
  announced_ = true;
  handlers_.clear();
  done_.notify_all();
}

}  // namespace QvMT4Connector::Amqp
