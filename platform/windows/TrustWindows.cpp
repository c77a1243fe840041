// The ROOT store of the current user (which includes the machine's roots), as CryptoAPI gives it.
#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <stdexcept>

#include "platform/Platform.h"

namespace QvMT4Connector::Platform {

std::vector<std::string> SystemRootCertificates() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    throw std::runtime_error("cannot open the ROOT certificate store (error " + std::to_string(GetLastError()) + ")");
  }
  std::vector<std::string> roots;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert;
       cert = CertEnumCertificatesInStore(store, cert)) {
    roots.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  // Never empty: the TLS library would then look in its own built-in folder, which here is no trusted place.
  if (roots.empty()) throw std::runtime_error("the ROOT certificate store holds no certificate");
  return roots;
}

}  // namespace QvMT4Connector::Platform
