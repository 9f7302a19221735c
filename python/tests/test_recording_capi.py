"""The recorder and playback functions of the C interface, called through ctypes."""
import ctypes as C
import struct

import pytest

import halcyn_api
from versions import API_VERSION


class Point(C.Structure):
    _fields_ = [("range_m", C.c_float), ("azimuth_rad", C.c_float), ("elevation_rad", C.c_float),
                ("doppler_mps", C.c_float), ("snr", C.c_float), ("calibrated_reflectance", C.c_float),
                ("timestamp_nanosecs", C.c_uint32), ("azimuth_idx", C.c_uint16), ("elevation_idx", C.c_uint16),
                ("drop_reason", C.c_uint8), ("combine_method", C.c_uint8), ("user_data", C.c_uint8 * 2)]


class Meta(C.Structure):
    _pack_ = 1
    _fields_ = [("state_snapshot", C.c_uint8 * 154), ("host_state", C.c_uint8 * 21), ("state_kind", C.c_uint8),
                ("timestamp_seconds", C.c_int64), ("timestamp_nanoseconds", C.c_uint32),
                ("frame_index", C.c_uint32), ("num_points", C.c_uint64)]


assert C.sizeof(Point) == 36 and C.sizeof(Meta) == 200

H = C.c_void_p
HP = C.POINTER(C.c_void_p)


@pytest.fixture(scope="module")
def lib():
    lib = C.CDLL(halcyn_api.__file__)
    sig = {
        "halcyn_recorder_create": (H, [C.c_char_p, C.c_bool, C.c_bool, C.c_uint32, C.c_uint64, C.c_uint64,
                                       C.c_uint32, C.c_uint64, C.c_uint64, C.c_char_p, C.c_size_t]),
        "halcyn_recorder_record_frame": (C.c_int32, [HP, C.POINTER(Meta), C.POINTER(Point)]),
        "halcyn_recorder_finalize": (C.c_int32, [H]),
        "halcyn_recorder_frames_recorded": (C.c_uint32, [HP]),
        "halcyn_recorder_split_count": (C.c_uint32, [HP]),
        "halcyn_recorder_current_file_path": (C.c_size_t, [HP, C.c_char_p, C.c_size_t]),
        "halcyn_playback_create": (H, [C.c_bool]),
        "halcyn_playback_free": (None, [H]),
        "halcyn_playback_open_file": (C.c_bool, [HP, C.c_char_p, C.c_char_p, C.c_size_t]),
        "halcyn_playback_next_frame": (C.c_int32, [HP]),
        "halcyn_playback_reset": (C.c_bool, [HP]),
        "halcyn_playback_frame_meta": (None, [C.POINTER(Meta), HP]),
        "halcyn_playback_frame_points": (C.c_int64, [HP, C.POINTER(Point), C.c_size_t]),
        "halcyn_playback_current_frame_index": (C.c_bool, [HP, C.POINTER(C.c_uint64)]),
        "halcyn_playback_current_frame_timestamp": (C.c_bool, [HP, C.POINTER(C.c_uint64)]),
        "halcyn_playback_api_version": (C.c_bool, [HP, C.c_char_p, C.c_size_t]),
    }
    for name, (restype, argtypes) in sig.items():
        fn = getattr(lib, name)
        fn.restype, fn.argtypes = restype, argtypes
    return lib


def create(lib, path, frames_per_file=0, size_per_file_mb=0, max_total_frames=0, overwrite=False):
    err = C.create_string_buffer(512)
    handle = lib.halcyn_recorder_create(str(path).encode(), False, overwrite, frames_per_file, 0, size_per_file_mb,
                                        max_total_frames, 0, 0, err, len(err))
    return handle, err.value.decode()


def frame(kind, n, seed):
    meta = Meta()
    for i in range(154):
        meta.state_snapshot[i] = (i * 3 + seed) & 0xFF
    if kind == 1:
        for i in range(21):
            meta.host_state[i] = i + 1
    meta.state_kind = kind
    meta.timestamp_seconds = 1000 + seed
    meta.timestamp_nanoseconds = 999_999_999
    meta.num_points = n
    points = (Point * max(n, 1))()
    for i in range(n):
        points[i].range_m = i + 0.5
        points[i].azimuth_idx = i
        points[i].drop_reason = 1 if i % 2 == 0 else 3
        points[i].user_data[1] = 0x3C
    return meta, points


