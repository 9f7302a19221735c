/*
 * Drives receiver batches from an input channel through sequencing, combining, spatial filtering
 * and frame assembly, all inside one coroutine, and hands each finished frame to the subscribers.
 * Heartbeats supply the sensor state and mirror table with which peak messages are read, so
 * nothing enters the stages until one has been applied. Each stage appends to its own reused list,
 * which the next stage consumes before more input is taken. When heartbeats arrive without frames,
 * state-only frames are published instead.
 */
#include "tarsel_pipeline/points_pipeline.h"

#include <utility>
#include <variant>

#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/use_awaitable.hpp>

#include "halcyn_core/log.h"
#include "halcyn_types/sensor_state.h"

namespace halcyn::pipeline {

Result<std::unique_ptr<PointsPipeline>> PointsPipeline::create(const config::TarselConfig& config,
                                                               PipelineHandles handles) {
    auto settings = dsp::derive_dsp_settings(config);
    if (!settings) return fail(std::move(settings.error()));
    return std::unique_ptr<PointsPipeline>(
        new PointsPipeline(config, std::move(*settings), std::move(handles)));
}

PointsPipeline::PointsPipeline(const config::TarselConfig& config, dsp::DspSettings settings,
                               PipelineHandles handles)
    : settings_(std::move(settings)),
      combiner_(config.dsp.peak_combine, config.rd_outlier),
      spatial_filter_(config.spatial_filter, config.rd_outlier),
      assembler_(config.frame_assembler.diagnostic_mode, handles.time_sync),
      sensor_state_(std::move(handles.sensor_state)),
      inbox_(std::move(handles.subscriber_inbox)),
      change_notifier_(std::move(handles.change_notifier)),
      tee_(std::move(handles.tee)) {
    // The sensor state and the inbox are dereferenced without a check later on, so missing handles
    // get private replacements here. The notifier and the tee may stay null and are tested where
    // they are used.
    if (!sensor_state_) {
        sensor_state_ =
            std::make_shared<SensorStateCell>(kSensorStateLockName, types::default_snapshot());
    }
    if (!inbox_) inbox_ = std::make_shared<SubscriberInbox>();
}

PointsPipeline::~PointsPipeline() {
    sequencer_.report();
    spatial_filter_.report();
    assembler_.report();
}

asio::awaitable<Result<>> PointsPipeline::run(BatchChannel& input) {
    HLOG_INFO(kPointsPipelineTarget, "PointsPipeline starting (single-task mode)");
    for (;;) {
        auto [error, batch] =
            co_await input.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
        if (error == asio::experimental::error::channel_closed) {
            HLOG_INFO(kPointsPipelineTarget, "PointsPipeline input channel closed");
            co_return Result<>{};
        }
        if (error == asio::error::operation_aborted ||
            error == asio::experimental::error::channel_cancelled) {
            // The owner abandoned the loop (its stop watch fired, or it aborted the task);
            // it knows why, so this is no failure of the pipeline.
            co_return Result<>{};
        }
        if (error) co_return failf("PointsPipeline input failed: {}", error.message());
        if (auto processed = process_batch(batch); !processed) co_return processed;
    }
}

Result<> PointsPipeline::process_batch(const receiver::ReceiverBatch& batch) {
    // Waiting subscribers join before the batch is processed, so they receive the frames it
    // completes.
    if (auto drained = inbox_->drain_into(subscribers_); !drained) return drained;
    if (tee_) tee_->see(batch);

    const receiver::ReceiverItem* last_heartbeat = nullptr;
    for (const auto& item : batch) {
        if (item.is_heartbeat()) last_heartbeat = &item;
    }

    for (const auto& item : batch) {
        // A heartbeat is applied before it enters the stages itself, so it and the items after it
        // in the batch are read with the new state.
        if (item.is_heartbeat()) {
            if (auto applied = apply_heartbeat(item.snapshot()); !applied) return applied;
        }
        // Messages before the first heartbeat have no state to be interpreted with.
        if (current_state_ && mirror_lut_ && started_) run_stages(item);
    }

    if (last_heartbeat != nullptr) {
        // No frame since the previous heartbeat batch: the stream carries heartbeats but no
        // ramps, so publish the state alone, one heartbeat late.
        if (stashed_heartbeat_ && frames_published_ == frames_at_stash_) {
            if (auto frame = assembler_.state_only_frame(*stashed_heartbeat_)) publish(frame);
        }
        stashed_heartbeat_ = last_heartbeat->snapshot();
        // Taken after the possible publish, so that a state-only frame does not count as progress.
        // With 5 frames at the stash and still 5 now, one is published and 6 is recorded; if the
        // next heartbeat batch still finds 6, it publishes another.
        frames_at_stash_ = frames_published_;
    }
    return {};
}

Result<> PointsPipeline::apply_heartbeat(const types::StateSnapshot& snapshot) {
    if (auto written = sensor_state_->write(snapshot); !written) return written;
    assembler_.set_current_snapshot(snapshot);
    const HalcynSensorState state = types::decode_snapshot(snapshot);
    warn_if_no_ramp_window(state.peaks_per_frame);
    // The table is kept while the settings it depends on hold; the parameters are two
    // numbers, cheaper to derive than to compare.
    mirror_lut_ = &mirror_luts_.for_state(state);
    mirror_params_ = dsp::MirrorParams::from_state(state);
    started_ = true;
    current_state_ = state;
    // Waiters are signalled at each end of frame. A heartbeat signals only when no frame has ended
    // since the previous one, so they still wake when the ramps stop.
    const bool frame_since_heartbeat = std::exchange(frame_since_heartbeat_, false);
    if (!frame_since_heartbeat) signal_change();
    return {};
}

// Carries one item depth first through the stages, so the assembler sees blocks and frame ends in
// stream order. The three lists must stay distinct: an inner one is cleared while an outer one is
// being iterated.
void PointsPipeline::run_stages(const receiver::ReceiverItem& item) {
    const HalcynSensorState& state = *current_state_;
    sequencer_out_.clear();
    if (item.is_heartbeat()) {
        sequencer_.process_heartbeat(state, sequencer_out_);
    } else {
        sequencer_.process_peaks(item.peaks_message(), state, settings_, sequencer_out_);
    }
    for (auto& sequenced : sequencer_out_) {
        combiner_out_.clear();
        combiner_.process(std::move(sequenced), settings_, state, *mirror_lut_, mirror_params_,
                          combiner_out_);
        for (auto& combined : combiner_out_) {
            filter_out_.clear();
            spatial_filter_.process(std::move(combined), filter_out_);
            for (const auto& filtered : filter_out_) assemble(filtered);
        }
    }
}

void PointsPipeline::assemble(const dsp::PipelineItem& item) {
    // Publishing comes first, so a woken waiter finds the frame already handed out. The signal
    // below is sent even when the frame was empty and nothing was published.
    if (auto frame = assembler_.process(item)) publish(frame);
    if (std::holds_alternative<dsp::EndOfFrame>(item)) {
        frame_since_heartbeat_ = true;
        signal_change();
    }
}

void PointsPipeline::publish(const types::FramePtr& frame) {
    publish_frame(subscribers_, frame);
    ++frames_published_;
}

void PointsPipeline::signal_change() {
    if (change_notifier_) change_notifier_->notify_waiters();
}

}  // namespace halcyn::pipeline
