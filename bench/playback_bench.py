"""Playback speed, unpaced: HalcynPlayback next() plus xyz() on a recording of the default
test frame (23,040 points) in frames per second, and the whole of opening, iterating and
taking xyz() of every frame of a 100-frame recording of the simulator's box scene (in the page
cache) in millions of points per second. Times are the calling thread's CPU time (reads from the
page cache included), so a busy shared machine does not inflate them.

The box-scene recording is made with halcyn_sim_record: $HALCYN_SIM_RECORD, or the one in the
build tree the imported halcyn_api module comes from.

The last line of output is one JSON object of figures, which bench/collect.py reads.
"""
import json
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

import halcyn_api

FRAMES_IN_FILE = 60
WARMUP_FRAMES = 60
TIMED_SECONDS = 3.0
BOX_FRAMES = 100
BOX_PASSES = 15


def sim_record_path() -> Path:
    if "HALCYN_SIM_RECORD" in os.environ:
        return Path(os.environ["HALCYN_SIM_RECORD"])
    for parent in Path(halcyn_api.__file__).resolve().parents:
        candidate = parent / "tools" / "sensor_sim" / "halcyn_sim_record"
        if candidate.exists():
            return candidate
    raise FileNotFoundError("halcyn_sim_record not found; set HALCYN_SIM_RECORD")


def test_frame_rate(scratch: str) -> float:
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
        start = time.thread_time()
        deadline = start + TIMED_SECONDS
        while True:
            xyz = next(playback).xyz()
            assert xyz.shape == (23040, 3)
            frames += 1
            if frames % 16 == 0 and time.thread_time() >= deadline:
                break
        elapsed = time.thread_time() - start
    print(f"playback next()+xyz(): {frames} frames in {elapsed:.2f} s")
    return frames / elapsed


def box_scene_pass(path: str) -> tuple[int, float]:
    """Points and seconds of one open + iterate + xyz() pass over the whole file."""
    points = 0
    start = time.thread_time()
    with halcyn_api.HalcynPlayback() as playback:
        playback.open(path)
        for frame in playback:
            points += len(frame.xyz())
    return points, time.thread_time() - start


def box_scene_rate(scratch: str) -> float:
    path = os.path.join(scratch, "box.hlcn")
    subprocess.run([str(sim_record_path()), path, "--frames", str(BOX_FRAMES), "--scene", "box"],
                   check=True, capture_output=True)
    box_scene_pass(path)  # into the page cache
    rates = []
    for _ in range(BOX_PASSES):
        points, seconds = box_scene_pass(path)
        rates.append(points / seconds / 1e6)
    print(f"box scene open+iterate+xyz(): {points} points per pass, "
          f"median {statistics.median(rates):.1f} M points/s over {BOX_PASSES} passes")
    return statistics.median(rates)


def main() -> None:
    with tempfile.TemporaryDirectory(prefix="halcyn_playback_bench_") as scratch:
        figures = {
            "playback_frames_per_s": round(test_frame_rate(scratch), 1),
            "playback_xyz_mpts_per_s": round(box_scene_rate(scratch), 1),
        }
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
