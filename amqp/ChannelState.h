#pragma once
// State of one channel, kept by its connection core.
#include <amqp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "amqp/Amqp.h"

namespace QvMT4Connector::Amqp {

// Fields without a note are guarded by the connection's io lock.
struct ChannelState {
  ChannelState(amqp_channel_t channelId, std::chrono::milliseconds limit) : id(channelId), rpcTimeout(limit) {}
  const amqp_channel_t id;
  std::chrono::milliseconds rpcTimeout;  // each round trip on this channel
  std::atomic<bool> open{false};
  std::optional<ShutdownEventArgs> closeReason;  // guarded by the connection's state lock

  // The round trip in progress: the replies it waits for and the one that came.
  std::vector<amqp_method_number_t> expected;
  std::optional<amqp_method_t> reply;

  // Publisher confirms: delivery tag -> 0 waiting, 1 acked, 2 nacked; the map is guarded by the
  // connection's confirm lock, as its waiters hold no io lock.
  bool confirmMode = false;
  std::uint64_t publishSeq = 0;
  std::map<std::uint64_t, int> confirms;

  // A message being assembled from its method, header and body frames.
  bool receiving = false;
  bool keep = false;  // a basic.get-ok answer rather than a delivery nobody asked for
  std::uint64_t bodyLeft = 0;
  BasicGetResult incoming;
  std::optional<BasicGetResult> got;
};

}  // namespace QvMT4Connector::Amqp
