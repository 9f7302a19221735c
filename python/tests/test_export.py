"""Exports read back with independent readers (plyfile, laspy, mcap with its protobuf decoder,
rosbags) and compared with the frames' own arrays, field by field."""
import json
import sys

import numpy as np
import pytest

import halcyn_api
from halcyn_api import HalcynFrame

from halcyn import export
from halcyn.export import las as las_export
from halcyn.export._points import COMPACT_FIELDS, FIELDS

BASE = 1_767_225_600


def varied_matrix(n, seed):
    """Points whose every field varies, with the awkward values a real frame can hold: a
    reflectance of -inf, invalid points, the largest user_data, late timestamps."""
    rng = np.random.default_rng(seed)
    m = np.zeros((n, 12))
    m[:, 0] = rng.uniform(0.5, 180.0, n)                                  # range_m
    m[:, 1] = rng.uniform(-1.0, 1.0, n)                                   # azimuth_rad
    m[:, 2] = rng.uniform(-0.4, 0.4, n)                                   # elevation_rad
    m[:, 3] = rng.uniform(-30.0, 30.0, n)                                 # doppler_mps
    m[:, 4] = rng.uniform(1.0, 5000.0, n)                                 # snr
    m[:, 5] = rng.uniform(-60.0, 10.0, n)                                 # calibrated_reflectance
    m[::7, 5] = -np.inf
    m[:, 6] = rng.integers(0, 99_999_999, n)                              # timestamp_nanosecs
    m[:, 7] = np.arange(n) % 181                                          # azimuth_idx
    m[:, 8] = np.arange(n) // 181                                         # elevation_idx
    m[:, 9] = np.where(np.arange(n) % 5 == 4, 3, 1)                       # drop_reason
    m[:, 10] = rng.integers(0, 4, n)                                      # combine_method
    m[:, 11] = rng.integers(0, 65536, n)                                  # user_data
    m[-1, 11] = 65535
    m = m.astype(np.float32).astype(np.float64)  # values the 32-bit record holds exactly
    return m


@pytest.fixture(scope="module")
def frames():
    return [
        HalcynFrame.synthetic(varied_matrix(400, 1), timestamp_seconds=BASE, timestamp_nanoseconds=123_456_789,
                              frame_index=1000),
        HalcynFrame.stateless(varied_matrix(250, 2), timestamp_seconds=BASE + 1, timestamp_nanoseconds=5,
                              frame_index=1001),
        HalcynFrame.synthetic(np.zeros((0, 12)), timestamp_seconds=BASE + 2, frame_index=1002),
    ]


def expected(frame):
    """The frame's own values per exported field."""
    columns = HalcynFrame.points_columns(False)
    matrix = frame.points()
    xyz = frame.xyz()
    values = {name: matrix[:, columns.index(name)] for name in columns}
    values.update(x=xyz[:, 0], y=xyz[:, 1], z=xyz[:, 2])
    return values


def expect_fields(got, frame, names, xyz_tolerance=0.0):
    want = expected(frame)
    for name in names:
        assert len(got[name]) == frame.n_points, name
        if xyz_tolerance and name in ("x", "y", "z"):
            np.testing.assert_allclose(got[name], want[name], rtol=0, atol=xyz_tolerance, err_msg=name)
        else:
            np.testing.assert_array_equal(np.asarray(got[name], dtype=np.float64), want[name], err_msg=name)


def frame_ns(frame):
    return frame.timestamp_seconds * 10**9 + frame.timestamp_nanoseconds


ALL_FIELDS = [name for name, _ in FIELDS]


def test_ply_holds_one_frame(frames, tmp_path):
    from plyfile import PlyData
    path = tmp_path / "out" / "frame.ply"
    assert export.write_ply(frames[0], path) == 400
    ply = PlyData.read(str(path))
    vertex = ply["vertex"]
    assert [p.name for p in vertex.properties] == ALL_FIELDS
    assert vertex["timestamp_nanosecs"].dtype == np.uint32 and vertex["user_data"].dtype == np.uint16
    expect_fields({name: vertex[name] for name in ALL_FIELDS}, frames[0], ALL_FIELDS)
    assert any("frame 1000" in c for c in ply.comments)


def test_las_holds_a_recording(frames, tmp_path):
    import laspy
    path = tmp_path / "rec.las"
    assert export.write_las(frames, path) == (3, 650)
    las = laspy.read(str(path))
    assert (las.header.version.major, las.header.version.minor) == (1, 4)
    assert las.header.point_format.id == 6
    extra = {name: las_export.las_name(name) for name in ALL_FIELDS if name not in ("x", "y", "z")}
    assert set(extra.values()) | {"frame_index"} <= set(las.point_format.extra_dimension_names)
    start = 0
    for frame in frames:
        rows = slice(start, start + frame.n_points)
        start += frame.n_points
        assert (np.asarray(las["frame_index"][rows]) == frame.frame_index).all()
        got = {"x": np.asarray(las.x[rows]), "y": np.asarray(las.y[rows]), "z": np.asarray(las.z[rows])}
        got.update({name: np.asarray(las[dim][rows]) for name, dim in extra.items()})
        # Scaled integers: within half a step (plus the float32 rounding of x, y, z themselves).
        expect_fields(got, frame, ALL_FIELDS, xyz_tolerance=las_export.XYZ_SCALE / 2 + 2e-5)
        gps = las_export.adjusted_gps_time(frame.timestamp_seconds) + frame.timestamp_nanoseconds * 1e-9
        np.testing.assert_allclose(las.gps_time[rows], gps + expected(frame)["timestamp_nanosecs"] * 1e-9,
                                   rtol=0, atol=1e-6)
    assert start == len(las.points)


