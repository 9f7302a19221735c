"""Helpers of the `halcyn` command's tests: running it in-process, and small recordings."""

import numpy as np
from click.testing import CliRunner

from halcyn.cli import cli
from halcyn_api import HalcynFrame, HalcynRecorder


def run(*args):
    """Runs `halcyn ARGS` in this process; returns click's result (exit_code, stdout,
    stderr)."""
    return CliRunner().invoke(cli, [str(a) for a in args], prog_name="halcyn")


def assert_one_line_error(result):
    assert result.exit_code not in (0, None), result.output
    assert "Traceback" not in result.output
    lines = result.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith("Error: "), result.stderr
    return lines[0]


def wall_matrix(x=10.0, half_width=4.0, columns=40, rows=8, speed=0.0):
    """A wall facing the sensor at distance `x`: a grid of points in cartesian columns."""
    az, el = np.meshgrid(np.arange(columns), np.arange(rows))
    az, el = az.ravel(), el.ravel()
    m = np.zeros((len(az), 12))
    m[:, 0] = x
    m[:, 1] = np.interp(az, [0, columns - 1], [half_width, -half_width])
    m[:, 2] = np.interp(el, [0, rows - 1], [1.0, -1.0])
    m[:, 3] = speed
    m[:, 7] = az
    m[:, 8] = el
    m[:, 9] = 1  # valid
    return m


def wall_frame(index=0, seconds=1_700_000_000, nanoseconds=0, **wall):
    return HalcynFrame.synthetic(wall_matrix(**wall), cartesian=True, frame_index=index,
                                 timestamp_seconds=seconds, timestamp_nanoseconds=nanoseconds)


def write_recording(path, count=3, period_ns=100_000_000, **wall):
    with HalcynRecorder(str(path), timestamp_filename=False) as recorder:
        for i in range(count):
            total = i * period_ns
            recorder.record_frame(wall_frame(index=i, seconds=1_700_000_000 + total // 10**9,
                                             nanoseconds=total % 10**9, **wall))
    return path
