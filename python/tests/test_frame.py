"""HalcynFrame: arrays, matrix intake, state accessors, the frame constructors, reprs and
the introspectable signatures of its methods."""
import gc
import inspect
import math
import pydoc
import struct
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import halcyn_api as h

SPHERICAL = ["range_m", "azimuth_rad", "elevation_rad", "doppler_mps", "snr",
             "calibrated_reflectance", "timestamp_nanosecs", "azimuth_idx", "elevation_idx",
             "drop_reason", "combine_method", "user_data"]
CARTESIAN = ["x", "y", "z"] + SPHERICAL[3:]
USER_DATA = SPHERICAL.index("user_data")
DROP_REASON = SPHERICAL.index("drop_reason")


def row(range_m=10.0, az=0.1, el=-0.05, doppler=1.5, snr=20.0, refl=-3.0, ts=1000, az_idx=1,
        el_idx=2, drop=1, combine=11, user=0x3C01):
    return [range_m, az, el, doppler, snr, refl, ts, az_idx, el_idx, drop, combine, user]


def matrix(*rows):
    return np.array(rows, dtype=np.float64).reshape(-1, 12)


@pytest.fixture(scope="module")
def wall():
    return h.create_test_frame()


@pytest.fixture(scope="module")
def holed():
    return h.create_test_frame(drop_center=True)


# ---- empty frames -----------------------------------------------------------------------

@pytest.mark.parametrize("make", [h.HalcynFrame, h.create_default_frame])
def test_empty_frame(make):
    f = make()
    assert f.points().shape == (0, 12) and f.points().dtype == np.float64
    assert f.valid_points(cartesian=True).shape == (0, 12)
    assert f.xyz().shape == (0, 3) and f.xyz().dtype == np.float32
    assert f.valid_xyz().shape == (0, 3)
    assert f.xyzv().shape == (0, 4) and f.valid_xyzv().shape == (0, 4)
    assert f.valid_mask().shape == (0,) and f.valid_mask().dtype == np.bool_
    assert (f.n_points, f.n_valid_points, f.frame_index) == (0, 0, 0)
    assert (f.timestamp, f.timestamp_seconds, f.timestamp_nanoseconds) == (0.0, 0, 0)
    assert f.device_id == "Unknown"
    assert f.carries_state is False
    assert f.sensor_state() is None and f.host_state() is None and f.state_payload() is None
    assert repr(f) == ("HalcynFrame(frame_index=0, n_points=0, n_valid_points=0, "
                       "timestamp=0.000000, device_id=Unknown)")
    assert f.describe() == (
        repr(f) + "\n  NO SENSOR STATE — none was recorded for this frame.\n"
        "  Points are real; health, calibration, SDL and time-sync are not\n"
        "  available, and device identity and timestamps may be unset.")


# ---- the test wall ----------------------------------------------------------------------

