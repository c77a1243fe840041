#include "TlsPeer.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "Deployment.h"

namespace QvMT4Connector::TestSupport {

TlsPeer::TlsPeer(const std::string& address, int port, const std::string& certificate, Versions versions)
    : listener_(address, port) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  ctx_ = ctx;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, Deployment::TlsFile(certificate + ".pem").c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, Deployment::TlsFile(certificate + ".key").c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("TlsPeer: cannot load the certificate " + certificate);
  }
  // Security level 0 lets this side speak TLS 1.1 at all. The cipher suite's RSA key exchange needs no
  // signature of the handshake (TLS 1.1 would sign with MD5 and SHA-1, which a client's own security level
  // refuses), so only the client's version floor stands between it and a TLS 1.1 session.
  if (versions == Versions::UpToTls11 &&
      (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1 ||
       SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION) != 1 ||
       SSL_CTX_set_cipher_list(ctx, "AES128-SHA:@SECLEVEL=0") != 1)) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("TlsPeer: cannot limit the peer to TLS 1.1");
  }
  thread_ = std::thread([this] { run(); });
}

TlsPeer::~TlsPeer() {
  listener_.Wake();
  thread_.join();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsPeer::run() {
  for (;;) {
    pollfd fds[] = {{listener_.WakeFd(), POLLIN, 0}, {listener_.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 || fds[0].revents) return;
    const int client = accept(listener_.Fd(), nullptr, nullptr);
    if (client < 0) continue;
    // A client that stops answering cannot hold the peer for long.
    timeval limit{5, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    if (ssl) {
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        {
          std::lock_guard<std::mutex> g(lock_);
          serverName_ = name ? name : "";
        }
        ++handshakes_;
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
    close(client);
  }
}

}  // namespace QvMT4Connector::TestSupport
