#pragma once
// The points pipeline: one task that turns the stream receiver's batches into published
// frames. For every message, in a fixed order, it runs the sequencer, the combiner, the
// spatial outlier filter and the frame assembler; it keeps the current sensor state and
// mirror table, lets the tee see every batch, delivers frames to any number of subscribers
// and tells waiting tasks when something new happened.
//
// All stage state belongs to the one task. Shared with other threads: the subscriber
// inbox, the sensor-state cell, the subscriptions, the change notifier, the time-sync
// state (read only) and whatever the tee shares with its owner.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include "halcyn/records.h"
#include "halcyn_core/error.h"
#include "tarsel_config/config.h"
#include "tarsel_dsp/dsp_settings.h"
#include "tarsel_dsp/mirror_lut_cache.h"
#include "tarsel_dsp/point_generation.h"
#include "tarsel_pipeline/batch_tee.h"
#include "tarsel_pipeline/change_notifier.h"
#include "tarsel_pipeline/frame_assembler.h"
#include "tarsel_pipeline/frame_subscription.h"
#include "tarsel_pipeline/item_list.h"
#include "tarsel_pipeline/peak_combiner.h"
#include "tarsel_pipeline/peak_sequencer.h"
#include "tarsel_pipeline/shared_handles.h"
#include "tarsel_pipeline/spatial_outlier_filter.h"
#include "tarsel_pipeline/subscriber_inbox.h"
#include "tarsel_receiver/batch_channel.h"
#include "tarsel_receiver/receiver_batch.h"

namespace halcyn::pipeline {

inline constexpr const char* kPointsPipelineTarget = "tarsel_pipeline::points_pipeline";

// The bounded channel from the stream receiver to the pipeline.
using BatchChannel = receiver::BatchChannel;

// What the pipeline shares with its owner. A missing sensor-state cell or inbox is created
// by the pipeline (and can be fetched from it); the others are optional.
struct PipelineHandles {
    std::shared_ptr<SensorStateCell> sensor_state = nullptr;
    std::shared_ptr<SubscriberInbox> subscriber_inbox = nullptr;
    std::shared_ptr<ChangeNotifier> change_notifier = nullptr;
    std::shared_ptr<const TimeSyncCell> time_sync = nullptr;
    std::unique_ptr<BatchTee> tee = nullptr;
};

class PointsPipeline {
  public:
    // Derives the DSP settings (failing with the dsp check's message) and builds the
    // stages, which log their set-up lines.
    static Result<std::unique_ptr<PointsPipeline>> create(const config::TarselConfig& config,
                                                          PipelineHandles handles = {});

    PointsPipeline(const PointsPipeline&) = delete;
    PointsPipeline& operator=(const PointsPipeline&) = delete;
    // Logs the shutdown statistics of the stages.
    ~PointsPipeline();

    // A new subscription of `capacity` frames; it takes effect at the start of the next
    // batch. Fails with "Buffered capacity must be > 0".
    Result<FrameSubscription> subscribe(std::size_t capacity) {
        return inbox_->subscribe(capacity);
    }

    // Does all the work for one batch, synchronously. Fails only when a shared lock is
    // broken; the pipeline must then not be used further.
    Result<> process_batch(const receiver::ReceiverBatch& batch);

    // Takes batches from `input` one at a time until it is closed (Ok) or a shared lock is
    // broken (the error). The owner may abandon it while it waits for the next batch (for
    // example by racing it against a stop watch); a cancelled wait ends it quietly with Ok.
    // The pipeline and the channel must outlive the loop.
    asio::awaitable<Result<>> run(BatchChannel& input);

    const std::shared_ptr<SensorStateCell>& sensor_state_cell() const { return sensor_state_; }
    const std::shared_ptr<SubscriberInbox>& subscriber_inbox() const { return inbox_; }
    const dsp::DspSettings& dsp_settings() const { return settings_; }
    // The state decoded from the last heartbeat; none before the first one.
    const std::optional<HalcynSensorState>& current_state() const { return current_state_; }
    // The mirror table in use; none before the first heartbeat.
    const dsp::MirrorVelocityLut* mirror_lut() const { return mirror_lut_; }
    // Mirror tables made so far: one per change of frame rate, field of view or centre (and
    // one per heartbeat whose settings give no buildable table).
    std::uint64_t mirror_lut_builds() const { return mirror_luts_.builds(); }
    std::uint64_t frames_published() const { return frames_published_; }
    std::size_t subscriber_count() const { return subscribers_.size(); }

  private:
    PointsPipeline(const config::TarselConfig& config, dsp::DspSettings settings,
                   PipelineHandles handles);

    Result<> apply_heartbeat(const types::StateSnapshot& snapshot);
    void run_stages(const receiver::ReceiverItem& item);
    void assemble(const dsp::PipelineItem& item);
    void publish(const types::FramePtr& frame);
    void signal_change();

    dsp::DspSettings settings_;
    PeakSequencer sequencer_;
    PeakCombiner combiner_;
    SpatialOutlierFilter spatial_filter_;
    FrameAssembler assembler_;

    std::shared_ptr<SensorStateCell> sensor_state_;
    std::shared_ptr<SubscriberInbox> inbox_;
    std::shared_ptr<ChangeNotifier> change_notifier_;
    std::unique_ptr<BatchTee> tee_;
    std::vector<FrameSender> subscribers_;

    std::optional<HalcynSensorState> current_state_;
    dsp::MirrorLutCache mirror_luts_;
    const dsp::MirrorVelocityLut* mirror_lut_ = nullptr;  // owned by mirror_luts_
    dsp::MirrorParams mirror_params_;
    bool started_ = false;
    bool frame_since_heartbeat_ = false;
    std::optional<types::StateSnapshot> stashed_heartbeat_;
    std::uint64_t frames_at_stash_ = 0;
    std::uint64_t frames_published_ = 0;

    // Output lists of each stage, reused for every message so that steady processing does
    // not allocate.
    ItemList sequencer_out_;
    ItemList combiner_out_;
    ItemList filter_out_;
};

}  // namespace halcyn::pipeline
