/*
 * Rejects isolated points by asking whether enough valid points in nearby blocks agree with them
 * in elevation row, Doppler and range. Blocks enter a sliding window and are judged only on
 * reaching its centre, so that neighbours from before and after are present; output therefore lags
 * input until a frame end or a gap pushes empty slots through. Judging first tries the nearest
 * blocks and collects the full neighbourhood only for points left undecided. Rejected points stay
 * in their block with a changed drop reason. The tallies and the row chains are working state for
 * one centre at a time.
 */
#include "tarsel_pipeline/spatial_outlier_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

#include "halcyn_core/log.h"

namespace halcyn::pipeline {

namespace {

// Neighbours further apart in elevation than this many rows do not support a point.
constexpr int kMaxRowDistance = 4;
// Blocks whose azimuth columns differ by this much or more are not neighbours.
constexpr int kMaxAzimuthDistance = 2;

bool is_valid(const dsp::CombinedPoint& point) {
    return point.drop_reason == dsp::DropReason::kValid;
}

}  // namespace

// Range and Doppler tolerances grow linearly from their origin values to their values at
// the reference range; without a usable reference range the origin values apply.
SpatialOutlierFilter::Tolerances SpatialOutlierFilter::tolerances_at(
    const config::RdOutlierConfig& rd, float range_m) {
    if (!(std::isfinite(rd.ref_range_m) && rd.ref_range_m > 0.0f)) {
        return {rd.range_thresh_min_m, rd.doppler_thresh_min_mps};
    }
    // The scale is not capped at 1. With limits 0.2 m and 1.0 m and a reference of 100 m, a point
    // at 50 m gets 0.6 m and one at 200 m gets 1.8 m.
    const float scale = range_m / rd.ref_range_m;
    return {rd.range_thresh_min_m + (rd.range_thresh_max_m - rd.range_thresh_min_m) * scale,
            rd.doppler_thresh_min_mps +
                (rd.doppler_thresh_max_mps - rd.doppler_thresh_min_mps) * scale};
}

// Adds one neighbour and tells whether the point now passes all three limits. Support needs a
// matching speed alone, while a close neighbour must match in speed and range. The counts and the
// support never shrink, so a true result is final and the caller may stop there.
bool SpatialOutlierFilter::PointTally::add(const Candidate& candidate,
                                           const config::SpatialOutlierConfig& config) {
    ++valid_neighbours;
    if (std::abs(candidate.speed_mps - speed_mps) <= tolerance.doppler_mps) {
        support += candidate.confidence;
        if (std::abs(candidate.range_m - range_m) <= tolerance.range_m) ++close_neighbours;
    }
    return valid_neighbours >= config.min_valid_neighbors &&
           close_neighbours >= config.point_cluster_size && support >= needed_support;
}

// Weight of a point as evidence, by how its peaks were combined. The weights are all zero or
// powers of two, so their sums are exact in float and the support does not depend on the order in
// which neighbours are visited.
float combine_method_confidence(dsp::CombineMethod combine_method) {
    switch (combine_method) {
        case dsp::CombineMethod::kLiteralTwin:
            return 1.0f;
        case dsp::CombineMethod::kOwnTwinWithRemoval:
            return 0.5f;
        case dsp::CombineMethod::kOwnTwinNoRemoval:
            return 1.0f;
        case dsp::CombineMethod::kBorrowedHighBeat:
            return 0.25f;
        case dsp::CombineMethod::kBorrowedLowBeat:
            return 0.0625f;
        default:
            return 0.0f;
    }
}

SpatialOutlierFilter::SpatialOutlierFilter(const config::SpatialOutlierConfig& spatial_filter,
                                           const config::RdOutlierConfig& rd_outlier)
    : config_(spatial_filter), rd_outlier_(rd_outlier) {
    // Between two evaluations every row chain is empty; collect_candidates relies on this and
    // forget_candidates restores it.
    first_in_row_.fill(kNoCandidate);
    HLOG_INFO(kSpatialOutlierFilterTarget,
              "SpatialOutlierFilter: enabled={}, rd_outlier=(range [{:.2f}, {:.2f}]m, doppler "
              "[{:.2f}, {:.2f}]m/s, ref_range {:.1f}m), min_valid_neighbors={}, "
              "point_cluster_size={}, support_threshold={:.3f}",
              config_.enabled, rd_outlier_.range_thresh_min_m, rd_outlier_.range_thresh_max_m,
              rd_outlier_.doppler_thresh_min_mps, rd_outlier_.doppler_thresh_max_mps,
              rd_outlier_.ref_range_m, static_cast<unsigned>(config_.min_valid_neighbors),
              static_cast<unsigned>(config_.point_cluster_size), config_.support_threshold);
}

void SpatialOutlierFilter::process(dsp::PipelineItem&& item, ItemList& out) {
    std::visit(
        [&](auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, dsp::PointBlock>) {
                push_and_evaluate(std::move(value), out);
            } else if constexpr (std::is_same_v<T, dsp::FrameGap>) {
                // The lost pairs are empty slots: shift them through so that blocks before
                // the gap are judged with only the neighbours already present.
                const std::size_t steps = std::min<std::size_t>(value.pairs, kWindowSize);
                // After kWindowSize empty pushes nothing is left to shift out, so a longer gap
                // needs no more steps, though all its pairs are counted as dropped. The gap item
                // itself is not passed on.
                for (std::size_t i = 0; i < steps; ++i) push_empty_and_evaluate(out);
                dropped_blocks_ += value.pairs;
            } else if constexpr (std::is_same_v<T, dsp::EndOfFrame>) {
                // Judge every block of the frame before it ends; no block is a neighbour of
                // a block in another frame.
                for (std::size_t i = 0; i < kCentre && !upper_half_empty(); ++i) {
                    push_empty_and_evaluate(out);
                }
                // Cleared only after the pending blocks have been judged and appended, so the
                // frame end follows them in the output.
                window_.clear();
                out.push_back(std::move(item));
            } else {
                HLOG_ERROR(kSpatialOutlierFilterTarget,
                           "SpatialOutlierFilter received unexpected PeakPairBlock — should "
                           "have been converted upstream");
            }
        },
        item);
}

