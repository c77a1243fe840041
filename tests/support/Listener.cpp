#include "Listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace QvMT4Connector::TestSupport {

Listener::Listener(const std::string& address, int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
      pipe(wake_) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

Listener::~Listener() {
  close(fd_);
  close(wake_[0]);
  close(wake_[1]);
}

void Listener::Wake() {
  const char c = 0;
  (void)!write(wake_[1], &c, 1);
}

}  // namespace QvMT4Connector::TestSupport
