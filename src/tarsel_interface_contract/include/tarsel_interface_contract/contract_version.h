#pragma once
#include <cstdint>
#include <string_view>

namespace halcyn::contract {

// The sensor interface contract this build speaks (formatted "{}.{}.{}").
inline constexpr std::uint8_t kContractMajor = 1;
inline constexpr std::uint8_t kContractMinor = 5;
inline constexpr std::uint8_t kContractPatch = 6;

inline constexpr std::string_view interface_contract_version() {
    return "1.5.6";
}

}  // namespace halcyn::contract