def test_default_test_frame(wall):
    assert wall.n_points == 23040 and wall.n_valid_points == 23040
    assert wall.device_id == "SIM-SW" and wall.carries_state
    p = wall.points()
    assert p.shape == (23040, 12)
    assert np.all(p[:, DROP_REASON] == 1) and wall.valid_mask().all()
    assert p[8, 6] == 16384 and p[7, 6] == 0 and p[16, 6] == 32768
    assert np.all(p[:, 0] == np.float32(10.0))
    assert np.all(p[:, 4] == 10.0) and np.all(p[:, 10] == 11)
    # Azimuth fastest from (0, 0): row r, column c is point r * 720 + c.
    n = np.arange(23040)
    assert np.array_equal(p[:, 7], n % 720) and np.array_equal(p[:, 8], n // 720)
    assert np.array_equal(p[:, USER_DATA], (n % 256) + 60 * 256)
    assert p[0, 1] == np.float32(math.radians(-45.0)) and p[0, 2] == np.float32(math.radians(22.5))
    assert p[719, 1] == np.float32(math.radians(45.0))
    assert p[-1, 2] == np.float32(math.radians(-22.5))
    s = wall.sensor_state()
    assert s.device.product_id == h.ProductId.SoftwareSimulator and s.device.serial_number == 1


def test_single_point_test_frame():
    f = h.create_test_frame(elevations=1, azimuths=1)
    p = f.points()
    assert p.shape == (1, 12)
    assert p[0, 1] == np.float32(math.radians(-45.0))
    assert p[0, 2] == np.float32(math.radians(22.5))


def test_test_frame_timestamps_identity_and_range():
    f = h.create_test_frame(timestamp_seconds=1, timestamp_nanoseconds=500_000_000, frame_index=7,
                            elevations=2, azimuths=3, range=25.5)
    assert (f.timestamp, f.timestamp_seconds, f.timestamp_nanoseconds) == (1.5, 1, 500_000_000)
    assert f.frame_index == 7 and f.n_points == 6
    assert repr(f) == ("HalcynFrame(frame_index=7, n_points=6, n_valid_points=6, "
                       "timestamp=1.500000, device_id=SIM-SW)")
    s = f.sensor_state()
    assert s.counters.total_frame_count == 7
    assert (s.dsp_header.timestamp_seconds, s.dsp_header.timestamp_nanoseconds) == (1, 500_000_000)
    assert np.all(f.points()[:, 0] == 25.5)
    # A frame time before the epoch is kept on the frame but clamped in the DSP timestamp.
    early = h.create_test_frame(timestamp_seconds=-5, elevations=1, azimuths=1)
    assert early.timestamp_seconds == -5
    assert early.sensor_state().dsp_header.timestamp_seconds == 0


def test_test_frame_drop_center(holed):
    p = holed.points()
    el_deg = 22.5 - (np.arange(32) * 45.0 / 31)
    az_deg = np.arange(720) * 90.0 / 719 - 45.0
    inside = (np.abs(el_deg)[:, None] < 5.625) & (np.abs(az_deg)[None, :] < 11.25)
    dropped = inside.reshape(-1)
    assert 0 < dropped.sum() < 23040
    assert np.array_equal(holed.valid_mask(), ~dropped)
    assert np.all(p[dropped, DROP_REASON] == 2) and np.all(p[dropped, 4] == 0.0)
    assert np.all(p[dropped, 10] == 0)
    assert np.all(p[~dropped, DROP_REASON] == 1) and np.all(p[~dropped, 4] == 10.0)
    assert holed.n_valid_points == int((~dropped).sum())


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(elevations=70000), ValueError,
     r"^elevations and azimuths must each be at most 65535, got 70000 and 720$"),
    (dict(azimuths=65536), ValueError,
     r"^elevations and azimuths must each be at most 65535, got 32 and 65536$"),
    (dict(elevations=65535, azimuths=65535), ValueError,
     r"^elevations \* azimuths must be at most 119304642, the most points one recorded frame "
     r"can hold; got 65535 \* 65535 = 4294836225$"),
    (dict(elevations=-1), ValueError, "elevations"),
    (dict(frame_index=2**32), ValueError, "frame_index"),
    (dict(elevations=2.5), TypeError, "elevations"),
    (dict(range="far"), TypeError, "range"),
    (dict(drop_center=1), TypeError, "drop_center"),
])
def test_test_frame_argument_errors(kwargs, error, message):
    with pytest.raises(error, match=message):
        h.create_test_frame(**kwargs)


# ---- arrays -----------------------------------------------------------------------------

def test_array_dtypes_shapes_and_ownership(wall):
    arrays = {"points": (np.float64, (23040, 12)), "valid_points": (np.float64, (23040, 12)),
              "xyz": (np.float32, (23040, 3)), "valid_xyz": (np.float32, (23040, 3)),
              "xyzv": (np.float32, (23040, 4)), "valid_xyzv": (np.float32, (23040, 4)),
              "valid_mask": (np.bool_, (23040,))}
    for name, (dtype, shape) in arrays.items():
        a = getattr(wall, name)()
        assert a.dtype == dtype and a.shape == shape, name
        assert a.flags["C_CONTIGUOUS"] and a.flags["WRITEABLE"], name
        # The buffer belongs to the array (through its base), not to the frame.
        assert a.base is not None and not isinstance(a.base, np.ndarray), name