// Tells whether no block remains at the centre or above it, where the blocks still to be judged
// wait.
bool SpatialOutlierFilter::upper_half_empty() const {
    for (std::size_t position = kCentre; position < kWindowSize; ++position) {
        if (window_.at(position).block.has_value()) return false;
    }
    return true;
}

void SpatialOutlierFilter::push_and_evaluate(dsp::PointBlock&& block, ItemList& out) {
    Slot& slot = window_.advance();
    slot.block = std::move(block);
    // Must come before the evaluation, because the new block may already serve as a neighbour of
    // the block now at the centre.
    prepare_candidates(slot);
    evaluate_centre(out);
}

void SpatialOutlierFilter::push_empty_and_evaluate(ItemList& out) {
    window_.push_empty();
    evaluate_centre(out);
}

void SpatialOutlierFilter::evaluate_centre(ItemList& out) {
    Slot& slot = window_.at(kCentre);
    auto& centre = slot.block;
    // An empty centre, as at the start of a frame or after a gap, produces no output.
    if (!centre.has_value()) return;
    evaluate(*centre);
    // Prepared again because judging may have rejected points. Later centres then draw support
    // only from the survivors of this block, whereas blocks not yet judged offer all their valid
    // points.
    prepare_candidates(slot);
    // A copy: the block stays in the window as a neighbour of the next 18 centres.
    out.emplace_back(std::in_place_type<dsp::PointBlock>, *centre);
}

