#pragma once
// A TLS server for the handshake failures that one broker cannot show (it has one certificate and
// speaks TLS 1.2 and 1.3 only): it presents the named certificate of scripts/broker.sh ("server",
// "expired", "wrongname", "untrusted"), with the protocol versions asked for, runs the handshake as far as
// the client lets it, and closes. It speaks no AMQP: a client that accepted it would fail at the AMQP
// handshake instead.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "Listener.h"

namespace QvMT4Connector::TestSupport {

class TlsPeer {
 public:
  enum class Versions {
    Current,    // OpenSSL's defaults
    UpToTls11,  // TLS 1.0 and 1.1 only, as an old server offers them
  };
  TlsPeer(const std::string& address, int port, const std::string& certificate,
          Versions versions = Versions::Current);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  int Port() const { return listener_.Port(); }
  int Handshakes() const { return handshakes_; }  // connections that reached the end of the handshake
  // The server name (SNI) that the last completed handshake announced; empty for none.
  std::string ServerName() const {
    std::lock_guard<std::mutex> g(lock_);
    return serverName_;
  }

 private:
  void run();
  Listener listener_;
  void* ctx_ = nullptr;  // SSL_CTX
  mutable std::mutex lock_;
  std::string serverName_;
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

}  // namespace QvMT4Connector::TestSupport
