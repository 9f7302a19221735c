"""Recording and playback through the Python face: HalcynRecorder, RecordStatus, HalcynPlayback."""
import inspect
import struct

import numpy as np
import pytest

import halcyn_api
from halcyn_api import HalcynFrame, HalcynPlayback, HalcynRecorder, RecordStatus
from versions import API_VERSION


def record(path, frames, **limits):
    with HalcynRecorder(str(path), timestamp_filename=False, **limits) as rec:
        for frame in frames:
            rec.record_frame(frame)
    return rec


def play_all(path, **options):
    with HalcynPlayback(**options) as playback:
        playback.open(str(path))
        return list(playback)


def matrix(n, invalid_every=0):
    m = np.zeros((n, 12), dtype=np.float64)
    m[:, 0] = np.arange(n) + 0.5        # range
    m[:, 7] = np.arange(n)              # azimuth_idx
    m[:, 9] = 1                         # drop_reason: valid
    if invalid_every:
        m[invalid_every - 1::invalid_every, 9] = 2
    m[:, 11] = 65535                    # user_data
    return m


def test_record_status_members():
    assert [int(s) for s in (RecordStatus.OK, RecordStatus.SPLIT, RecordStatus.STOP)] == [0, 1, 2]
    assert str(RecordStatus.SPLIT) == "SPLIT"
    assert repr(RecordStatus.STOP) == "RecordStatus.STOP"
    assert RecordStatus.OK == RecordStatus.OK
    assert RecordStatus.OK != RecordStatus.STOP
    assert RecordStatus.OK.__doc__ == "Frame recorded successfully, continue recording"


def test_round_trip_of_every_state_kind(tmp_path):
    carried = halcyn_api.create_test_frame(timestamp_seconds=1700000000, timestamp_nanoseconds=5,
                                           frame_index=42, drop_center=True)
    empty = HalcynFrame()
    stateless = HalcynFrame.stateless(matrix(10, invalid_every=3), serial_number=9,
                                      timestamp_seconds=12, frame_index=7)
    path = tmp_path / "rt.hlcn"
    record(path, [carried, empty, stateless])

    kept = play_all(path, keep_invalid_points=True)
    assert len(kept) == 3
    for original, replayed in zip([carried, empty, stateless], kept):
        np.testing.assert_array_equal(replayed.points(), original.points())
        assert replayed.timestamp_seconds == original.timestamp_seconds
        assert replayed.timestamp_nanoseconds == original.timestamp_nanoseconds
        assert replayed.frame_index == original.frame_index
        assert replayed.device_id == original.device_id
    assert kept[0].carries_state
    assert kept[0].state_payload() == carried.state_payload()
    assert not kept[1].carries_state and not kept[2].carries_state

    valid_only = play_all(path)
    assert valid_only[0].n_points == carried.n_valid_points < carried.n_points
    np.testing.assert_array_equal(valid_only[0].points(), carried.valid_points())
    assert valid_only[2].n_points == 7


def test_recorder_splits_and_reports(tmp_path):
    frame = HalcynFrame.stateless(matrix(2))
    rec = HalcynRecorder(str(tmp_path / "rec.hlcn"), timestamp_filename=False, frames_per_file=2)
    assert repr(rec) == "HalcynRecorder(frames_recorded=0, split_count=1, active=true)"
    statuses = [rec.record_frame(frame) for _ in range(3)]
    assert statuses == [RecordStatus.OK, RecordStatus.OK, RecordStatus.SPLIT]
    assert rec.split_count == 2
    assert rec.frames_recorded == 3
    assert rec.current_file_path == str(tmp_path / "rec.001.hlcn")
    assert rec.is_active
    rec.finalize()
    assert repr(rec) == "HalcynRecorder(active=false)"
    assert not rec.is_active
    assert (rec.frames_recorded, rec.split_count) == (3, 2)
    with pytest.raises(OSError, match="^Recorder has already been finalized$"):
        rec.record_frame(frame)
    with pytest.raises(OSError, match="^Failed to finalize: "):
        rec.finalize()
    assert len(play_all(tmp_path / "rec.000.hlcn")) == 2
    assert len(play_all(tmp_path / "rec.001.hlcn")) == 1


def test_total_frame_limit_stops(tmp_path):
    frame = HalcynFrame()
    with HalcynRecorder(str(tmp_path / "one.hlcn"), timestamp_filename=False, max_total_frames=1) as rec:
        assert rec.record_frame(frame) == RecordStatus.STOP
        assert rec.record_frame(frame) == RecordStatus.STOP
        assert rec.frames_recorded == 1
    assert len(play_all(tmp_path / "one.hlcn")) == 1


@pytest.mark.parametrize("kwargs, message", [
    ({"output_path": "x.bin"}, "'.bin' output is no longer supported"),
    ({"output_path": "x.hlcn", "frames_per_file": 5, "max_total_frames": 3},
     "frames_per_file (5) cannot be greater than max_total_frames (3)"),
    ({"output_path": "x.hlcn", "size_per_file_mb": 0}, "size_per_file must not be less than 1 MB"),
])
def test_invalid_configuration_is_refused(kwargs, message):
    with pytest.raises(OSError) as caught:
        HalcynRecorder(**kwargs)
    text = str(caught.value)
    assert text.startswith("Failed to create recorder: RecorderConfig validation failed:\n")
    assert message in text


