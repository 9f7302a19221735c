#include "tarsel_calibration/default_weights.h"

#include <algorithm>
#include <cstddef>

// The data file goes into the object as it is: the assembler copies its bytes, so the
// compiler never sees half a megabyte of initialiser. The build passes its absolute path.
#ifndef HALCYN_DEFAULT_WEIGHTS_FILE
#error "HALCYN_DEFAULT_WEIGHTS_FILE must name the default weight data"
#endif

asm(R"(
    .section .rodata.halcyn_default_weights, "a", @progbits
    .balign 64
    .hidden halcyn_default_weights_begin
    .hidden halcyn_default_weights_end
halcyn_default_weights_begin:
    .incbin ")" HALCYN_DEFAULT_WEIGHTS_FILE R"("
halcyn_default_weights_end:
    .previous
)");

extern "C" const std::uint8_t halcyn_default_weights_begin[];
extern "C" const std::uint8_t halcyn_default_weights_end[];

namespace halcyn::calibration {
namespace {

// Set of each box, in the order of kDefaultWeightBoxes: "TSL-30-016" carries the set of
// "TSL-30-015", "TSL-30-017" that of "TSL-30-014".
constexpr std::array<std::size_t, kDefaultWeightBoxes.size()> kSetOfBox{
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 12, 11, 13, 14};
static_assert(std::ranges::max(kSetOfBox) + 1 == kDistinctWeightSets);

}  // namespace

std::span<const std::uint8_t> default_weight_data() {
    return {halcyn_default_weights_begin, halcyn_default_weights_end};
}

std::optional<WeightSet> default_weight_set(std::string_view box_id) {
    const auto row = std::ranges::find(kDefaultWeightBoxes, box_id);
    if (row == kDefaultWeightBoxes.end()) return std::nullopt;
    const std::size_t set = kSetOfBox[static_cast<std::size_t>(row - kDefaultWeightBoxes.begin())];
    const auto data = default_weight_data();
    if (data.size() != kDistinctWeightSets * kWeightSetBytes) return std::nullopt;
    return WeightSet(data.subspan(set * kWeightSetBytes, kWeightSetBytes));
}

}  // namespace halcyn::calibration
