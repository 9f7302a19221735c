#pragma once
// Third stage of the points pipeline: re-examines every valid point of every PointBlock
// against the valid points of the neighbouring blocks (adjacent elevation groups and azimuth
// columns). A point with too few nearby points in range and radial speed is dropped with
// reason 51; one with too little confidence-weighted support among the points that move
// like it is dropped with reason 52. Dropped points stay in their block.
//
// Blocks are held in a 37-slot window and judged once they reach its centre, so every block
// comes out 18 items later; FrameGap and EndOfFrame flush the window. Items are handed in
// the combiner's order; outputs are appended to `out`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tarsel_config/config.h"
#include "tarsel_dsp/pipeline_items.h"
#include "tarsel_pipeline/item_list.h"
#include "tarsel_pipeline/sliding_window.h"

namespace halcyn::pipeline {

inline constexpr const char* kSpatialOutlierFilterTarget =
    "tarsel_pipeline::spatial_outlier_filter";

// How much a neighbour's point counts as support, by the way the point was combined.
float combine_method_confidence(dsp::CombineMethod combine_method);

class SpatialOutlierFilter {
  public:
    static constexpr std::size_t kWindowSize = 37;
    static constexpr std::size_t kCentre = 18;
    // Same neighbourhood as the combiner, in the same order.
    static constexpr std::array<std::size_t, 14> kNeighbourPositions = {17, 19, 2,  34, 1,  33, 3,
                                                                        35, 16, 20, 0,  32, 4,  36};

    // Copies the settings and logs the set-up line at info level.
    SpatialOutlierFilter(const config::SpatialOutlierConfig& spatial_filter,
                         const config::RdOutlierConfig& rd_outlier);

    void process(dsp::PipelineItem&& item, ItemList& out);

    // Logs "SpatialOutlierFilter shutting down" and the statistics.
    void report() const;

    std::uint64_t validated() const { return validated_; }
    std::uint64_t rejected_cluster() const { return rejected_cluster_; }
    std::uint64_t rejected_support() const { return rejected_support_; }
    std::uint64_t dropped_blocks() const { return dropped_blocks_; }

  private:
    struct Candidate {
        float range_m = 0.0f;
        float speed_mps = 0.0f;
        float confidence = 0.0f;
        std::uint8_t row = 0;
    };
    // The valid points of a block as candidates, in point order. Every block is a neighbour
    // of up to 14 centres, so this is prepared once when it enters the window, and again
    // after it has been judged itself (its dropped points then no longer count).
    struct BlockCandidates {
        std::array<Candidate, dsp::kChannels> items;
        std::uint8_t count = 0;
    };
    // How far a neighbour may be from a point, at that point's range.
    struct Tolerances {
        float range_m;
        float doppler_mps;
    };
    // What the candidates seen so far say about one point. Counts and support only grow
    // (confidences are not negative, and multiples of 1/16 so that the sum is exact in any
    // order): once all three tests pass the point is validated whatever the remaining
    // candidates hold, and a point's verdict does not depend on the order they come in.
    struct PointTally {
        PointTally(const dsp::CombinedPoint& point, Tolerances tolerances, float needed)
            : range_m(point.range_m),
              speed_mps(point.speed_mps),
              tolerance(tolerances),
              needed_support(needed) {}
        // Counts `candidate` (already within the row distance); true once all tests pass.
        bool add(const Candidate& candidate, const config::SpatialOutlierConfig& config);

        float range_m;
        float speed_mps;
        Tolerances tolerance;
        float needed_support;
        std::uint64_t valid_neighbours = 0;
        std::uint64_t close_neighbours = 0;
        float support = 0.0f;
    };
    // An empty slot holds no block (gaps, flushes and the start of a frame).
    struct Slot {
        std::optional<dsp::PointBlock> block;
        BlockCandidates candidates;
    };
    using Window = SlidingWindow<Slot, kWindowSize>;
    // Every point of every neighbour block: the most candidates a centre block can have.
    static constexpr std::size_t kMaxCandidates = kNeighbourPositions.size() * dsp::kChannels;
    static constexpr std::uint8_t kNoCandidate = 0xFF;
    static_assert(kMaxCandidates < kNoCandidate, "candidate indices must fit below the marker");
    static constexpr std::size_t kRows = 256;
    // The neighbour positions tried first: the elevation groups just below and above in
    // the same column, which hold the nearest points of most surfaces.
    static constexpr std::size_t kNearestBlocks = 2;

    // Push `block` (or an empty slot) and append the judged centre block, if the centre
    // held one.
    void push_and_evaluate(dsp::PointBlock&& block, ItemList& out);
    void push_empty_and_evaluate(ItemList& out);
    void evaluate_centre(ItemList& out);
    void evaluate(dsp::PointBlock& centre);
    void collect_candidates(const dsp::PointBlock& centre);
    void forget_candidates();
    // Judges each valid point of `centre` against the candidates of the nearest
    // neighbour blocks only (the first kNearestBlocks neighbour positions). A point they
    // validate is counted and marked in `settled`; the others are left for the full
    // judgement. True when every valid point was settled this way.
    bool settle_from_nearest_blocks(const dsp::PointBlock& centre,
                                    std::array<bool, dsp::kChannels>& settled);
    float needed_support(const dsp::CombinedPoint& point) const;
    static Tolerances tolerances_at(const config::RdOutlierConfig& rd, float range_m);
    // Applies the verdict of a complete tally: reason 51, 52, or validated.
    void judge(dsp::CombinedPoint& point, const PointTally& tally);
    static void prepare_candidates(Slot& slot);
    bool upper_half_empty() const;

    config::SpatialOutlierConfig config_;
    config::RdOutlierConfig rd_outlier_;
    Window window_;

    // The candidates of the centre block being judged, chained by elevation row: a point
    // only looks at the few rows next to its own instead of at every candidate. Reused for
    // every centre block; the row heads are reset after each.
    std::array<Candidate, kMaxCandidates> candidates_;
    std::size_t candidate_count_ = 0;
    std::array<std::uint8_t, kMaxCandidates> next_in_row_;
    std::array<std::uint8_t, kRows> first_in_row_;

    std::uint64_t validated_ = 0;
    std::uint64_t rejected_cluster_ = 0;
    std::uint64_t rejected_support_ = 0;
    std::uint64_t dropped_blocks_ = 0;
};

}  // namespace halcyn::pipeline