// Caches the valid points of a slot in compact form, so that the centres that use it as a
// neighbour need not rescan the block. The slot must hold a block.
void SpatialOutlierFilter::prepare_candidates(Slot& slot) {
    BlockCandidates& prepared = slot.candidates;
    prepared.count = 0;
    for (const auto& point : slot.block->points) {
        if (!is_valid(point)) continue;
        Candidate& candidate = prepared.items[prepared.count++];
        candidate.range_m = point.range_m;
        candidate.speed_mps = point.speed_mps;
        candidate.confidence = combine_method_confidence(point.combine_method);
        candidate.row = point.elevation_row;
    }
}

// Gathers the neighbours' valid points and chains them by elevation row through indices. If
// candidates 0 and 3 are both in row 10, the chain starts at 3, goes on to 0 and ends at
// kNoCandidate.
void SpatialOutlierFilter::collect_candidates(const dsp::PointBlock& centre) {
    const int centre_azimuth = centre.points[0].azimuth_index;
    for (const std::size_t position : kNeighbourPositions) {
        const Slot& slot = window_.at(position);
        if (!slot.block.has_value()) continue;
        const int azimuth = slot.block->points[0].azimuth_index;
        // The first point's azimuth stands for the whole block. Columns 7 and 8 are neighbours, 7
        // and 9 are not.
        if (std::abs(azimuth - centre_azimuth) >= kMaxAzimuthDistance) continue;
        const BlockCandidates& prepared = slot.candidates;
        for (std::size_t k = 0; k < prepared.count; ++k) {
            const Candidate& candidate = prepared.items[k];
            // Indices are kept in one byte, so the candidates of one centre must be few enough
            // that none gets the index kNoCandidate.
            const auto index = static_cast<std::uint8_t>(candidate_count_++);
            candidates_[index] = candidate;
            next_in_row_[index] = first_in_row_[candidate.row];
            first_in_row_[candidate.row] = index;
        }
    }
}

void SpatialOutlierFilter::forget_candidates() {
    // Resets just the rows that were used, which is cheaper than refilling the table for each
    // centre. It needs candidate_count_, so the count is cleared last.
    for (std::size_t i = 0; i < candidate_count_; ++i)
        first_in_row_[candidates_[i].row] = kNoCandidate;
    candidate_count_ = 0;
}

void SpatialOutlierFilter::evaluate(dsp::PointBlock& centre) {
    // With the filter disabled, blocks still pass through the window and valid points are counted,
    // but none is rejected.
    if (!config_.enabled) {
        for (const auto& point : centre.points) {
            if (is_valid(point)) ++validated_;
        }
        return;
    }
    // Most points are settled by the nearest neighbour blocks alone; only the others need
    // every candidate, chained by row.
    std::array<bool, dsp::kChannels> settled{};
    if (settle_from_nearest_blocks(centre, settled)) return;
    collect_candidates(centre);
    for (std::size_t p = 0; p < centre.points.size(); ++p) {
        dsp::CombinedPoint& point = centre.points[p];
        if (!is_valid(point) || settled[p]) continue;
        // The tally starts from zero because the collected candidates include those of the nearest
        // blocks; carrying over the earlier tally would count them twice.
        PointTally tally(point, tolerances_at(rd_outlier_, point.range_m), needed_support(point));
        const int row = point.elevation_row;
        // The row span is clamped to the table: a point in row 2 scans rows 0 to 6.
        const int last_row = std::min(row + kMaxRowDistance, static_cast<int>(kRows) - 1);
        bool done = false;
        for (int r = std::max(row - kMaxRowDistance, 0); r <= last_row && !done; ++r) {
            for (std::uint8_t i = first_in_row_[r]; i != kNoCandidate; i = next_in_row_[i]) {
                if (tally.add(candidates_[i], config_)) {
                    done = true;
                    break;
                }
            }
        }
        // The limits are checked again rather than taken from the loop's flag: a point without
        // candidates never reaches add, yet it passes if the limits are zero.
        judge(point, tally);
    }
    forget_candidates();
}