def test_recorder_create_refusals(lib, tmp_path):
    err = C.create_string_buffer(64)
    for bad in (None, b"\xff\xfe.hlcn"):
        assert lib.halcyn_recorder_create(bad, True, False, 0, 0, 0, 0, 0, 0, err, len(err)) is None
        assert err.value == b"Output path is null or not valid UTF-8"
    handle, message = create(lib, tmp_path / "x.bin")
    assert handle is None
    assert message.startswith("RecorderConfig validation failed:\n'.bin' output is no longer supported")
    small = C.create_string_buffer(8)
    assert lib.halcyn_recorder_create(b"x.txt", True, False, 0, 0, 0, 0, 0, 0, small, 8) is None
    assert small.value == b"Recorde"  # truncated, NUL-terminated


def test_recorder_null_handles(lib):
    meta, points = frame(1, 1, 0)
    null = H(None)
    assert lib.halcyn_recorder_record_frame(None, C.byref(meta), points) == -2
    assert lib.halcyn_recorder_record_frame(C.byref(null), C.byref(meta), points) == -2
    assert lib.halcyn_recorder_finalize(None) == -1
    assert lib.halcyn_recorder_frames_recorded(None) == 0xFFFFFFFF
    assert lib.halcyn_recorder_split_count(C.byref(null)) == 0xFFFFFFFF
    assert lib.halcyn_recorder_current_file_path(None, None, 0) == 0


def test_round_trip_through_the_c_face(lib, tmp_path):
    handle, message = create(lib, tmp_path / "c.hlcn", frames_per_file=2, size_per_file_mb=0)
    assert handle, message
    h = H(handle)
    frames = [frame(1, 5, 1), frame(0, 3, 2), frame(2, 0, 3)]
    meta, _ = frames[0]
    assert lib.halcyn_recorder_record_frame(C.byref(h), C.byref(meta), None) == -2  # points missing
    assert lib.halcyn_recorder_record_frame(C.byref(h), None, None) == -2
    statuses = [lib.halcyn_recorder_record_frame(C.byref(h), C.byref(m), p) for m, p in frames]
    assert statuses == [0, 0, 1]
    assert lib.halcyn_recorder_frames_recorded(C.byref(h)) == 3
    assert lib.halcyn_recorder_split_count(C.byref(h)) == 2
    expected_path = str(tmp_path / "c.001.hlcn").encode()
    buf = C.create_string_buffer(4)
    assert lib.halcyn_recorder_current_file_path(C.byref(h), buf, 4) == len(expected_path)
    assert buf.value == expected_path[:3]
    assert lib.halcyn_recorder_finalize(handle) == 1

    pb = H(lib.halcyn_playback_create(True))
    err = C.create_string_buffer(256)
    assert not lib.halcyn_playback_open_file(C.byref(pb), None, err, len(err))
    assert err.value == b"File path is null or not valid UTF-8"
    assert not lib.halcyn_playback_open_file(None, b"x", err, len(err))
    assert err.value == b"Invalid playback instance"
    assert lib.halcyn_playback_next_frame(C.byref(pb)) == -1  # nothing open yet
    assert lib.halcyn_playback_next_frame(None) == -2
    assert not lib.halcyn_playback_reset(C.byref(pb))

    replayed_kind = {1: 1, 0: 2, 2: 2}
    got = []
    for path in ("c.000.hlcn", "c.001.hlcn"):
        assert lib.halcyn_playback_open_file(C.byref(pb), str(tmp_path / path).encode(), err, len(err)), err.value
        index = C.c_uint64(99)
        assert lib.halcyn_playback_current_frame_index(C.byref(pb), C.byref(index)) and index.value == 0
        while lib.halcyn_playback_next_frame(C.byref(pb)) == 1:
            out = Meta()
            lib.halcyn_playback_frame_meta(C.byref(out), C.byref(pb))
            pts = (Point * 16)()
            count = lib.halcyn_playback_frame_points(C.byref(pb), pts, 16)
            got.append((bytes(out), [bytes(pts[i]) for i in range(count)]))
        assert lib.halcyn_playback_next_frame(C.byref(pb)) == 0
    assert len(got) == 3
    for (meta, points), (out_bytes, out_points) in zip(frames, got):
        out = Meta.from_buffer_copy(out_bytes)
        assert bytes(out.state_snapshot) == bytes(meta.state_snapshot)
        assert bytes(out.host_state) == bytes(meta.host_state)
        assert out.state_kind == replayed_kind[meta.state_kind]
        assert (out.timestamp_seconds, out.timestamp_nanoseconds) == (meta.timestamp_seconds, 999_999_999)
        assert out.num_points == meta.num_points == len(out_points)
        assert out_points == [bytes(points[i]) for i in range(meta.num_points)]
    lib.halcyn_playback_free(pb)
    lib.halcyn_playback_free(None)


