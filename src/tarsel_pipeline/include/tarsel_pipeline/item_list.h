#pragma once
// Stages pass their outputs as short inline lists: up to 4 items without allocation.
#include "halcyn_core/small_vec.h"
#include "tarsel_dsp/pipeline_items.h"

namespace halcyn::pipeline {

using ItemList = SmallVec<dsp::PipelineItem, 4>;

}  // namespace halcyn::pipeline
