#pragma once
// The events of one trading session through the facade behind the exports, for the end-to-end tests.
#include <string>
#include <vector>

namespace QvMT4Connector::TestSupport {

// After a QvInit with the test login (kTestEmail, kTestPassword) and `systemId`: reports the settings,
// opens, modifies, closes and cancels an order and cancels all pending signals, expecting "OK" from each
// order call. Returns the texts that the service must receive, in order, the Login of QvInit first.
std::vector<std::string> SendEveryKind(const std::string& systemId);

}  // namespace QvMT4Connector::TestSupport
