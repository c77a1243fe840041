#include "TlsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "Broker.h"

namespace QvMT4Connector::TestSupport {

TlsPeer::TlsPeer(const std::string& address, int port, const std::string& certificate) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, Deployment::TlsFile(certificate + ".pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, Deployment::TlsFile(certificate + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("TlsPeer: cannot load the certificate " + certificate);
  }
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 8) != 0 || pipe(wake_) != 0) {
    if (listener_ >= 0) close(listener_);
    SSL_CTX_free(ctx);
    throw std::runtime_error("TlsPeer: cannot listen on " + address + ":" + std::to_string(port));
  }
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { run(); });
}

TlsPeer::~TlsPeer() {
  const char c = 0;
  (void)!write(wake_[1], &c, 1);
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsPeer::run() {
  for (;;) {
    pollfd fds[] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[0].revents) return;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    // A client that stops answering cannot hold the peer for long.
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    if (ssl) {
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
    close(client);
  }
}

}  // namespace QvMT4Connector::TestSupport
