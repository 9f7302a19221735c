#pragma once
// Second stage of the points pipeline: turns each PeakPairBlock into a PointBlock of eight
// points. The partner beat of each channel is chosen from the same channel of up to 14
// neighbouring ramp pairs (adjacent elevation groups and azimuth columns) by median, after
// checking how well each side of the centre pair is supported by its neighbours; or, in
// twin_only mode, the literal up/down twin is used.
//
// Blocks are held in a 37-slot window and combined once they reach its centre, so every
// block comes out 18 items later; FrameGap and EndOfFrame flush the window so that every
// block of a frame is combined before the frame ends. Items are handed in the sequencer's
// order; outputs are appended to `out`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "halcyn/records.h"
#include "tarsel_config/config.h"
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_dsp/pipeline_items.h"
#include "tarsel_dsp/point_generation.h"
#include "tarsel_pipeline/item_list.h"
#include "tarsel_pipeline/sliding_window.h"

namespace halcyn::pipeline {

inline constexpr const char* kPeakCombinerTarget = "tarsel_pipeline::peak_combiner";

class PeakCombiner {
  public:
    static constexpr std::size_t kWindowSize = 37;
    static constexpr std::size_t kCentre = 18;

    // Copies the settings and logs the set-up line at info level.
    PeakCombiner(const config::PeakCombineConfig& peak_combine,
                 const config::RdOutlierConfig& rd_outlier);

    // PeakPairBlock: combined 18 items later. PointBlock: passed on. FrameGap and EndOfFrame:
    // the waiting blocks are combined first, then the item is passed on.
    void process(dsp::PipelineItem&& item, const dsp::DspSettings& settings,
                 const HalcynSensorState& state, const dsp::MirrorVelocityLut& mirror_lut,
                 const dsp::MirrorParams& mirror_params, ItemList& out);

    // A block's beat frequencies and flags, one lane per channel: laid out once, when the
    // block enters, for every centre it is a neighbour of (up to 14) to compare all eight
    // channels at once.
    struct ChannelLanes {
        alignas(32) std::array<std::array<float, dsp::kChannels>, 2> freq{};  // [side][channel]
        // -1 where the peak is usable, else 0.
        alignas(32) std::array<std::array<std::int32_t, dsp::kChannels>, 2> usable{};
        // -1 where a peak of this channel may be a candidate: the block's halves form a
        // consistent twin and its down beat is not at or above its up beat, else 0.
        alignas(32) std::array<std::int32_t, dsp::kChannels> pair_ok{};
    };

  private:
    // An empty slot holds no block (gaps, flushes and the start of a frame).
    struct Slot {
        std::optional<dsp::PeakPairBlock> block;
        ChannelLanes lanes;
    };
    using Window = SlidingWindow<Slot, kWindowSize>;

    struct Context {
        const dsp::DspSettings& settings;
        const HalcynSensorState& state;
        const dsp::MirrorVelocityLut& mirror_lut;
        const dsp::MirrorParams& mirror_params;
    };

    // Combines the block at the centre slot, if any, and appends its PointBlock.
    void process_centre(const Context& context, ItemList& out);
    // No block sits at the centre or among the newer slots (positions 18 to 36): nothing is
    // left to combine.
    bool tail_empty() const;

    config::PeakCombineConfig peak_combine_;
    config::RdOutlierConfig rd_outlier_;
    std::uint64_t min_support_ = 0;  // n_min: cluster_min_size, or 0 without outlier removal
    Window window_;
};

}  // namespace halcyn::pipeline