// Support still wanted from neighbours once the point's own weight is counted. With a threshold of
// 1.0, a point of weight 0.25 needs 0.75 more; a weight above the threshold needs 0.
float SpatialOutlierFilter::needed_support(const dsp::CombinedPoint& point) const {
    return std::max(config_.support_threshold - combine_method_confidence(point.combine_method),
                    0.0f);
}

// Accepts points that pass on the nearest blocks alone and returns true if no valid point is left
// open. It never rejects, since farther blocks may still add what is missing. The first
// kNearestBlocks entries of kNeighbourPositions must be the nearest ones.
bool SpatialOutlierFilter::settle_from_nearest_blocks(const dsp::PointBlock& centre,
                                                      std::array<bool, dsp::kChannels>& settled) {
    const int centre_azimuth = centre.points[0].azimuth_index;
    std::array<const BlockCandidates*, kNearestBlocks> nearest;
    std::size_t nearest_count = 0;
    for (std::size_t n = 0; n < kNearestBlocks; ++n) {
        const Slot& slot = window_.at(kNeighbourPositions[n]);
        if (!slot.block.has_value()) continue;
        const int azimuth = slot.block->points[0].azimuth_index;
        if (std::abs(azimuth - centre_azimuth) >= kMaxAzimuthDistance) continue;
        nearest[nearest_count++] = &slot.candidates;
    }
    bool all_settled = true;
    for (std::size_t p = 0; p < centre.points.size(); ++p) {
        const dsp::CombinedPoint& point = centre.points[p];
        if (!is_valid(point)) continue;
        PointTally tally(point, tolerances_at(rd_outlier_, point.range_m), needed_support(point));
        const int row = point.elevation_row;
        for (std::size_t b = 0; b < nearest_count && !settled[p]; ++b) {
            const BlockCandidates& block = *nearest[b];
            for (std::size_t k = 0; k < block.count; ++k) {
                const Candidate& candidate = block.items[k];
                if (std::abs(int{candidate.row} - row) > kMaxRowDistance) continue;
                if (tally.add(candidate, config_)) {
                    settled[p] = true;
                    break;
                }
            }
        }
        // Counted here because evaluate skips settled points and would not count them again.
        if (settled[p])
            ++validated_;
        else
            all_settled = false;
    }
    return all_settled;
}

void SpatialOutlierFilter::judge(dsp::CombinedPoint& point, const PointTally& tally) {
    // A shortage of neighbours takes precedence: a point failing both tests is counted under the
    // cluster reason only.
    if (tally.valid_neighbours < config_.min_valid_neighbors ||
        tally.close_neighbours < config_.point_cluster_size) {
        point.drop_reason = dsp::DropReason::kSpatialCluster;
        ++rejected_cluster_;
    } else if (tally.support < tally.needed_support) {
        point.drop_reason = dsp::DropReason::kSpatialSupport;
        ++rejected_support_;
    } else {
        ++validated_;
    }
}

void SpatialOutlierFilter::report() const {
    const std::uint64_t rejected = rejected_cluster_ + rejected_support_;
    const std::uint64_t judged = rejected + validated_;
    // Only points that arrived valid are counted as judged, and with none the share is set to 0 to
    // avoid dividing by zero. 3 rejected and 97 validated give 3.00%.
    const double rejected_percent =
        judged == 0 ? 0.0 : 100.0 * static_cast<double>(rejected) / static_cast<double>(judged);
    HLOG_INFO(kSpatialOutlierFilterTarget, "SpatialOutlierFilter shutting down");
    HLOG_INFO(kSpatialOutlierFilterTarget,
              "  Points validated: {}, rejected: {} (cluster: {}, support: {}) [{:.2f}%]",
              validated_, rejected, rejected_cluster_, rejected_support_, rejected_percent);
    if (dropped_blocks_ > 0) {
        HLOG_WARN(kSpatialOutlierFilterTarget, "  Dropped blocks (from upstream): {}",
                  dropped_blocks_);
    } else {
        HLOG_INFO(kSpatialOutlierFilterTarget, "  No dropped blocks from upstream");
    }
}

}  // namespace halcyn::pipeline
