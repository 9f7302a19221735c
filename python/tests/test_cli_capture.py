"""`halcyn capture` beside a frame recording, and `halcyn peaks-playback` turning the capture
back into the same frames."""

import json

import numpy as np
import pytest

import halcyn_api
from cli_support import assert_one_line_error, run
from halcyn.simulator import SimulatorError, simulator_path


def simulator_available():
    try:
        return simulator_path().exists()
    except SimulatorError:
        return False


def frames_by_index(path):
    with halcyn_api.HalcynPlayback() as playback:
        playback.open(str(path))
        return {frame.frame_index: frame for frame in playback}


@pytest.mark.skipif(not simulator_available(), reason="the sensor simulator is not built")
def test_a_capture_replays_into_the_frames_recorded_beside_it(tmp_path):
    peaks, frames, replay = (tmp_path / name for name in ("peaks.hlcn", "frames.hlcn",
                                                           "replay.hlcn"))
    captured = run("capture", peaks, "--record", frames, "--sim", "box", "--max-frames", 6)
    assert captured.exit_code == 0, captured.output
    assert captured.stdout.split() == [str(peaks), str(frames)]
    info = json.loads(run("info", "--json", peaks).stdout)
    assert info["profile"] == "Peaks"
    assert info["entries"]["SensorState"] >= 1 and info["entries"]["Peaks"] >= 1

    replayed = run("peaks-playback", peaks, replay)
    assert replayed.exit_code == 0, replayed.output
    assert replayed.stdout.split() == [str(replay)]

    live, again = frames_by_index(frames), frames_by_index(replay)
    common = sorted(set(live) & set(again))
    assert len(common) >= 3, (sorted(live), sorted(again))
    for index in common:
        assert again[index].n_points > 0
        np.testing.assert_array_equal(again[index].valid_points(), live[index].valid_points())


@pytest.mark.parametrize("args, expected", [
    (["peaks-playback", "{tmp}/missing.hlcn", "{tmp}/out.hlcn"], "no such file"),
    (["peaks-playback", "{frames}", "{tmp}/out.hlcn"], "not a peak capture"),
])
def test_peaks_playback_mistakes(tmp_path, args, expected):
    frames = tmp_path / "frames.hlcn"
    with halcyn_api.HalcynRecorder(str(frames), timestamp_filename=False) as recorder:
        recorder.record_frame(halcyn_api.create_test_frame())
    line = assert_one_line_error(run(*[a.format(tmp=tmp_path, frames=frames) for a in args]))
    assert expected in line


@pytest.mark.skipif(not simulator_available(), reason="the sensor simulator is not built")
def test_an_unaligned_capture_starts_at_once_and_still_replays(tmp_path):
    peaks, replay = tmp_path / "peaks.hlcn", tmp_path / "replay.hlcn"
    captured = run("capture", peaks, "--no-frame-align", "--sim", "box", "--max-frames", 4)
    assert captured.exit_code == 0, captured.output
    info = json.loads(run("info", "--json", peaks).stdout)
    assert info["profile"] == "Unspecified"
    assert info["entries"]["Peaks"] >= 1 and info["entries"]["SensorState"] >= 1
    replayed = run("peaks-playback", peaks, replay)
    assert replayed.exit_code == 0, replayed.output
    assert len(frames_by_index(replay)) >= 1
