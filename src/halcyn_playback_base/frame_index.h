#pragma once
// The frames of an open recording, found by their entry headers alone.
#include <vector>

#include "halcyn_core/error.h"
#include "halcyn_playback_base/playback.h"
#include "recording_utils/hlcn_format.h"
#include "recording_utils/log_reader.h"

namespace halcyn::playback {

// The entries playback turns into frames; every other entry is passed over.
bool is_frame_entry(const recording::EntryHeader& header);

// One element per frame entry of the file, in file order.
Result<std::vector<IndexedFrame>> index_frames(const recording::LogReader& reader);

}  // namespace halcyn::playback
