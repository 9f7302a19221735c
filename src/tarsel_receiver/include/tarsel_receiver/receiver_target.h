#pragma once
// The log target of every line the stream receiver writes.

namespace halcyn::receiver {

inline constexpr const char* kReceiverTarget = "tarsel_receiver::tarsel_receiver";

}  // namespace halcyn::receiver
