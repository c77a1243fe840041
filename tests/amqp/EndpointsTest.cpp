// Host lists: how a list is read, and how one connection attempt goes over its nodes (on the shared
// broker, a node that refuses and a node that never answers).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Broker.h"
#include "Deployment.h"
#include "amqp/Endpoints.h"

namespace QvMT4Connector::Amqp {
namespace {
using TestSupport::Deployment;
using namespace std::chrono_literals;

struct ParseCase {
  const char* text;
  std::vector<std::pair<std::string, int>> entries;  // host, port (-1: none given)
  const char* refusal;                                // part of the error text; null when it parses
};

TEST(HostList, Parsing) {
  const ParseCase cases[] = {
      {"broker.example", {{"broker.example", -1}}, nullptr},
      {"127.0.0.1", {{"127.0.0.1", -1}}, nullptr},
      {"", {{"", -1}}, nullptr},  // as one host: the connection fails as for any bad host
      {" solo ", {{" solo ", -1}}, nullptr},  // one host goes as given
      {"broker:5673", {{"broker", 5673}}, nullptr},
      {"a,b:1,c:65535", {{"a", -1}, {"b", 1}, {"c", 65535}}, nullptr},
      {" a , b:5672 ", {{"a", -1}, {"b", 5672}}, nullptr},
      {"::1", {{"::1", -1}}, nullptr},
      {"[::1]:5673,[fe80::1]", {{"::1", 5673}, {"fe80::1", -1}}, nullptr},
      {"a,,b", {}, "has an empty entry: \"\""},
      {"a,", {}, "has an empty entry"},
      {",a", {}, "has an empty entry"},
      {"a:", {}, "a port that is not a number from 1 to 65535: \"a:\""},
      {"a:0", {}, "a port that is not a number from 1 to 65535"},
      {"a:65536", {}, "a port that is not a number from 1 to 65535"},
      {"a:12x", {}, "a port that is not a number from 1 to 65535"},
      {"a:-1", {}, "a port that is not a number from 1 to 65535"},
      {"a:000005672", {}, "a port that is not a number from 1 to 65535"},
      {":5672", {}, "an entry without a host"},
      {"[::1", {}, "without its closing bracket"},
      {"[::1]x", {}, "text after an IPv6 address"},
      {"[]:5672", {}, "an entry without a host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.refusal) {
      try {
        ParseEndpoints(c.text);
        ADD_FAILURE() << "parsed";
      } catch (const AmqpException& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("The broker host list \"" + std::string(c.text) + "\" has ", 0), 0u) << text;
        EXPECT_NE(text.find(c.refusal), std::string::npos) << text;
      }
      continue;
    }
    std::vector<std::pair<std::string, int>> got;
    for (const auto& e : ParseEndpoints(c.text)) got.emplace_back(e.HostName, e.Port);
    EXPECT_EQ(got, c.entries);
  }
}

TEST(HostList, NodeNamesFillInTheFactorysPort) {
  ConnectionFactory plain, tls, own;
  tls.Tls = TlsOptions{};
  own.Port = 5680;
  const auto list = ParseEndpoints("a,b:1,::1");
  EXPECT_EQ(list[0].ToString(plain), "a:5672");
  EXPECT_EQ(list[0].ToString(tls), "a:5671");
  EXPECT_EQ(list[0].ToString(own), "a:5680");
  EXPECT_EQ(list[1].ToString(own), "b:1");
  EXPECT_EQ(list[2].ToString(plain), "[::1]:5672");
}

TEST(HostList, FairShareOfTheTimeLeft) {
  const auto left = [](const Deadline& d) { return std::chrono::duration_cast<std::chrono::seconds>(d.remaining() + 500ms); };
  const auto call = Deadline::after(30s);
  EXPECT_EQ(left(call.share(1)), 30s);
  EXPECT_EQ(left(call.share(3)), 10s);
  EXPECT_EQ(call.share(3).started(), call.started());
  EXPECT_EQ(Deadline::after(0ms).share(2).remaining(), Deadline::Clock::duration::zero());
  EXPECT_EQ(Deadline::never().share(3).at(), Deadline::Clock::time_point::max());
}

ConnectionFactory Factory(std::chrono::milliseconds limit = 30s) {
  ConnectionFactory f;
  f.UserName = Deployment::User;
  f.Password = Deployment::Password;
  f.VirtualHost = Deployment::VirtualHost;
  f.RequestedConnectionTimeout = limit;
  return f;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A node whose port takes TCP connections and never answers a byte: nobody accepts them.
constexpr char kSilentNode[] = "127.0.0.24";
class SilentNode {
 public:
  SilentNode() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    const int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(5672);
    inet_pton(AF_INET, kSilentNode, &addr.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on " << kSilentNode << ":5672";
    }
  }
  ~SilentNode() { close(fd_); }

 private:
  int fd_;
};

TEST(HostList, OneHostFailsWithItsOwnText) {
  auto f = Factory();
  f.HostName = TestSupport::RefusedHost;
  std::string plain;
  try {
    f.CreateConnection();
  } catch (const AmqpException& e) {
    plain = e.what();
  }
  ASSERT_FALSE(plain.empty());
  try {
    CreateConnection(f, ParseEndpoints(f.HostName));
    ADD_FAILURE() << "connected";
  } catch (const AmqpException& e) {
    EXPECT_EQ(e.what(), plain);
  }
}

TEST(HostList, EveryNodeTriedIsNamedWithItsReason) {
  const std::string list = std::string(TestSupport::RefusedHost) + "," + TestSupport::RefusedHost + ":5673," +
                           Deployment::Host + ":1";
  try {
    CreateConnection(Factory(), ParseEndpoints(list));
    ADD_FAILURE() << "connected";
  } catch (const AmqpException& e) {
    const std::string text = e.what();
    EXPECT_EQ(text.rfind("No broker node answered: ", 0), 0u) << text;
    std::size_t at = 0;
    for (const char* node : {"127.0.0.254:5672", "127.0.0.254:5673", "127.0.0.1:1"}) {
      const auto found = text.find("Cannot connect to " + std::string(node) + ": ", at);
      EXPECT_NE(found, std::string::npos) << node << " in " << text;
      if (found != std::string::npos) at = found;
    }
  }
}

// The first node takes TCP connections and never answers: it gets half of the limit, the second node
// answers, and the next attempt starts after the node that failed.
TEST(HostList, ANodeThatNeverAnswersCostsItsShareAndTheNextAttemptStartsAfterIt) {
  SilentNode silent;
  const std::string list = std::string(kSilentNode) + "," + Deployment::Host;
  const auto start = std::chrono::steady_clock::now();
  auto first = CreateConnection(Factory(4s), ParseEndpoints(list));
  const double took = SecondsSince(start);
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 3.5);
  EXPECT_EQ(first.node, "127.0.0.1:5672");
  ASSERT_EQ(first.passedOver.size(), 1u);
  EXPECT_NE(first.passedOver[0].find("127.0.0.24:5672"), std::string::npos) << first.passedOver[0];
  ASSERT_TRUE(first.connection && first.connection->IsOpen());

  const auto again = std::chrono::steady_clock::now();
  auto second = CreateConnection(Factory(4s), ParseEndpoints(list));
  EXPECT_LT(SecondsSince(again), 1.0);
  EXPECT_EQ(second.node, "127.0.0.1:5672");
  EXPECT_TRUE(second.passedOver.empty()) << second.passedOver[0];
}

}  // namespace
}  // namespace QvMT4Connector::Amqp
