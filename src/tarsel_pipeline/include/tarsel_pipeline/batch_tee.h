#pragma once
// A hook that sees every batch the pipeline receives, before the pipeline processes it.
// The diagnostic capture plugs its peak-dump tee in here; the pipeline runs without one.
#include "tarsel_receiver/receiver_batch.h"

namespace halcyn::pipeline {

class BatchTee {
  public:
    virtual ~BatchTee() = default;

    // Called once per batch on the pipeline task. Must never wait: a tee that cannot keep
    // up drops (and counts) what it cannot take.
    virtual void see(const receiver::ReceiverBatch& batch) = 0;
};

}  // namespace halcyn::pipeline
