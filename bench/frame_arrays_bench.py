"""Time of HalcynFrame.points() and HalcynFrame.xyz() on the default test frame (23,040
points): the median over many calls, in milliseconds, and per point in nanoseconds. Times are
the calling thread's CPU time, so a busy shared machine does not inflate them.

The last line of output is one JSON object of figures, which bench/collect.py reads.
"""
import json
import statistics
import time

import halcyn_api

WARMUP_CALLS = 20
TIMED_CALLS = 500


def median_ns(method) -> float:
    for _ in range(WARMUP_CALLS):
        method()
    samples = []
    for _ in range(TIMED_CALLS):
        start = time.thread_time_ns()
        array = method()
        samples.append(time.thread_time_ns() - start)
        del array  # free each array before the next call, as a frame loop would
    return statistics.median(samples)


def main() -> None:
    frame = halcyn_api.create_test_frame()
    n = frame.n_points
    assert n == 23040
    points_ns = median_ns(frame.points)
    xyz_ns = median_ns(frame.xyz)
    cartesian_ns = median_ns(lambda: frame.points(cartesian=True))
    figures = {
        "points_array_ms": points_ns / 1e6,
        "xyz_array_ms": xyz_ns / 1e6,
        "xyz_ns_per_point": xyz_ns / n,
        "points_cartesian_ns_per_point": cartesian_ns / n,
    }
    for name, value in figures.items():
        print(f"{name}: {value:.4f} (median of {TIMED_CALLS} calls, {n} points)")
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
