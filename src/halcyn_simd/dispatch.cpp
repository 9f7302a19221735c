// CPU detection and the process-wide cap on the vector level.
#include "halcyn_simd/dispatch.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace halcyn::simd {
namespace {

// F16C is not among the features every compiler's __builtin_cpu_supports knows: CPUID leaf 1,
// ECX bit 29.
bool has_f16c() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 29)) != 0;
}

// Highway's AVX2 target also compiles with BMI1/2, FMA, F16C, PCLMUL and AES; its AVX3
// target adds AVX-512 F, VL, DQ and BW. The compiler's checks include the operating system's
// support for the wider register state.
Level detect() {
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                      has_f16c() && __builtin_cpu_supports("pclmul") &&
                      __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.2");
    if (!avx2) return Level::Scalar;
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    return avx512 ? Level::Avx512 : Level::Avx2;
}

Level environment_cap() {
    const char* value = std::getenv("HALCYN_SIMD");
    if (!value) return Level::Avx512;
    return parse_level(value).value_or(Level::Avx512);
}

std::atomic<Level>& cap() {
    static std::atomic<Level> value{environment_cap()};
    return value;
}

}  // namespace

Level supported_level() {
    static const Level level = detect();
    return level;
}

Level active_level() {
    return std::min(supported_level(), cap().load(std::memory_order_relaxed));
}

void set_level_cap(Level level) {
    cap().store(level, std::memory_order_relaxed);
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Scalar:
            return "scalar";
        case Level::Avx2:
            return "avx2";
        case Level::Avx512:
            return "avx512";
    }
    return "scalar";
}

std::optional<Level> parse_level(std::string_view name) {
    for (Level level : {Level::Scalar, Level::Avx2, Level::Avx512})
        if (name == level_name(level)) return level;
    return std::nullopt;
}

ScopedLevelCap::ScopedLevelCap(Level level) : previous_(cap().load()) {
    set_level_cap(level);
}

ScopedLevelCap::~ScopedLevelCap() {
    set_level_cap(previous_);
}

}  // namespace halcyn::simd
