"""Counting and seeking in recordings: HalcynPlayback's len(), seek() and seek_time(), and the
C functions halcyn_playback_frame_count, _seek and _seek_time."""
import ctypes as C
import inspect
import threading

import numpy as np
import pytest

import halcyn_api
from halcyn_api import HalcynFrame, HalcynPlayback, HalcynRecorder

BASE_SECONDS = 1_700_000_000


def frames(count, start=0):
    """Stateless frames told apart by frame index; frame i starts i * 0.1 s after BASE_SECONDS."""
    out = []
    for i in range(start, start + count):
        m = np.zeros((i % 3 + 1, 12))
        m[:, 0] = 1.0 + i
        m[:, 9] = 1
        out.append(HalcynFrame.stateless(m, frame_index=i, timestamp_seconds=BASE_SECONDS + i // 10,
                                         timestamp_nanoseconds=(i % 10) * 100_000_000))
    return out


def record(path, frame_list, **limits):
    with HalcynRecorder(str(path), timestamp_filename=False, **limits) as rec:
        files = []
        for frame in frame_list:
            rec.record_frame(frame)
            if not files or files[-1] != rec.current_file_path:
                files.append(rec.current_file_path)
    return files


def expect_every_frame_reachable(playback, expected):
    assert len(playback) == len(expected)
    n = len(expected)
    for i in reversed(range(n)):
        want = expected[i]
        for how in (lambda: playback.seek(i), lambda: playback.seek(i - n),
                    lambda: playback.seek_time(want.timestamp)):
            how()
            got = next(playback)
            assert (got.frame_index, got.timestamp_seconds, got.timestamp_nanoseconds) == \
                (want.frame_index, want.timestamp_seconds, want.timestamp_nanoseconds)
            assert playback.frame_index == i


def test_every_frame_of_each_part_of_a_split_recording(tmp_path):
    source = frames(11)
    files = record(tmp_path / "split.hlcn", source, frames_per_file=4)
    assert len(files) == 3
    with HalcynPlayback() as playback:
        for part, path in enumerate(files):
            playback.open(path)
            expect_every_frame_reachable(playback, source[4 * part:4 * part + 4])


def test_a_truncated_file_counts_and_reaches_its_whole_frames(tmp_path):
    path = tmp_path / "t.hlcn"
    source = frames(6)
    record(path, source)
    data = path.read_bytes()
    cut = tmp_path / "cut.hlcn"
    cut.write_bytes(data[:-20])  # inside the last frame's points
    with HalcynPlayback() as playback:
        playback.open(str(cut))
        expect_every_frame_reachable(playback, source[:5])
        playback.seek(-1)
        assert next(playback).frame_index == 4
        with pytest.raises(StopIteration):
            next(playback)


def test_iteration_reset_and_looping_around_a_seek(tmp_path):
    path = tmp_path / "i.hlcn"
    record(path, frames(5))
    playback = HalcynPlayback()
    playback.open(str(path))
    playback.seek(3)
    assert [f.frame_index for f in playback] == [3, 4]
    playback.reset()
    assert next(playback).frame_index == 0 and playback.frame_index == 0
    playback.seek(len(playback))  # the end
    assert list(playback) == []

    looping = HalcynPlayback(loopback=True)
    looping.open(str(path))
    looping.seek(-2)
    assert [next(looping).frame_index for _ in range(4)] == [3, 4, 0, 1]
    assert looping.frame_index == 1
    looping.seek_time(BASE_SECONDS + 0.35)
    assert next(looping).frame_index == 4
    looping.seek_time(BASE_SECONDS + 99)  # later than every frame: the end, then around
    assert next(looping).frame_index == 0


def test_refusals_and_an_unopened_playback(tmp_path):
    playback = HalcynPlayback()
    assert len(playback) == 0
    for call in (lambda: playback.seek(0), lambda: playback.seek_time(0.0)):
        with pytest.raises(OSError, match="No file is open"):
            call()
    path = tmp_path / "r.hlcn"
    record(path, frames(3))
    playback.open(str(path))
    next(playback)
    for n in (4, -4, 2**63 - 1):
        with pytest.raises(ValueError, match=f"frame {n} is out of range for a recording of 3 frames"):
            playback.seek(n)
    assert next(playback).frame_index == 1  # a refused seek moves nothing
    with pytest.raises(TypeError):
        playback.seek(2**64)
    assert str(inspect.signature(HalcynPlayback.seek)) == "(self, n)"
    assert str(inspect.signature(HalcynPlayback.seek_time)) == "(self, t)"


