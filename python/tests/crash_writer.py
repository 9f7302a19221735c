"""A recorder process for the crash-safety tests: writes numbered frames without end and
reports each one on standard output once record_frame has returned, until it is killed.

    python crash_writer.py recording <output_path> <frames_per_file or 0>
"""

import sys

import numpy as np

import halcyn_api

BASE_SECONDS = 1_700_000_000


def frame_points(index: int) -> np.ndarray:
    """The points of frame `index`: a count that makes some frames span many write calls
    and some hold nothing, and values that tell frames apart."""
    count = (index * 733) % 2900 if index % 5 else 0
    rng = np.random.default_rng(index)
    m = np.zeros((count, 12))
    m[:, 0] = rng.uniform(1.0, 80.0, count)
    m[:, 1] = rng.uniform(-0.7, 0.7, count)
    m[:, 2] = rng.uniform(-0.2, 0.2, count)
    m[:, 3] = rng.uniform(-5.0, 5.0, count)
    m[:, 4] = rng.uniform(0.0, 40.0, count)
    m[:, 6] = np.arange(count) * 16
    m[:, 7] = np.arange(count) % 720
    m[:, 8] = np.arange(count) // 720
    m[:, 9] = 1
    m[:, 11] = index
    return m


def frame(index: int) -> halcyn_api.HalcynFrame:
    return halcyn_api.HalcynFrame.synthetic(frame_points(index),
                                            timestamp_seconds=BASE_SECONDS + index,
                                            timestamp_nanoseconds=index * 1000,
                                            frame_index=index)


def record(output_path: str, frames_per_file: int) -> None:
    options = {"timestamp_filename": False}
    if frames_per_file:
        options["frames_per_file"] = frames_per_file
    recorder = halcyn_api.HalcynRecorder(output_path, **options)
    print("ready", flush=True)
    index = 0
    while True:
        f = frame(index)
        recorder.record_frame(f)
        print(index, recorder.current_file_path, flush=True)
        index += 1


if __name__ == "__main__":
    if sys.argv[1] == "recording":
        record(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(f"unknown kind {sys.argv[1]}")
