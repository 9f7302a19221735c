#pragma once
// The bounded channel from the stream receiver to the point pipeline. The receiver only
// ever try_send()s into it: a full channel costs the whole batch (counted), never a wait.
#include <asio/experimental/concurrent_channel.hpp>

#include "tarsel_receiver/receiver_batch.h"

namespace halcyn::receiver {

using BatchChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, ReceiverBatch)>;

}  // namespace halcyn::receiver
