/*
 * Reads and writes whole files as bytes and builds frames with predictable contents, so a test can
 * compare what it recorded with what it reads back. The same points, kind and seed give the same
 * frame.
 */
#pragma once
// Shared helpers of the playback tests: a temporary directory and frames to record.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "halcyn_testing/temp_dir.h"
#include "halcyn_types/frame.h"

namespace halcyn::playback::testing {

using halcyn::testing::TempDir;

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Truncation drops earlier contents, so the file ends up holding just these bytes.
inline void write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A frame whose every field is distinguishable: points numbered through azimuth_idx, every
// third point dropped (drop_reason 2).
inline types::Frame numbered_frame(std::size_t points, types::StateKind kind, std::uint32_t seed) {
    types::Frame f;
    f.state_kind = kind;
    f.timestamp_seconds = 1700000000 + seed;
    f.timestamp_nanoseconds = 1000 * seed + 7;
    // The cast keeps the low 8 bits: with seed 1, byte 40 is 281 - 256 = 25.
    for (std::size_t i = 0; i < f.snapshot.size(); ++i)
        f.snapshot[i] = static_cast<std::uint8_t>(i * 7 + seed);
    if (kind == types::StateKind::Carried) {
        for (std::size_t i = 0; i < f.host_state.size(); ++i)
            f.host_state[i] = static_cast<std::uint8_t>(i + 1);
    }
    // Derived from both state arrays, so it has to come after they are filled.
    f.frame_index = types::reconstruct_frame_index(f.snapshot, f.host_state);
    for (std::size_t i = 0; i < points; ++i) {
        HalcynPoint p{};
        p.range_m = static_cast<float>(i) + 0.25f;
        p.azimuth_idx = static_cast<std::uint16_t>(i);
        p.elevation_idx = static_cast<std::uint16_t>(seed);
        p.drop_reason = i % 3 == 2 ? 2 : 1;
        p.combine_method = 11;
        p.user_data[0] = static_cast<std::uint8_t>(i);
        f.points.push_back(p);
    }
    return f;
}

}  // namespace halcyn::playback::testing
