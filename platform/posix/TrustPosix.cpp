#include "platform/Platform.h"

namespace QvMT4Connector::Platform {

// OpenSSL reads the distribution's trusted roots from its default paths by itself.
std::vector<std::string> SystemRootCertificates() { return {}; }

}  // namespace QvMT4Connector::Platform