def test_arrays_are_fresh_and_outlive_their_frame():
    f = h.create_test_frame(elevations=4, azimuths=5)
    expected = f.points().copy()
    a, b = f.points(), f.points()
    assert not np.shares_memory(a, b)
    a[:] = -1.0
    assert np.array_equal(f.points(), expected)
    xyz = f.xyz()
    mask = f.valid_mask()
    del f
    gc.collect()
    filler = [h.create_test_frame(elevations=4, azimuths=5).points() for _ in range(20)]
    assert np.array_equal(b, expected)
    assert xyz.shape == (20, 3) and mask.all()
    assert len(filler) == 20


def test_arrays_can_be_built_from_several_threads(holed):
    expected = holed.valid_points()
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda _: holed.valid_points(), range(16)))
    assert all(np.array_equal(r, expected) for r in results)


def test_cartesian_columns_match_xyz_and_formula(wall):
    p = wall.points()
    c = wall.points(cartesian=True)
    xyz = wall.xyz()
    assert np.array_equal(c[:, 3:], p[:, 3:])
    assert np.array_equal(c[:, :3], xyz.astype(np.float64))
    r, az, el = p[:, 0], p[:, 1], p[:, 2]
    expected = np.stack([r * np.cos(el) * np.cos(az), r * np.cos(el) * np.sin(az), r * np.sin(el)], axis=1)
    assert np.allclose(xyz, expected, rtol=0, atol=1e-5)
    # +x forward, +y left (positive azimuth), +z up (positive elevation)
    assert xyz[0, 1] < 0 and xyz[0, 2] > 0 and np.all(xyz[:, 0] > 0)
    xyzv = wall.xyzv()
    assert np.array_equal(xyzv[:, :3], xyz) and np.array_equal(xyzv[:, 3], p[:, 3].astype(np.float32))


def test_valid_filtering(holed):
    mask = holed.valid_mask()
    assert np.array_equal(holed.valid_points(), holed.points()[mask])
    assert np.array_equal(holed.valid_points(cartesian=True), holed.points(cartesian=True)[mask])
    assert np.array_equal(holed.valid_xyz(), holed.xyz()[mask])
    assert np.array_equal(holed.valid_xyzv(), holed.xyzv()[mask])
    assert holed.valid_points().shape == (holed.n_valid_points, 12)


def test_column_names():
    assert h.HalcynFrame.points_columns() == SPHERICAL
    assert h.HalcynFrame.points_columns(False) == SPHERICAL
    assert h.HalcynFrame.points_columns(cartesian=True) == CARTESIAN
    assert h.HalcynFrame.xyz_columns() == ["x", "y", "z"]
    assert h.HalcynFrame.xyzv_columns() == ["x", "y", "z", "doppler_mps"]
    assert h.create_test_frame(elevations=1, azimuths=1).points_columns() == SPHERICAL
    with pytest.raises(TypeError, match="cartesian"):
        h.HalcynFrame.points_columns("yes")
    with pytest.raises(TypeError, match="cartesian"):
        h.create_default_frame().points(cartesian=1)


# ---- matrix intake ----------------------------------------------------------------------

def test_with_points_round_trips_bit_for_bit():
    m = matrix(row(), row(range_m=0.0, az=0.0, el=0.0, doppler=-0.0, refl=-np.inf, drop=7, combine=0),
               row(ts=4294967295, az_idx=65535, el_idx=65535, drop=255, combine=255, user=65535),
               row(range_m=123.456, az=-1.2, el=0.7, doppler=float(np.float32(-17.25)), snr=1e-3))
    src = h.HalcynFrame.synthetic(m, source=h.ProductId.IsaacSim, timestamp_seconds=12,
                                  timestamp_nanoseconds=34, frame_index=56)
    for source in (src, h.create_test_frame(drop_center=True)):
        copy = source.with_points(source.points())
        assert copy.points().tobytes() == source.points().tobytes()
        assert copy.state_payload() == source.state_payload()
        assert (copy.timestamp_seconds, copy.timestamp_nanoseconds, copy.frame_index) == (
            source.timestamp_seconds, source.timestamp_nanoseconds, source.frame_index)
        assert copy.carries_state and repr(copy.host_state()) == repr(source.host_state())


def test_with_points_keeps_everything_but_the_points(wall):
    edited = wall.with_points(matrix(row(), row(drop=3)))
    assert edited.n_points == 2 and edited.n_valid_points == 1
    assert edited.device_id == "SIM-SW" and edited.state_payload() == wall.state_payload()
    assert wall.n_points == 23040  # the source frame is untouched
    stateless = h.HalcynFrame.stateless(matrix(row()), serial_number=3)
    assert stateless.with_points(matrix()).carries_state is False
    empty = h.HalcynFrame().with_points(matrix(row()))
    assert empty.n_points == 1 and empty.carries_state is False


