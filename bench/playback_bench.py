"""Playback speed: HalcynPlayback next() plus xyz() on a recording of the default test frame
(23,040 points), unpaced, in frames per second.

The last line of output is one JSON object of figures, which bench/collect.py reads.
"""
import json
import os
import tempfile
import time

import halcyn_api

FRAMES_IN_FILE = 60
WARMUP_FRAMES = 60
TIMED_SECONDS = 3.0


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="halcyn_playback_bench_") as scratch:
        path = os.path.join(scratch, "bench.hlcn")
        with halcyn_api.HalcynRecorder(path, timestamp_filename=False) as recorder:
            for index in range(FRAMES_IN_FILE):
                frame = halcyn_api.create_test_frame(timestamp_seconds=1_700_000_000, frame_index=index)
                assert frame.n_points == 23040
                recorder.record_frame(frame)

        with halcyn_api.HalcynPlayback(loopback=True) as playback:
            playback.open(path)
            for _ in range(WARMUP_FRAMES):
                next(playback).xyz()
            frames = 0
            start = time.perf_counter()
            deadline = start + TIMED_SECONDS
            while True:
                xyz = next(playback).xyz()
                assert xyz.shape == (23040, 3)
                frames += 1
                if frames % 16 == 0 and time.perf_counter() >= deadline:
                    break
            elapsed = time.perf_counter() - start

    print(f"playback next()+xyz(): {frames} frames in {elapsed:.2f} s")
    print(json.dumps({"playback_frames_per_s": round(frames / elapsed, 1)}))


if __name__ == "__main__":
    main()