def test_existing_file_is_not_overwritten(tmp_path):
    target = tmp_path / "taken.hlcn"
    target.write_bytes(b"precious")
    with pytest.raises(OSError, match="refusing to overwrite it"):
        HalcynRecorder(str(target), timestamp_filename=False)
    assert target.read_bytes() == b"precious"
    HalcynRecorder(str(target), timestamp_filename=False, overwrite=True).finalize()
    assert len(target.read_bytes()) == 40


def test_with_block_finalises_and_reraises(tmp_path):
    path = tmp_path / "ctx.hlcn"
    with pytest.raises(KeyError):
        with HalcynRecorder(str(path), timestamp_filename=False) as rec:
            rec.record_frame(HalcynFrame())
            raise KeyError("boom")
    assert not rec.is_active
    data = path.read_bytes()
    assert struct.unpack_from("<Q", data, 32)[0] == 1  # entry count written at finalise


def test_playback_properties_and_cursor(tmp_path):
    path = tmp_path / "p.hlcn"
    record(path, [HalcynFrame.stateless(matrix(1), timestamp_seconds=1, timestamp_nanoseconds=500000000),
                  HalcynFrame.stateless(matrix(1), timestamp_seconds=2)])
    playback = HalcynPlayback()
    assert repr(playback) == "HalcynPlayback(rate=None, loopback=false, keep_invalid_points=false, is_open=false)"
    assert not playback.is_open and playback.api_version is None
    with pytest.raises(OSError, match="^No file is open$"):
        playback.reset()
    with pytest.raises(OSError, match="^Error: No file is open$"):
        next(playback)
    playback.open(str(path))
    assert playback.is_open and playback.api_version == API_VERSION
    assert playback.frame_index == 0
    assert iter(playback) is playback
    next(playback)
    assert playback.frame_index == 0
    assert playback.frame_timestamp == 1.5
    next(playback)
    assert playback.frame_index == 1
    with pytest.raises(StopIteration):
        next(playback)
    playback.reset()
    assert playback.frame_index == 0
    assert next(playback).timestamp_seconds == 1
    with playback:
        pass
    assert not playback.is_open


def test_rate_validation_and_repr():
    assert HalcynPlayback(rate=0.0005).rate is None
    assert HalcynPlayback(rate=-1.0).rate is None
    assert HalcynPlayback(rate=float("nan")).rate is None
    assert HalcynPlayback(rate=0.0).rate is None
    paced = HalcynPlayback(rate=2, loopback=True, keep_invalid_points=True)
    assert paced.rate == 2.0 and paced.loopback
    assert repr(paced) == "HalcynPlayback(rate=Some(2.0), loopback=true, keep_invalid_points=true, is_open=false)"
    assert repr(HalcynPlayback(rate=0.25)).startswith("HalcynPlayback(rate=Some(0.25),")


def test_loopback_repeats_a_single_frame(tmp_path):
    path = tmp_path / "loop.hlcn"
    record(path, [HalcynFrame.stateless(matrix(3), frame_index=4)])
    playback = HalcynPlayback(loopback=True)
    playback.open(str(path))
    for _ in range(5):
        assert next(playback).frame_index == 4
        assert playback.frame_index == 0


def test_loopback_over_a_file_without_frames_ends(tmp_path):
    path = tmp_path / "none.hlcn"
    record(path, [])
    playback = HalcynPlayback(loopback=True)
    playback.open(str(path))
    assert list(playback) == []


def peaks_log_bytes():
    header = b"HLCN" + struct.pack("<IHBBQI4sIQ", 32, 1, 4, 0, 0, 0, bytes([0x52, 1, 0, 1]), 24, 0)
    assert len(header) == 40
    return header


def test_failed_open_keeps_the_earlier_file(tmp_path):
    good = tmp_path / "good.hlcn"
    record(good, [HalcynFrame.stateless(matrix(1), frame_index=1), HalcynFrame.stateless(matrix(1), frame_index=2)])
    peaks = tmp_path / "peaks.hlcn"
    peaks.write_bytes(peaks_log_bytes())
    playback = HalcynPlayback()
    playback.open(str(good))
    assert next(playback).frame_index == 1
    with pytest.raises(OSError) as caught:
        playback.open(str(peaks))
    assert str(caught.value) == (f"{peaks} is a Peaks log, not a frame recording \u2014 replay a peaks log with "
                                 "halcyn_peaks_playback")
    assert playback.is_open
    assert next(playback).frame_index == 2


def test_truncated_recording_plays_its_complete_frames(tmp_path):
    path = tmp_path / "t.hlcn"
    record(path, [HalcynFrame.stateless(matrix(4), frame_index=i) for i in range(3)])
    data = path.read_bytes()
    entry = 24 + 180 + 4 * 36
    cut = tmp_path / "cut.hlcn"
    cut.write_bytes(data[:40 + 2 * entry + 10])
    assert [f.frame_index for f in play_all(cut)] == [0, 1]


def test_signatures_are_introspectable():
    assert str(inspect.signature(HalcynPlayback.__init__)) == "(self, rate=None, loopback=None, keep_invalid_points=None)"
    assert str(inspect.signature(HalcynRecorder.record_frame)) == "(self, frame)"
    assert str(inspect.signature(HalcynRecorder.__exit__)) == "(self, _exc_type, _exc_val, _exc_tb)"
    assert HalcynPlayback.__doc__ == "Python wrapper for HalcynPlayback\nProvides simple frame-by-frame playback control"
    assert HalcynRecorder.__doc__ == ("Python wrapper for HalcynRecorder\nProvides interface for recording frames to "
                                      "disk with automatic file splitting")
