#pragma once
// What a Python HalcynFrame object holds: a counted reference to one immutable frame, plus
// the valid-point count, computed on first request and cached in the Python object.
#include <cstddef>
#include <optional>

#include "halcyn_types/frame.h"

namespace halcyn::pyface {

struct PyHalcynFrame {
    types::FramePtr frame;
    mutable std::optional<std::size_t> valid_count;

    explicit PyHalcynFrame(types::FramePtr f) : frame(std::move(f)) {}
};

}  // namespace halcyn::pyface