def test_narrowing_of_float_columns():
    p = h.HalcynFrame().with_points(matrix(row(doppler=1e300, snr=-1e300, refl=0.1))).points()
    assert p[0, 3] == np.inf and p[0, 4] == -np.inf
    assert p[0, 5] == float(np.float32(0.1))


@pytest.mark.parametrize("value, accepted", [
    (65535.0, True), (0.0, True), (65535.5, False), (65536.0, False), (-1.0, False), (np.nan, False),
])
def test_user_data_range(value, accepted):
    m = matrix(row(), row(), row(user=value))
    if accepted:
        assert h.HalcynFrame().with_points(m).points()[2, USER_DATA] == value
    else:
        text = "nan" if np.isnan(value) else f"{value:g}"
        with pytest.raises(ValueError, match=rf"^matrix row 2: user_data must be an integer in "
                                             rf"0\.\.=65535, got {text}$"):
            h.HalcynFrame().with_points(m)


@pytest.mark.parametrize("column, maximum", [
    ("timestamp_nanosecs", 4294967295), ("azimuth_idx", 65535), ("elevation_idx", 65535),
    ("drop_reason", 255), ("combine_method", 255), ("user_data", 65535),
])
def test_integer_columns_reject_out_of_range_values(column, maximum):
    m = matrix(row())
    m[0, SPHERICAL.index(column)] = maximum
    assert h.HalcynFrame().with_points(m).points()[0, SPHERICAL.index(column)] == maximum
    for bad, text in [(maximum + 1, str(maximum + 1)), (0.5, "0.5"), (-1, "-1")]:
        m[0, SPHERICAL.index(column)] = bad
        with pytest.raises(ValueError, match=rf"^matrix row 0: {column} must be an integer in "
                                             rf"0\.\.={maximum}, got {text}$"):
            h.HalcynFrame().with_points(m)


def test_matrix_shape_and_type_errors():
    f = h.create_default_frame()
    with pytest.raises(ValueError, match=r"^matrix must have 12 columns \(the points\(\) layout\), got 11$"):
        f.with_points(np.zeros((3, 11)))
    with pytest.raises(ValueError, match=r"got 13$"):
        h.HalcynFrame.synthetic(np.zeros((0, 13)))
    for bad in [np.zeros((2, 12), dtype=np.float32), np.zeros((2, 12), dtype=np.int64),
                np.zeros(12), np.zeros((1, 2, 12)), [row()], None,
                np.zeros((2, 12), dtype=">f8")]:
        with pytest.raises(TypeError, match="matrix"):
            f.with_points(bad)
        with pytest.raises(TypeError, match="matrix"):
            h.HalcynFrame.stateless(bad)


def test_non_contiguous_matrices_are_read_through_their_strides(wall):
    p = wall.points()[:50]
    expected = wall.with_points(p).points()
    assert np.array_equal(wall.with_points(np.asfortranarray(p)).points(), expected)
    assert np.array_equal(wall.with_points(wall.points()[:100:2]).points(), wall.points()[:100:2])
    assert np.array_equal(wall.with_points(p[::-1]).points(), expected[::-1])


def test_cartesian_intake():
    m = matrix(row(range_m=0.0, az=0.0, el=0.0), row(range_m=np.nan, az=1.0, el=2.0),
               row(range_m=np.inf, az=0.0, el=0.0), row(range_m=1e-8, az=0.0, el=0.0),
               row(range_m=3.0, az=4.0, el=12.0))
    p = h.HalcynFrame().with_points(m, cartesian=True).points()
    assert np.all(p[:4, :3] == 0.0)
    assert p[4, 0] == pytest.approx(13.0)
    assert p[4, 1] == pytest.approx(math.atan2(4.0, 3.0))
    assert p[4, 2] == pytest.approx(math.asin(12.0 / 13.0))
    # The other columns are taken as given.
    assert np.array_equal(p[:, 3:], m[:, 3:])