@pytest.fixture(scope="module")
def lib():
    lib = C.CDLL(halcyn_api.__file__)
    HP = C.POINTER(C.c_void_p)
    sig = {
        "halcyn_playback_create": (C.c_void_p, [C.c_bool]),
        "halcyn_playback_free": (None, [C.c_void_p]),
        "halcyn_playback_open_file": (C.c_bool, [HP, C.c_char_p, C.c_char_p, C.c_size_t]),
        "halcyn_playback_next_frame": (C.c_int32, [HP]),
        "halcyn_playback_current_frame_index": (C.c_bool, [HP, C.POINTER(C.c_uint64)]),
        "halcyn_playback_current_frame_timestamp": (C.c_bool, [HP, C.POINTER(C.c_uint64)]),
        "halcyn_playback_frame_count": (C.c_int64, [HP]),
        "halcyn_playback_seek": (C.c_bool, [HP, C.c_int64]),
        "halcyn_playback_seek_time": (C.c_bool, [HP, C.c_uint64]),
    }
    for name, (restype, argtypes) in sig.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes
    return lib


def test_c_face(lib, tmp_path):
    path = tmp_path / "c.hlcn"
    source = frames(4)
    record(path, source)
    pb = C.c_void_p(lib.halcyn_playback_create(False))
    null = C.c_void_p()
    try:
        assert lib.halcyn_playback_frame_count(C.byref(pb)) == -1  # nothing open
        assert not lib.halcyn_playback_seek(C.byref(pb), 0)
        assert not lib.halcyn_playback_seek_time(C.byref(pb), 0)
        for fn, arg in ((lib.halcyn_playback_seek, 0), (lib.halcyn_playback_seek_time, 0)):
            assert not fn(None, arg) and not fn(C.byref(null), arg)
        assert lib.halcyn_playback_frame_count(None) == -1
        err = C.create_string_buffer(256)
        assert lib.halcyn_playback_open_file(C.byref(pb), str(path).encode(), err, len(err))
        assert lib.halcyn_playback_frame_count(C.byref(pb)) == 4

        index, stamp = C.c_uint64(), C.c_uint64()

        def next_is(i):
            assert lib.halcyn_playback_next_frame(C.byref(pb)) == 1
            assert lib.halcyn_playback_current_frame_index(C.byref(pb), C.byref(index)) and index.value == i
            assert lib.halcyn_playback_current_frame_timestamp(C.byref(pb), C.byref(stamp))
            assert stamp.value == source[i].timestamp_seconds * 10**9 + source[i].timestamp_nanoseconds

        for i in range(4):
            assert lib.halcyn_playback_seek(C.byref(pb), i - 4)
            next_is(i)
            ns = source[i].timestamp_seconds * 10**9 + source[i].timestamp_nanoseconds
            assert lib.halcyn_playback_seek_time(C.byref(pb), ns)
            next_is(i)
            assert lib.halcyn_playback_seek_time(C.byref(pb), ns - 1)
            next_is(i)
        assert not lib.halcyn_playback_seek(C.byref(pb), 5)
        assert lib.halcyn_playback_seek(C.byref(pb), 4)
        assert lib.halcyn_playback_next_frame(C.byref(pb)) == 0
    finally:
        lib.halcyn_playback_free(pb)


def test_a_paced_seek_restarts_pacing_at_the_frame_sought(tmp_path):
    """Frames an hour apart: a seek forward must not wait out the hour it skipped."""
    path = tmp_path / "far.hlcn"
    far = []
    for i in range(3):
        m = np.zeros((1, 12))
        m[:, 9] = 1
        far.append(HalcynFrame.stateless(m, frame_index=i, timestamp_seconds=BASE_SECONDS + 3600 * i))
    record(path, far)
    playback = HalcynPlayback(rate=1.0)
    playback.open(str(path))
    got = []
    assert next(playback).frame_index == 0  # anchors the pacing
    reader = threading.Thread(target=lambda: (playback.seek(2), got.append(next(playback).frame_index)),
                              daemon=True)
    reader.start()
    reader.join(60.0)
    assert got == [2]