def test_mcap_holds_point_clouds_and_state(frames, tmp_path):
    from mcap.reader import make_reader
    from mcap_protobuf.decoder import DecoderFactory

    path = tmp_path / "rec.mcap"
    assert export.write_mcap(frames, path) == (3, 650)
    with open(path, "rb") as stream:
        reader = make_reader(stream, decoder_factories=[DecoderFactory()])
        summary = reader.get_summary()
        assert summary.chunk_indexes and {c.compression for c in summary.chunk_indexes} == {"zstd"}
        clouds = list(reader.iter_decoded_messages(topics=["/halcyn/points"]))
        stream.seek(0)
        states = list(make_reader(stream).iter_messages(topics=["/halcyn/sensor_state"]))

    assert len(clouds) == len(states) == 3
    for frame, (schema, channel, message, cloud), (_, state_channel, state_message) in zip(frames, clouds, states):
        assert schema.name == "foxglove.PointCloud"
        assert message.log_time == state_message.log_time == frame_ns(frame)
        assert (cloud.timestamp.seconds, cloud.timestamp.nanos) == (frame.timestamp_seconds,
                                                                   frame.timestamp_nanoseconds)
        points = decode_packed(cloud.data, cloud.point_stride,
                               [(f.name, f.offset, f.type) for f in cloud.fields])
        assert list(points.dtype.names) == list(COMPACT_FIELDS)
        expect_fields(points, frame, COMPACT_FIELDS)
        assert state_channel.message_encoding == "json"
        state = json.loads(state_message.data)
        assert (state["frame_index"], state["carries_state"]) == (frame.frame_index, frame.carries_state)
        if frame.carries_state:
            assert state["sensor_state"]["counters"]["total_frame_count"] == frame.sensor_state().counters.total_frame_count


# foxglove.PackedElementField numeric types and ROS PointField datatypes as numpy types.
FOXGLOVE_TYPES = {1: "u1", 2: "i1", 3: "<u2", 4: "<i2", 5: "<u4", 6: "<i4", 7: "<f4", 8: "<f8"}
ROS_TYPES = {1: "i1", 2: "u1", 3: "<i2", 4: "<u2", 5: "<i4", 6: "<u4", 7: "<f4", 8: "<f8"}


def decode_packed(data, stride, fields, types=FOXGLOVE_TYPES):
    dtype = np.dtype({"names": [f[0] for f in fields], "offsets": [f[1] for f in fields],
                      "formats": [types[f[2]] for f in fields], "itemsize": stride})
    return np.frombuffer(bytes(data), dtype=dtype)


def test_rosbag_holds_point_cloud2_messages(frames, tmp_path):
    from rosbags.rosbag2 import Reader
    from rosbags.typesys import Stores, get_typestore

    path = tmp_path / "bag"
    assert export.write_rosbag(frames, path) == (3, 650)
    typestore = get_typestore(Stores.ROS2_HUMBLE)
    with Reader(path) as reader:
        assert [c.msgtype for c in reader.connections] == ["sensor_msgs/msg/PointCloud2"]
        messages = list(reader.messages())
    assert len(messages) == 3
    for frame, (connection, timestamp, raw) in zip(frames, messages):
        assert connection.topic == "/halcyn/points"
        assert timestamp == frame_ns(frame)
        msg = typestore.deserialize_cdr(raw, connection.msgtype)
        assert (msg.header.stamp.sec, msg.header.stamp.nanosec) == (frame.timestamp_seconds,
                                                                    frame.timestamp_nanoseconds)
        assert (msg.height, msg.width, msg.is_bigendian) == (1, frame.n_points, False)
        assert msg.row_step == msg.point_step * frame.n_points
        points = decode_packed(msg.data, msg.point_step, [(f.name, f.offset, f.datatype) for f in msg.fields],
                               ROS_TYPES)
        assert list(points.dtype.names) == ALL_FIELDS
        expect_fields(points, frame, ALL_FIELDS)


@pytest.mark.parametrize("fmt", sorted(export.FORMATS))
def test_existing_outputs_are_kept_unless_overwriting(frames, tmp_path, fmt):
    write = export.writer(fmt)
    source = frames[0] if fmt == "ply" else frames[:1]
    path = tmp_path / f"out.{fmt}"
    write(source, path)
    with pytest.raises(FileExistsError, match="refusing to overwrite"):
        write(source, path)
    write(source, path, overwrite=True)


def test_a_missing_format_library_names_the_package(monkeypatch):
    monkeypatch.delitem(sys.modules, "halcyn.export.ply", raising=False)
    monkeypatch.setitem(sys.modules, "plyfile", None)
    with pytest.raises(export.MissingExportLibrary, match="pip install plyfile"):
        export.writer("ply")