def test_cartesian_round_trip_is_accurate(holed):
    back = holed.with_points(holed.points(cartesian=True), cartesian=True)
    assert np.allclose(back.points()[:, :3], holed.points()[:, :3], atol=1e-5)
    assert np.array_equal(back.points()[:, 3:], holed.points()[:, 3:])


# ---- synthetic, stateless, with_sdl -----------------------------------------------------

def test_synthetic_frames():
    m = matrix(row(), row(drop=2))
    f = h.HalcynFrame.synthetic(m, source=h.ProductId.IsaacSim, timestamp_seconds=1_700_000_000,
                                timestamp_nanoseconds=999_999_999, frame_index=42)
    assert f.carries_state and f.device_id == "SIM-ISAAC"
    assert (f.timestamp_seconds, f.timestamp_nanoseconds, f.frame_index) == (1_700_000_000, 999_999_999, 42)
    assert f.n_points == 2 and f.n_valid_points == 1
    s = f.sensor_state()
    assert s.counters.total_frame_count == 42
    assert (s.dsp_header.timestamp_seconds, s.dsp_header.timestamp_nanoseconds) == (1_700_000_000, 999_999_999)
    assert s.health.fpga_temp_c == pytest.approx(-273.15)
    assert repr(f.host_state()) == ("HostState(state_age_frames=0, dropped_ramps=0, sync_valid=false, "
                                    "sync_offset_ns=0, sync_jitter_ns=0, sync_round_trip_ns=0)")
    default = h.HalcynFrame.synthetic(m)
    assert default.device_id == "Unknown" and default.carries_state
    assert (default.timestamp_seconds, default.frame_index) == (0, 0)


def test_synthetic_state_payload_bytes():
    f = h.HalcynFrame.synthetic(matrix(row()), source=h.ProductId.SoftwareSimulator,
                                timestamp_seconds=0x01020304, timestamp_nanoseconds=0x0A0B0C0D,
                                frame_index=0x11223344)
    payload = f.state_payload()
    assert isinstance(payload, bytes) and len(payload) == 156
    assert payload[154:] == b"\x00\x00"
    assert payload[69] == 254 and payload[65:69] == b"\x00\x00\x00\x00"
    assert payload[40:48] == b"\x44\x33\x22\x11\x00\x00\x00\x00"
    assert payload[133:137] == b"\x0d\x0c\x0b\x0a"
    assert payload[137:145] == b"\x04\x03\x02\x01\x00\x00\x00\x00"
    assert payload[111:119] == b"\x00\x00\x00\x00\xe8\x03\x00\x00"
    assert repr(h.decode_sensor_state(payload)) == repr(f.sensor_state())


@pytest.mark.parametrize("kwargs, message", [
    (dict(source=h.ProductId.Tarsel30), r"^synthetic frames cannot claim a real sensor identity \(Tarsel30\)$"),
    (dict(source=h.ProductId.Osprel), r"^synthetic frames cannot claim a real sensor identity \(Osprel\)$"),
    (dict(timestamp_seconds=-1), r"^timestamp_seconds -1 is before the Unix epoch$"),
    (dict(timestamp_nanoseconds=1_000_000_000), r"^timestamp_nanoseconds 1000000000 outside 0\.\.=999_999_999$"),
    (dict(timestamp_nanoseconds=-1), r"^timestamp_nanoseconds -1 outside 0\.\.=999_999_999$"),
])
def test_synthetic_rejections(kwargs, message):
    with pytest.raises(ValueError, match=message):
        h.HalcynFrame.synthetic(matrix(row()), **kwargs)


def test_synthetic_matrix_errors_come_first_and_types_are_checked():
    with pytest.raises(ValueError, match="^matrix row 0: drop_reason"):
        h.HalcynFrame.synthetic(matrix(row(drop=256)), source=h.ProductId.Tarsel30)
    with pytest.raises(TypeError, match="source"):
        h.HalcynFrame.synthetic(matrix(row()), source=254)
    with pytest.raises(TypeError, match="timestamp_seconds"):
        h.HalcynFrame.synthetic(matrix(row()), timestamp_seconds=1.5)


