#pragma once
// Opcode values of the messages that have a type of their own.
#include <cstdint>

namespace halcyn::contract::opcode {

inline constexpr std::uint8_t kReadRequest = 1;
inline constexpr std::uint8_t kWriteRequest = 2;
inline constexpr std::uint8_t kResponseMessage = 3;
inline constexpr std::uint8_t kPeaksMessage = 4;
inline constexpr std::uint8_t kHeartbeatMessage = 5;
inline constexpr std::uint8_t kSdlCommand = 6;
inline constexpr std::uint8_t kMcuBootimageWrite = 7;
inline constexpr std::uint8_t kMcuBootimageHostread = 10;
inline constexpr std::uint8_t kQspiMailboxWrite = 11;
inline constexpr std::uint8_t kDebugConfigMailboxWrite = 12;
inline constexpr std::uint8_t kTarselWhoami = 13;

}  // namespace halcyn::contract::opcode
