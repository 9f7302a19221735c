"""Exports and seeking.

- export_mcap_points_per_s: points a second through halcyn.export.write_mcap (frames read
  from a recording of 100 frames of the simulator's box scene, unpaced).
- export_mcap_size_ratio: the MCAP file's bytes over the .hlcn recording's bytes, same frames.
- seek_ms: open a 1 GB recording (the box frames recorded over and over) and read its last
  frame, median of a few runs with the file in the page cache.

The box recording is made with halcyn_sim_record: $HALCYN_SIM_RECORD, or the one built beside
the halcyn_api module under test. The last line of output is one JSON object of figures, which
bench/collect.py reads.
"""
import json
import os
import pathlib
import statistics
import subprocess
import tempfile
import time

import halcyn_api

from halcyn.export import write_mcap

BOX_FRAMES = 100
SEEK_FILE_BYTES = 1 << 30
SEEK_RUNS = 7


def sim_record_path():
    explicit = os.environ.get("HALCYN_SIM_RECORD")
    if explicit:
        return pathlib.Path(explicit)
    # build/python/halcyn_api/__init__.so -> build/tools/sensor_sim/halcyn_sim_record
    return pathlib.Path(halcyn_api.__file__).resolve().parents[2] / "tools" / "sensor_sim" / "halcyn_sim_record"


def read_all(path):
    with halcyn_api.HalcynPlayback(keep_invalid_points=True) as playback:
        playback.open(str(path))
        return list(playback)


def mcap_figures(scratch):
    box = scratch / "box.hlcn"
    subprocess.run([str(sim_record_path()), str(box), "--frames", str(BOX_FRAMES), "--scene", "box"],
                   check=True, capture_output=True)
    frames = read_all(box)
    assert len(frames) == BOX_FRAMES
    out = scratch / "box.mcap"
    start = time.perf_counter()
    _, points = write_mcap(frames, out)
    elapsed = time.perf_counter() - start
    ratio = out.stat().st_size / box.stat().st_size
    print(f"write_mcap: {points} points in {elapsed:.2f} s; {out.stat().st_size} bytes for "
          f"{box.stat().st_size} .hlcn bytes")
    return frames, {"export_mcap_points_per_s": round(points / elapsed),
                    "export_mcap_size_ratio": round(ratio, 4)}


def seek_figure(scratch, frames):
    path = scratch / "large.hlcn"
    with halcyn_api.HalcynRecorder(str(path), timestamp_filename=False) as recorder:
        written = 0
        while written < SEEK_FILE_BYTES:
            for frame in frames:
                recorder.record_frame(frame)
            written = path.stat().st_size
    size = path.stat().st_size
    times = []
    count = 0
    for _ in range(SEEK_RUNS):
        start = time.perf_counter()
        with halcyn_api.HalcynPlayback() as playback:
            playback.open(str(path))
            playback.seek(-1)
            last = next(playback)
            count = len(playback)
        times.append((time.perf_counter() - start) * 1000.0)
        assert last.frame_index == frames[-1].frame_index
    print(f"seek: {size} bytes, {count} frames; open + last frame "
          f"{', '.join(f'{t:.1f}' for t in times)} ms")
    return {"seek_ms": round(statistics.median(times), 2)}


def main():
    with tempfile.TemporaryDirectory(prefix="halcyn_export_bench_") as scratch:
        scratch = pathlib.Path(scratch)
        frames, figures = mcap_figures(scratch)
        figures.update(seek_figure(scratch, frames))
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
