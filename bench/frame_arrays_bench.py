"""Time of HalcynFrame.points() and HalcynFrame.xyz() on the default test frame (23,040
points): the median over many calls, in milliseconds.

The last line of output is one JSON object of figures, which bench/collect.py reads.
"""
import json
import statistics
import time

import halcyn_api

WARMUP_CALLS = 20
TIMED_CALLS = 500


def median_ms(method) -> float:
    for _ in range(WARMUP_CALLS):
        method()
    samples = []
    for _ in range(TIMED_CALLS):
        start = time.perf_counter_ns()
        array = method()
        samples.append(time.perf_counter_ns() - start)
        del array  # free each array before the next call, as a frame loop would
    return statistics.median(samples) / 1e6


def main() -> None:
    frame = halcyn_api.create_test_frame()
    assert frame.n_points == 23040
    figures = {
        "points_array_ms": median_ms(frame.points),
        "xyz_array_ms": median_ms(frame.xyz),
    }
    for name, value in figures.items():
        print(f"{name}: {value:.4f} ms (median of {TIMED_CALLS} calls, {frame.n_points} points)")
    print(json.dumps(figures))


if __name__ == "__main__":
    main()
