#pragma once
// The library's own version, defined once; recordings carry it packed (see pack below).
#include <array>
#include <cstdint>
#include <string>

namespace halcyn::version {

inline constexpr std::uint8_t kMajor = 1;
inline constexpr std::uint8_t kMinor = 0;
inline constexpr std::uint8_t kPatch = 1;
// Release tags: 1 -dev, 2 -alpha, 3 -beta, 4 -rc, 5 release, 6 -deprecated, 7 -legacy.
inline constexpr std::uint8_t kReleaseTag = 5;
// Low four bits of the packed tag byte, carried through unchanged by readers.
inline constexpr std::uint8_t kTagLowBits = 2;

using Packed = std::array<std::uint8_t, 4>;

// byte 0: release tag (high nibble) | low bits; then major, minor, patch.
constexpr Packed packed_api_version() {
    return {static_cast<std::uint8_t>((kReleaseTag << 4) | kTagLowBits), kMajor, kMinor, kPatch};
}

// "1.0.1", "1.0.0-dev", ... for any packed version.
std::string text_of(const Packed& packed);
// The text of this build's version.
std::string api_version_text();

}  // namespace halcyn::version