def test_playback_cursor_queries(lib, tmp_path):
    handle, message = create(lib, tmp_path / "q.hlcn")
    h = H(handle)
    for seed in (1, 2):
        meta, points = frame(1, 4, seed)
        assert lib.halcyn_recorder_record_frame(C.byref(h), C.byref(meta), points) == 0
    assert lib.halcyn_recorder_finalize(handle) == 1

    pb = H(lib.halcyn_playback_create(False))
    err = C.create_string_buffer(256)
    meta = Meta()
    lib.halcyn_playback_frame_meta(C.byref(meta), C.byref(pb))  # no frame yet: the default record
    assert meta.state_kind == 0 and meta.num_points == 0 and meta.timestamp_seconds == 0
    pts = (Point * 4)()
    assert lib.halcyn_playback_frame_points(C.byref(pb), pts, 4) == -1
    version = C.create_string_buffer(16)
    assert not lib.halcyn_playback_api_version(C.byref(pb), version, 16)
    assert lib.halcyn_playback_open_file(C.byref(pb), str(tmp_path / "q.hlcn").encode(), err, len(err))
    assert lib.halcyn_playback_api_version(C.byref(pb), version, 16) and version.value == API_VERSION.encode()
    assert not lib.halcyn_playback_api_version(C.byref(pb), version, 5) and version.value == b"1.0."
    assert not lib.halcyn_playback_api_version(C.byref(pb), None, 16)

    assert lib.halcyn_playback_next_frame(C.byref(pb)) == 1
    assert lib.halcyn_playback_frame_points(C.byref(pb), pts, 0) == 0
    assert lib.halcyn_playback_frame_points(C.byref(pb), None, 4) == -1
    assert lib.halcyn_playback_frame_points(C.byref(pb), pts, 4) == 2  # invalid points removed
    assert [pts[i].azimuth_idx for i in range(2)] == [0, 2]
    assert lib.halcyn_playback_frame_points(C.byref(pb), pts, 1) == 1
    ts = C.c_uint64()
    assert lib.halcyn_playback_current_frame_timestamp(C.byref(pb), C.byref(ts))
    assert ts.value == 1001 * 1_000_000_000 + 999_999_999
    assert not lib.halcyn_playback_current_frame_timestamp(C.byref(pb), None)
    index = C.c_uint64()
    assert lib.halcyn_playback_next_frame(C.byref(pb)) == 1
    assert lib.halcyn_playback_current_frame_index(C.byref(pb), C.byref(index)) and index.value == 1
    assert not lib.halcyn_playback_current_frame_index(None, C.byref(index))
    assert lib.halcyn_playback_reset(C.byref(pb))
    assert lib.halcyn_playback_current_frame_index(C.byref(pb), C.byref(index)) and index.value == 0

    # A refused file leaves the open one in place.
    peaks = tmp_path / "peaks.hlcn"
    peaks.write_bytes(b"HLCN" + struct.pack("<IHBBQI4sIQ", 32, 1, 4, 0, 0, 0, bytes([0x52, 1, 0, 1]), 24, 0))
    assert not lib.halcyn_playback_open_file(C.byref(pb), str(peaks).encode(), err, len(err))
    assert b"not a frame recording" in err.value
    assert lib.halcyn_playback_next_frame(C.byref(pb)) == 1
    lib.halcyn_playback_free(pb)


def test_existing_file_refused_through_the_c_face(lib, tmp_path):
    target = tmp_path / "taken.hlcn"
    target.write_bytes(b"x")
    handle, message = create(lib, target)
    assert handle is None
    assert message == f"output file {target} already exists \u2014 refusing to overwrite it"
    handle, message = create(lib, target, overwrite=True)
    assert handle
    assert lib.halcyn_recorder_finalize(handle) == 1
