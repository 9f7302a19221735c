#pragma once
// Which vector instruction set the kernels use. Detected once from the CPU; the environment
// variable HALCYN_SIMD ("scalar", "avx2", "avx512") and set_level_cap() can only lower it, so
// the scalar reference stays callable in the same build (tests compare against it, benchmarks
// measure it).
#include <cstdint>
#include <optional>
#include <string_view>

namespace halcyn::simd {

enum class Level : std::uint8_t { Scalar = 0, Avx2 = 1, Avx512 = 2 };

// The best level this CPU (and its operating system) runs.
Level supported_level();
// The level kernels use now: the supported one, lowered by HALCYN_SIMD and by the cap.
Level active_level();
// Lowers the active level to at most `cap` (raising the cap back never exceeds the CPU).
void set_level_cap(Level cap);

std::string_view level_name(Level level);
std::optional<Level> parse_level(std::string_view name);

// Caps the level for the lifetime of the object and restores the previous cap after.
class ScopedLevelCap {
  public:
    explicit ScopedLevelCap(Level cap);
    ~ScopedLevelCap();
    ScopedLevelCap(const ScopedLevelCap&) = delete;
    ScopedLevelCap& operator=(const ScopedLevelCap&) = delete;

  private:
    Level previous_;
};

}  // namespace halcyn::simd
