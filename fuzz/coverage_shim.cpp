// Edge coverage for libFuzzer from GCC-built code. The library is C++23 and needs g++
// (Debian's clang 14 cannot compile libstdc++'s <expected>), while libFuzzer only comes
// with clang. GCC can emit -fsanitize-coverage=trace-pc (a call per basic block) and
// trace-cmp (comparison operands); the first is turned here into libFuzzer's inline 8-bit
// counters by hashing the caller's address into a fixed table. The libFuzzer archive is
// linked with its own trace-pc hook weakened, so this one takes its place.
#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kSlots = std::size_t{1} << 16;
alignas(64) std::uint8_t g_counters[kSlots];
// libFuzzer wants a PC table parallel to the counters; slot numbers stand in for addresses.
std::uintptr_t g_pcs[2 * kSlots];

}  // namespace

extern "C" {

void __sanitizer_cov_8bit_counters_init(std::uint8_t* begin, std::uint8_t* end);
void __sanitizer_cov_pcs_init(const std::uintptr_t* begin, const std::uintptr_t* end);

__attribute__((no_sanitize_coverage, no_sanitize_address, no_sanitize_undefined,
               visibility("default"))) void
__sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    const auto slot = static_cast<std::size_t>((pc * 0x9E3779B97F4A7C15ull) >> 48);
    ++g_counters[slot];
}

// GCC also reports floating-point comparisons, which libFuzzer does not take.
__attribute__((no_sanitize_coverage, visibility("default"))) void __sanitizer_cov_trace_cmpf(
    float, float) {}
__attribute__((no_sanitize_coverage, visibility("default"))) void __sanitizer_cov_trace_cmpd(
    double, double) {}

}  // extern "C"

namespace {

__attribute__((constructor, no_sanitize_coverage)) void register_counters() {
    for (std::size_t i = 0; i < kSlots; ++i) g_pcs[2 * i] = i + 1;
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + kSlots);
    __sanitizer_cov_pcs_init(g_pcs, g_pcs + 2 * kSlots);
}

}  // namespace