def test_stateless_frames():
    f = h.HalcynFrame.stateless(matrix(row(), row()), source=h.ProductId.Tarsel30, serial_number=5,
                                timestamp_seconds=-5, timestamp_nanoseconds=2_000_000_000, frame_index=9)
    assert f.carries_state is False and f.device_id == "TSL-30-005"
    assert (f.timestamp_seconds, f.timestamp_nanoseconds, f.frame_index) == (0, 999_999_999, 9)
    assert f.sensor_state() is None and f.host_state() is None and f.state_payload() is None
    assert f.n_points == 2
    assert f.describe().endswith("device identity and timestamps may be unset.")
    assert h.HalcynFrame.stateless(matrix(row()), timestamp_nanoseconds=-3).timestamp_nanoseconds == 0
    assert h.HalcynFrame.stateless(matrix()).device_id == "Unknown"
    assert h.HalcynFrame.stateless(matrix(), source=h.ProductId.SoftwareSimulator,
                                   serial_number=77).device_id == "SIM-SW"
    with pytest.raises(ValueError, match="serial_number"):
        h.HalcynFrame.stateless(matrix(), serial_number=-1)


def pointcloud_command(bandwidth_ghz):
    cmd = h.SdlCommand()
    cmd.req_state = h.SdlState.PointCloud
    cmd.ramp_bandwidth_ghz = bandwidth_ghz
    return cmd


def test_with_sdl_declares_the_command_as_applied():
    src = h.HalcynFrame.synthetic(matrix(row()), source=h.ProductId.SoftwareSimulator, frame_index=3)
    f = src.with_sdl(pointcloud_command(4.0))
    sdl = f.sensor_state().sdl
    assert sdl.sdl_status == h.SdlStatus.Applied and sdl.device_state == h.SdlState.PointCloud
    assert (sdl.frame_rate_fps, sdl.ramp_length) == (10.0, h.SdlRampLength.V16_384us)
    assert sdl.hfov_deg == pytest.approx(45.0) and sdl.ramp_bandwidth_ghz == pytest.approx(4.0)
    assert f.sensor_state().calibration.chirp_bandwidth_hz == 4.0e9
    assert f.state_payload()[82:84] == struct.pack("<H", 4000)
    assert f.points().tobytes() == src.points().tobytes() and f.frame_index == 3
    # The source frame is untouched; an unknown identity keeps its (unmeasured) bandwidth.
    assert src.sensor_state().sdl.sdl_status == h.SdlStatus.Unknown
    unknown = h.HalcynFrame.synthetic(matrix(row())).with_sdl(pointcloud_command(4.0))
    assert unknown.sensor_state().calibration.chirp_bandwidth_hz == 0.0
    assert "device_state=PointCloud, sdl_status=Applied" in f.describe()


def test_with_sdl_rejections():
    cmd = pointcloud_command(6.0)
    for frame in (h.HalcynFrame.stateless(matrix(row())), h.HalcynFrame()):
        with pytest.raises(ValueError, match="^with_sdl needs a state-carrying frame; this one records as stateless$"):
            frame.with_sdl(cmd)
    with pytest.raises(ValueError, match="^req_state Unknown is not a valid host-requestable state$"):
        h.create_test_frame(elevations=1, azimuths=1).with_sdl(h.SdlCommand())
    with pytest.raises(TypeError):
        h.create_test_frame(elevations=1, azimuths=1).with_sdl("PointCloud")


# ---- state accessors, describe ----------------------------------------------------------

def test_state_accessors_of_a_state_carrying_frame(wall):
    assert isinstance(wall.sensor_state(), h.SensorState)
    assert wall.sensor_state() is not wall.sensor_state()  # decoded anew on every call
    host = wall.host_state()
    assert isinstance(host, h.HostState)
    assert (host.state_age_frames, host.dropped_ramps, host.sync_valid, host.sync_offset_ns,
            host.sync_jitter_ns, host.sync_round_trip_ns) == (0, 0, False, 0, 0, 0)
    payload = wall.state_payload()
    assert len(payload) == 156 and payload[69] == 254 and payload[65:69] == b"\x01\x00\x00\x00"


def test_describe_of_a_state_carrying_frame(wall):
    s = wall.sensor_state()
    assert wall.describe() == "\n  ".join([repr(wall), repr(s.device), repr(s.sdl), repr(wall.host_state())])


def test_properties_are_read_only(wall):
    for name in ("carries_state", "n_points", "n_valid_points", "frame_index", "timestamp",
                 "timestamp_seconds", "timestamp_nanoseconds", "device_id"):
        with pytest.raises(AttributeError):
            setattr(wall, name, 1)


