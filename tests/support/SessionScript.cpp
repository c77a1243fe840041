#include "SessionScript.h"

#include <gtest/gtest.h>

#include "BrokerPeers.h"
#include "connector/RaRU4DAV.h"

namespace QvMT4Connector::TestSupport {

std::vector<std::string> SendEveryKind(const std::string& systemId) {
  const char* s = systemId.c_str();
  RaRU4DAV::ParamsRequest(kTestEmail, kTestPassword, s, 1.5, 1, 0, 0, 2, 0, 1, 0, 0, "2.1");
  EXPECT_EQ(RaRU4DAV::QvOrderOpen(kTestEmail, kTestPassword, s, 1001, "EURUSD", 0, 0.1, 1.30512, 1.3, 0,
                                  "2013.06.14 10:30:00", "my order"),
            "OK");
  EXPECT_EQ(RaRU4DAV::QvOrderModify(kTestEmail, kTestPassword, s, 1003, 2, 1.2999, 1.29, 1.32, 1.3, 1.295, 0, ""),
            "OK");
  EXPECT_EQ(RaRU4DAV::QvOrderClose(kTestEmail, kTestPassword, s, 1001, "EURUSD", 0, 0.1, 1.3075, ""), "OK");
  EXPECT_EQ(RaRU4DAV::QvOrderCancel(kTestEmail, kTestPassword, s, 1002, ""), "OK");
  RaRU4DAV::QvCancelAllPendingSignals(kTestEmail, kTestPassword);

  const std::string c = std::string("dHJhZGVy,WXpKV2FtTnRWakE9,") + s;
  return {
      "Login," + c + ",,",
      "Params," + c + ",,,1.0,2.1,1.5,True,False,False,2,False,True,False,False",
      "Open," + c + ",bXkgb3JkZXI=,,1001,EURUSD,0,0.1,1.30512,1.3,0,2013.06.14 10:30:00",
      "Replace," + c + ",,,1003,2,1.2999,1.29,1.32,1.3,1.295,0",
      "Close," + c + ",,,1001,EURUSD,0,0.1,1.3075",
      "Cancel," + c + ",,,1002",
      "CancelAllPendingSignals," + c + ",,",
  };
}

}  // namespace QvMT4Connector::TestSupport
