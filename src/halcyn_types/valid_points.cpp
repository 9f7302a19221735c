// Valid points: those the pipeline kept (drop_reason 1), in frame order.
#include <algorithm>
#include <iterator>

#include "halcyn_types/frame.h"

namespace halcyn::types {

std::size_t count_valid(std::span<const HalcynPoint> points) {
    // count_if returns a signed count that is never negative, so the cast to an unsigned size
    // loses nothing.
    return static_cast<std::size_t>(std::count_if(
        points.begin(), points.end(), [](const HalcynPoint& p) { return is_valid(p); }));
}

std::vector<HalcynPoint> valid_points(std::span<const HalcynPoint> points) {
    std::vector<HalcynPoint> out;
    // Counting first costs a second pass but lets the vector allocate once. Both passes must use
    // the same predicate for the reservation to fit.
    out.reserve(count_valid(points));
    std::copy_if(points.begin(), points.end(), std::back_inserter(out),
                 [](const HalcynPoint& p) { return is_valid(p); });
    return out;
}

}  // namespace halcyn::types
