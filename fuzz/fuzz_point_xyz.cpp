// The vectorised Cartesian rows against their scalar reference on arbitrary point records
// (any float bits: NaN, infinities, huge and denormal angles): every level the CPU runs
// writes the same rows, each value within 2 units in the last place of to_cartesian(),
// the Doppler column bit for bit, and nothing beyond the rows it reports.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "halcyn_simd/dispatch.h"
#include "halcyn_simd/ulp.h"
#include "halcyn_types/frame.h"

namespace {

using namespace halcyn;

constexpr float kCanary = -12345.0f;

void check_level(simd::Level level, const std::vector<HalcynPoint>& points, types::XyzRows rows) {
    simd::ScopedLevelCap cap(level);
    const std::size_t columns = rows.with_doppler ? 4 : 3;
    std::vector<float> out(points.size() * columns + 4, kCanary);
    const std::size_t written = types::write_xyz(points, out.data(), rows);
    HALCYN_FUZZ_CHECK(written <= points.size());
    for (std::size_t i = written * columns; i < out.size(); ++i)
        HALCYN_FUZZ_CHECK(std::bit_cast<std::uint32_t>(out[i]) ==
                          std::bit_cast<std::uint32_t>(kCanary));
    std::size_t row = 0;
    for (const HalcynPoint& p : points) {
        if (rows.valid_only && p.drop_reason != 1) continue;
        HALCYN_FUZZ_CHECK(row < written);
        const types::Xyz want = types::to_cartesian(p);
        const float* got = &out[row * columns];
        HALCYN_FUZZ_CHECK(simd::ulp_distance(got[0], want.x) <= 2);
        HALCYN_FUZZ_CHECK(simd::ulp_distance(got[1], want.y) <= 2);
        HALCYN_FUZZ_CHECK(simd::ulp_distance(got[2], want.z) <= 2);
        if (rows.with_doppler)
            HALCYN_FUZZ_CHECK(std::bit_cast<std::uint32_t>(got[3]) ==
                              std::bit_cast<std::uint32_t>(p.doppler_mps));
        ++row;
    }
    HALCYN_FUZZ_CHECK(row == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const types::XyzRows rows{(data[0] & 1) != 0, (data[0] & 2) != 0};
    std::vector<HalcynPoint> points((size - 1) / sizeof(HalcynPoint));
    if (!points.empty()) std::memcpy(points.data(), data + 1, points.size() * sizeof(HalcynPoint));
    for (simd::Level level : {simd::Level::Scalar, simd::Level::Avx2, simd::Level::Avx512})
        if (level <= simd::supported_level()) check_level(level, points, rows);
    return 0;
}
