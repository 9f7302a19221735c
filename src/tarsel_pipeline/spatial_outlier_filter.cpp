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
    return point.drop_reason == dsp::drop_reason::kValid;
}

struct Tolerances {
    float range_m;
    float doppler_mps;
};

// Range and Doppler tolerances grow linearly from their origin values to their values at
// the reference range; without a usable reference range the origin values apply.
Tolerances tolerances_at(const config::RdOutlierConfig& rd, float range_m) {
    if (!(std::isfinite(rd.ref_range_m) && rd.ref_range_m > 0.0f)) {
        return {rd.range_thresh_min_m, rd.doppler_thresh_min_mps};
    }
    const float scale = range_m / rd.ref_range_m;
    return {rd.range_thresh_min_m + (rd.range_thresh_max_m - rd.range_thresh_min_m) * scale,
            rd.doppler_thresh_min_mps +
                (rd.doppler_thresh_max_mps - rd.doppler_thresh_min_mps) * scale};
}

}  // namespace

float combine_method_confidence(std::uint8_t combine_method) {
    switch (combine_method) {
        case dsp::combine_method::kLiteralTwin:
            return 1.0f;
        case dsp::combine_method::kOwnTwinWithRemoval:
            return 0.5f;
        case dsp::combine_method::kOwnTwinNoRemoval:
            return 1.0f;
        case dsp::combine_method::kBorrowedHighBeat:
            return 0.25f;
        case dsp::combine_method::kBorrowedLowBeat:
            return 0.0625f;
        default:
            return 0.0f;
    }
}

SpatialOutlierFilter::SpatialOutlierFilter(const config::SpatialOutlierConfig& spatial_filter,
                                           const config::RdOutlierConfig& rd_outlier)
    : config_(spatial_filter), rd_outlier_(rd_outlier) {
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
                for (std::size_t i = 0; i < steps; ++i) push_empty_and_evaluate(out);
                dropped_blocks_ += value.pairs;
            } else if constexpr (std::is_same_v<T, dsp::EndOfFrame>) {
                // Judge every block of the frame before it ends; no block is a neighbour of
                // a block in another frame.
                for (std::size_t i = 0; i < kCentre && !upper_half_empty(); ++i) {
                    push_empty_and_evaluate(out);
                }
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

bool SpatialOutlierFilter::upper_half_empty() const {
    for (std::size_t position = kCentre; position < kWindowSize; ++position) {
        if (window_.at(position).block.has_value()) return false;
    }
    return true;
}

void SpatialOutlierFilter::push_and_evaluate(dsp::PointBlock&& block, ItemList& out) {
    Slot& slot = window_.advance();
    slot.block = std::move(block);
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
    if (!centre.has_value()) return;
    evaluate(*centre);
    prepare_candidates(slot);
    // A copy: the block stays in the window as a neighbour of the next 18 centres.
    out.emplace_back(std::in_place_type<dsp::PointBlock>, *centre);
}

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

void SpatialOutlierFilter::collect_candidates(const dsp::PointBlock& centre) {
    const int centre_azimuth = centre.points[0].azimuth_index;
    for (const std::size_t position : kNeighbourPositions) {
        const Slot& slot = window_.at(position);
        if (!slot.block.has_value()) continue;
        const int azimuth = slot.block->points[0].azimuth_index;
        if (std::abs(azimuth - centre_azimuth) >= kMaxAzimuthDistance) continue;
        const BlockCandidates& prepared = slot.candidates;
        for (std::size_t k = 0; k < prepared.count; ++k) {
            const Candidate& candidate = prepared.items[k];
            const auto index = static_cast<std::uint8_t>(candidate_count_++);
            candidates_[index] = candidate;
            next_in_row_[index] = first_in_row_[candidate.row];
            first_in_row_[candidate.row] = index;
        }
    }
}

void SpatialOutlierFilter::forget_candidates() {
    for (std::size_t i = 0; i < candidate_count_; ++i)
        first_in_row_[candidates_[i].row] = kNoCandidate;
    candidate_count_ = 0;
}

void SpatialOutlierFilter::evaluate(dsp::PointBlock& centre) {
    if (!config_.enabled) {
        for (const auto& point : centre.points) {
            if (is_valid(point)) ++validated_;
        }
        return;
    }
    collect_candidates(centre);
    for (auto& point : centre.points) {
        if (!is_valid(point)) continue;
        const Tolerances tolerance = tolerances_at(rd_outlier_, point.range_m);
        const float needed_support = std::max(
            config_.support_threshold - combine_method_confidence(point.combine_method), 0.0f);
        std::uint64_t valid_neighbours = 0;
        std::uint64_t close_neighbours = 0;
        // Confidences are multiples of 1/16, so this sum is exact in any order.
        float support = 0.0f;
        // Counts and support only grow: once all three tests pass, the point is validated
        // whatever the remaining candidates hold.
        bool settled = false;
        const int row = point.elevation_row;
        const int last_row = std::min(row + kMaxRowDistance, static_cast<int>(kRows) - 1);
        for (int r = std::max(row - kMaxRowDistance, 0); r <= last_row && !settled; ++r) {
            for (std::uint8_t i = first_in_row_[r]; i != kNoCandidate; i = next_in_row_[i]) {
                const Candidate& candidate = candidates_[i];
                ++valid_neighbours;
                if (std::abs(candidate.speed_mps - point.speed_mps) <= tolerance.doppler_mps) {
                    support += candidate.confidence;
                    if (std::abs(candidate.range_m - point.range_m) <= tolerance.range_m) {
                        ++close_neighbours;
                    }
                }
                if (valid_neighbours >= config_.min_valid_neighbors &&
                    close_neighbours >= config_.point_cluster_size && support >= needed_support) {
                    settled = true;
                    break;
                }
            }
        }
        if (valid_neighbours < config_.min_valid_neighbors ||
            close_neighbours < config_.point_cluster_size) {
            point.drop_reason = dsp::drop_reason::kSpatialCluster;
            ++rejected_cluster_;
        } else if (support < needed_support) {
            point.drop_reason = dsp::drop_reason::kSpatialSupport;
            ++rejected_support_;
        } else {
            ++validated_;
        }
    }
    forget_candidates();
}

void SpatialOutlierFilter::report() const {
    const std::uint64_t rejected = rejected_cluster_ + rejected_support_;
    const std::uint64_t judged = rejected + validated_;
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
