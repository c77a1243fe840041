// The TLS socket over rabbitmq-c. OpenSSL verifies the broker's chain and name during the
// handshake (SSL_VERIFY_PEER with the host in the verify parameters), so a failed check ends the handshake
// and a callback keeps which check it was for the error text.
#include "amqp/TlsSocket.h"

#include <amqp_ssl_socket.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "amqp/RabbitMq.h"

namespace QvMT4Connector::Amqp::RabbitMq {

namespace {

// What one handshake needs and learns: the name to announce, the first verification error. The SSL_CTX
// points to it only while the socket opens.
struct Verification {
  std::string serverName;
  int error = X509_V_OK;
};

Verification* Of(const SSL* ssl) {
  return ssl ? static_cast<Verification*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
}

// The socket is opened to an address looked up beforehand (so that the lookup keeps the deadline), and
// rabbitmq-c would announce that address as the server name; the broker's own name goes out instead,
// set before the ClientHello is written.
void AnnounceServerName(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  const Verification* v = Of(ssl);
  if (v && !v->serverName.empty()) SSL_set_tlsext_host_name(const_cast<SSL*>(ssl), v->serverName.c_str());
}

int RecordVerification(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* seen = Of(ssl);
  if (seen && seen->error == X509_V_OK) seen->error = X509_STORE_CTX_get_error(store);
  return ok;
}

// The reason of the last OpenSSL error of this thread; clears the thread's error queue.
std::string TakeOpenSslError(int* reason = nullptr) {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (reason) *reason = e ? ERR_GET_REASON(e) : 0;
  if (!e) return "no error detail";
  const char* text = ERR_reason_error_string(e);
  return text ? text : "error " + std::to_string(e);
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Trust: the given CAs, or the system's roots.
void AddTrust(SSL_CTX* ctx, const TlsOptions& tls, const std::string& fail) {
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  int added = 0;
  if (!tls.CaCertificatesPem.empty()) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(tls.CaCertificatesPem.data(), static_cast<int>(tls.CaCertificatesPem.size())), &BIO_free);
    while (bio) {
      std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
      if (!cert) break;
      added += X509_STORE_add_cert(store, cert.get()) == 1;
    }
    ERR_clear_error();  // the end of the text reads as an error
    if (added == 0) throw AmqpException(fail + "the built-in CA certificates cannot be read");
    return;
  }
  if (!tls.SystemRoots.empty()) {
    for (const auto& der : tls.SystemRoots) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
      if (cert) added += X509_STORE_add_cert(store, cert.get()) == 1;
    }
    ERR_clear_error();  // a root that OpenSSL cannot read is left out
    if (added == 0) throw AmqpException(fail + "none of the system's trusted root certificates can be read");
    return;
  }
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    throw AmqpException(fail + "the system's trusted root certificates cannot be loaded: " + TakeOpenSslError());
  }
}

#ifdef QV_OPENSSL_STATIC
// A static OpenSSL lives and ends with the module that carries it (the DLL). Its own exit handler would be
// registered with the process (_onexit) and run after FreeLibrary, in code that is gone; so it registers
// none, and the module's static data cleans it up instead.
struct OpenSslLifetime {
  OpenSslLifetime() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }
  ~OpenSslLifetime() { OPENSSL_cleanup(); }
};
#endif

amqp_socket_t* NewTlsSocket(amqp_connection_state_t conn, const ConnectionFactory& f, Verification& seen,
                            const std::string& fail) {
#ifdef QV_OPENSSL_STATIC
  static OpenSslLifetime openSsl;  // before rabbitmq-c's first use of OpenSSL
#endif
  amqp_socket_t* socket = amqp_ssl_socket_new(conn);
  if (!socket) throw AmqpException(fail + "cannot create a TLS socket: " + TakeOpenSslError());
  auto* ctx = static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket));
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    throw AmqpException(fail + "cannot require TLS 1.2: " + TakeOpenSslError());
  }
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  AddTrust(ctx, *f.Tls, fail);
  // The name is checked by OpenSSL in the handshake; rabbitmq-c's own check knows no IP addresses.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, f.HostName.c_str()) != 1) {
    ERR_clear_error();
    if (X509_VERIFY_PARAM_set1_host(param, f.HostName.c_str(), f.HostName.size()) != 1) {
      throw AmqpException(fail + "'" + f.HostName + "' is not a host name that a certificate can name");
    }
  }
  amqp_ssl_socket_set_verify_hostname(socket, 0);
  amqp_ssl_socket_set_verify_peer(socket, 1);
  seen.serverName = f.HostName;
  SSL_CTX_set_app_data(ctx, &seen);
  SSL_CTX_set_info_callback(ctx, &AnnounceServerName);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &RecordVerification);
  return socket;
}

std::string CertificateText(int error, const std::string& host) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return "the broker's certificate is not issued by a trusted CA (" +
             std::string(X509_verify_cert_error_string(error)) + ")";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the broker's certificate has expired";
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "the broker's certificate is not valid yet";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the broker's certificate is for another name than '" + host + "'";
    default:
      return "the broker's certificate was rejected (" + std::string(X509_verify_cert_error_string(error)) + ")";
  }
}

std::string TlsFailureText(int status, const Verification& seen, const std::string& host) {
  if (seen.error != X509_V_OK) {
    ERR_clear_error();
    return CertificateText(seen.error, host);
  }
  if (status == AMQP_STATUS_SSL_CONNECTION_FAILED) {
    int reason = 0;
    const std::string detail = TakeOpenSslError(&reason);
    // What a TLS client reads when the peer answers in plain AMQP (or anything but TLS).
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG) {
      return "the broker does not speak TLS on this port (" + detail + ")";
    }
    return "the TLS handshake failed (" + detail + ")";
  }
  ERR_clear_error();
  return amqp_error_string2(status);
}

}  // namespace

void OpenTlsSocket(amqp_connection_state_t conn, const ConnectionFactory& f, const std::vector<std::string>& addresses,
                   const std::string& where, const Deadline& deadline) {
  const std::string fail = "Cannot connect to " + where + " over TLS: ";
  Verification seen;
  amqp_socket_t* socket = NewTlsSocket(conn, f, seen, fail);
  ERR_clear_error();
  const int status = Open(socket, addresses, f.EffectivePort(), deadline);
  SSL_CTX_set_app_data(static_cast<SSL_CTX*>(amqp_ssl_socket_get_context(socket)), nullptr);
  if (status != AMQP_STATUS_OK) throw AmqpException(fail + TlsFailureText(status, seen, f.HostName));
}

void EndTlsThread() { OPENSSL_thread_stop(); }

}  // namespace QvMT4Connector::Amqp::RabbitMq
