#pragma once
// Validation of a TarselConfig. Each check reports the first rule that fails, in the order
// the rules are listed below; values are never clamped or corrected. Warnings are logged
// and do not fail.
#include "halcyn_core/error.h"
#include "tarsel_config/config.h"

namespace halcyn::config {

// batch_size >= 2, recv_buffer_size >= 293, channel_capacity >= 1. Also used by the stream
// receiver before it binds.
Result<> validate_receiver(const ReceiverConfig& receiver);

// Bandwidth override, elevation FOV, static beat tolerance, SNR gate; warns (under
// "tarsel_dsp::dsp_config") when cluster_min_size exceeds the reachable neighbour count.
// Runs again when a client builds its pipeline.
Result<> validate_dsp(const DspConfig& dsp);

// Every tolerance finite and > 0, and each max >= its min.
Result<> validate_rd_outlier(const RdOutlierConfig& rd_outlier);

// support_threshold finite and >= 0; while enabled, neighbour counts reachable (<= 14).
Result<> validate_spatial_filter(const SpatialOutlierConfig& spatial_filter);

// The whole configuration: receiver, dsp, rd_outlier, spatial_filter, then sdl. Logs the
// observer-only timestamp warning (under "tarsel_client::tarsel_config") once per call.
Result<> validate(const TarselConfig& config);

}  // namespace halcyn::config