def test_property_docs():
    assert h.HalcynFrame.__doc__ == "Python-exposed point-cloud frame: sensor state + host state + points."
    assert h.HalcynFrame.frame_index.__doc__ == "Device frame counter."
    assert h.HalcynFrame.timestamp.__doc__ == (
        "Frame-start time as fractional seconds since the Unix epoch. Convenient, but\n"
        "f64 quantizes a present-day epoch to a few hundred nanoseconds — use\n"
        "`timestamp_seconds` and `timestamp_nanoseconds` for the exact recorded value.")
    assert h.HalcynFrame.timestamp_seconds.__doc__ == "Whole seconds of the frame-start time since the Unix epoch."
    assert h.HalcynFrame.timestamp_nanoseconds.__doc__ == (
        "Sub-second remainder of the frame-start time, in nanoseconds (0..=999_999_999).")
    assert h.HalcynFrame.device_id.__doc__ == 'Formatted device ID, e.g. "TSL-30-005".'
    assert h.HalcynFrame.__init__.__doc__ == (
        "An empty frame that declares no state, so `carries_state` is False and\n"
        "`sensor_state()` / `host_state()` return None.")
    assert h.create_default_frame.__doc__.startswith("Create a default, empty HalcynFrame for Python\n")


# ---- signatures -------------------------------------------------------------------------

METHOD_SIGNATURES = {
    "points": "(cartesian=None)", "valid_points": "(cartesian=None)", "xyz": "()",
    "valid_xyz": "()", "xyzv": "()", "valid_xyzv": "()", "valid_mask": "()",
    "with_points": "(matrix, cartesian=None)", "with_sdl": "(sdl)", "sensor_state": "()",
    "host_state": "()", "state_payload": "()", "describe": "()",
}
STATIC_SIGNATURES = {
    "points_columns": "(cartesian=None)", "xyz_columns": "()", "xyzv_columns": "()",
    "synthetic": "(matrix, source=None, timestamp_seconds=None, timestamp_nanoseconds=None, "
                 "frame_index=None, cartesian=None)",
    "stateless": "(matrix, source=None, serial_number=None, timestamp_seconds=None, "
                 "timestamp_nanoseconds=None, frame_index=None, cartesian=None)",
}


@pytest.mark.parametrize("name", METHOD_SIGNATURES)
def test_method_signatures(name, wall):
    params = METHOD_SIGNATURES[name]
    with_self = "(self)" if params == "()" else "(self, " + params[1:]
    assert str(inspect.signature(getattr(h.HalcynFrame, name))) == with_self
    assert str(inspect.signature(getattr(wall, name))) == params
    assert getattr(h.HalcynFrame, name).__text_signature__ == with_self.replace("(self", "($self")


@pytest.mark.parametrize("name", STATIC_SIGNATURES)
def test_static_method_signatures(name, wall):
    assert str(inspect.signature(getattr(h.HalcynFrame, name))) == STATIC_SIGNATURES[name]
    assert str(inspect.signature(getattr(wall, name))) == STATIC_SIGNATURES[name]


def test_module_function_and_constructor_signatures():
    assert str(inspect.signature(h.create_default_frame)) == "()"
    assert str(inspect.signature(h.create_test_frame)) == (
        "(timestamp_seconds=None, timestamp_nanoseconds=None, frame_index=None, elevations=None, "
        "azimuths=None, range=None, drop_center=None)")
    assert str(inspect.signature(h.HalcynFrame)) == "()"


def test_help_shows_signatures():
    assert "points(self, cartesian=None)" in pydoc.render_doc(h.HalcynFrame.points, renderer=pydoc.plaintext)
    page = pydoc.render_doc(h.HalcynFrame, renderer=pydoc.plaintext)
    assert "with_points(self, matrix, cartesian=None)" in page
    assert "points_columns(cartesian=None)" in page


def test_methods_accept_keywords_and_positionals(wall):
    assert np.array_equal(h.HalcynFrame.points(wall, True), wall.points(cartesian=True))
    with pytest.raises(TypeError):
        wall.points(True, False)
    with pytest.raises(TypeError):
        wall.points(cart=True)
