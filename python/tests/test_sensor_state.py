"""The sensor state as Python sees it: decode_sensor_state, the value classes, their reprs
and the enumerations SdlStatus, SyncQuality and ProductId."""
import inspect
import operator
import struct

import pytest

import halcyn_api as h

SNAPSHOT_SIZE = 154

# Byte offsets of the snapshot fields and their little-endian struct formats.
FIELDS = {
    "msg_status": (0, "<B"),
    "device_state": (1, "<B"),
    "frame_rate": (2, "<B"),
    "hfov": (3, "<H"),
    "hfov_center": (5, "<h"),
    "ramp_bandwidth": (7, "<B"),
    "ramp_length": (8, "<B"),
    "error_word": (9, "<Q"),
    "hardware_health": (17, "<I"),
    "power_health": (21, "<B"),
    "mirrox_temp": (22, "<h"),
    "pellux_temp": (24, "<h"),
    "pic_temp": (26, "<h"),
    "soa_temp": (28, "<h"),
    "adc_temp": (30, "<h"),
    "ll_fom": (32, "<H"),
    "ll_fom_smoothed": (34, "<H"),
    "lo_power_mon": (36, "<H"),
    "fpga_temp": (38, "<H"),
    "total_frame_count": (40, "<Q"),
    "total_ramp_count": (48, "<Q"),
    "total_drops_count": (56, "<I"),
    "any_drops_sticky": (60, "<B"),
    "mcu_cycles_counter": (61, "<I"),
    "serial_number": (65, "<I"),
    "product_id": (69, "<B"),
    "fpga_version": (70, "<3B"),
    "mcu_version": (73, "<3B"),
    "encoder_azimuth_offset": (76, "<h"),
    "mirror_bias": (78, "<h"),
    "mirror_offset": (80, "<h"),
    "chirp_bandwidth_mhz": (82, "<H"),
    "datum_x_mm": (84, "<b"),
    "datum_y_mm": (85, "<b"),
    "datum_z_mm": (86, "<b"),
    "eccentricity": (87, "<6f"),
    "reflectance_poly": (111, "<4h"),
    "reflectance_scales": (119, "<7h"),
    "dsp_nanoseconds": (133, "<I"),
    "dsp_seconds": (137, "<Q"),
    "frame_start_toggle": (145, "<B"),
    "last_heartbeat_frame": (146, "<Q"),
}


def snapshot(**fields) -> bytes:
    """The default snapshot (neutral reflectance calibration) with `fields` written in."""
    raw = bytearray(SNAPSHOT_SIZE)
    struct.pack_into("<4h", raw, 111, 0, 0, 1000, 0)
    struct.pack_into("<7h", raw, 119, *([1000] * 7))
    for name, value in fields.items():
        offset, fmt = FIELDS[name]
        values = value if isinstance(value, tuple) else (value,)
        struct.pack_into(fmt, raw, offset, *values)
    return bytes(raw)


def decode(**fields):
    return h.decode_sensor_state(snapshot(**fields))


FULL_STATE = dict(
    msg_status=3, device_state=7, frame_rate=20, hfov=450, hfov_center=-15, ramp_bandwidth=60,
    ramp_length=2, error_word=0xDEADBEEF01, hardware_health=0x1234, power_health=0x5,
    mirrox_temp=400, pellux_temp=-8, pic_temp=41, soa_temp=1, adc_temp=16, ll_fom=123,
    ll_fom_smoothed=45, lo_power_mon=777, fpga_temp=40100, total_frame_count=123456789012,
    total_ramp_count=5, total_drops_count=6, any_drops_sticky=1, mcu_cycles_counter=99,
    serial_number=5, product_id=4, fpga_version=(1, 2, 3), mcu_version=(4, 5, 6),
    encoder_azimuth_offset=-12, mirror_bias=1500, mirror_offset=-250, chirp_bandwidth_mhz=6000,
    datum_x_mm=5, datum_y_mm=-3, datum_z_mm=0, eccentricity=(1.5, -2.25, 0.0, 0.5, 3.0, -1.0),
    reflectance_poly=(500, -250, 1000, 2), reflectance_scales=(1000, 1100, 900, 1000, 1250, 750, 1000),
    dsp_nanoseconds=250, dsp_seconds=1_700_000_000, frame_start_toggle=1, last_heartbeat_frame=42,
)


# ---- decoding ---------------------------------------------------------------------------

def test_every_field_decodes_in_physical_units():
    s = decode(**FULL_STATE)
    sdl = s.sdl
    assert sdl.device_state == h.SdlState.PointCloud
    assert sdl.sdl_status == h.SdlStatus.Applied
    assert sdl.frame_rate_fps == 10.0
    assert sdl.hfov_deg == pytest.approx(45.0)
    assert sdl.hfov_center_deg == pytest.approx(-1.5)
    assert sdl.ramp_bandwidth_ghz == pytest.approx(6.0)
    assert sdl.ramp_length == h.SdlRampLength.V16_384us

    health = s.health
    assert (health.error_word, health.hardware_health, health.power_health) == (0xDEADBEEF01, 0x1234, 5)
    assert health.mirrox_board_temp_c == 25.0
    assert health.pellux_board_temp_c == -0.5
    assert health.pic_temp_c == 2.5625
    assert health.soa_temp_c == 0.0625
    assert health.adc_temp_c == 1.0
    assert health.fpga_temp_c == pytest.approx(40100 * 0.0077 - 273.15, abs=1e-3)
    assert health.ll_fom == pytest.approx(0.123)
    assert health.ll_fom_smoothed == pytest.approx(0.045)
    assert health.lo_power_mon == 777

    c = s.counters
    assert (c.total_frame_count, c.total_ramp_count, c.total_drops_count) == (123456789012, 5, 6)
    assert c.any_drops_sticky is True
    assert c.mcu_cycles_counter == 99

    d = s.device
    assert d.serial_number == 5 and d.product_id == h.ProductId.Tarsel30
    assert (d.fpga_version_major, d.fpga_version_minor, d.fpga_version_patch) == (1, 2, 3)
    assert (d.mcu_version_major, d.mcu_version_minor, d.mcu_version_patch) == (4, 5, 6)
    assert (d.device_id, d.fpga_version, d.mcu_version) == ("TSL-30-005", "v1.2.3", "v4.5.6")

    cal = s.calibration
    assert cal.encoder_azimuth_offset == -12
    assert cal.doppler_calibration_mirror_bias == pytest.approx(1500e-6)
    assert cal.doppler_calibration_mirror_offset == pytest.approx(-250e-6)
    assert cal.chirp_bandwidth_hz == 6.0e9
    assert cal.datum_delta_x_m == pytest.approx(0.005)
    assert cal.datum_delta_y_m == pytest.approx(-0.003)
    assert cal.datum_delta_z_m == 0.0
    assert cal.encoder_eccentricity_coeffs == [1.5, -2.25, 0.0, 0.5, 3.0, -1.0]
    assert cal.reflectance_poly_coeffs == pytest.approx([0.5, -0.25, 1.0, 0.002])
    assert cal.reflectance_channel_scales == pytest.approx([1.0, 1.1, 0.9, 1.0, 1.25, 0.75, 1.0])

    dsp = s.dsp_header
    assert (dsp.timestamp_seconds, dsp.timestamp_nanoseconds) == (1_700_000_000, 250)
    assert dsp.frame_start_toggle == h.DspFrameStartToggle.CCW
    assert s.peaks_per_frame == 5792
    assert s.last_heartbeat_frame == 42


def test_default_snapshot_decodes_to_neutral_values():
    s = h.decode_sensor_state(snapshot())
    assert s.health.fpga_temp_c == pytest.approx(-273.15)
    assert s.health.mirrox_board_temp_c == 0.0 and s.health.error_word == 0
    assert s.calibration.reflectance_poly_coeffs == [0.0, 0.0, 1.0, 0.0]
    assert s.calibration.reflectance_channel_scales == [1.0] * 7
    assert s.calibration.encoder_eccentricity_coeffs == [0.0] * 6
    assert s.peaks_per_frame == 0
    assert s.device.product_id == h.ProductId.Unknown
    assert s.device.device_id == "Unknown"
    assert s.sdl.device_state == h.SdlState.Unknown and s.sdl.sdl_status == h.SdlStatus.Unknown
    assert s.dsp_header.frame_start_toggle == h.DspFrameStartToggle.CW


@pytest.mark.parametrize("fields, fps, peaks", [
    (dict(frame_rate=170, hfov=0), 900.0, 64),      # the linescan sentinel
    (dict(frame_rate=170, hfov=600), 85.0, 384),    # the same code in swept mode
    (dict(frame_rate=20, hfov=450), 10.0, 5792),
    (dict(frame_rate=0, hfov=450), 0.0, 0),
])
def test_frame_rate_and_peaks_per_frame(fields, fps, peaks):
    s = decode(**fields)
    assert s.sdl.frame_rate_fps == fps
    assert s.peaks_per_frame == peaks


@pytest.mark.parametrize("raw, status", [
    (3, h.SdlStatus.Applied), (14, h.SdlStatus.ParseError), (15, h.SdlStatus.ApplicationError),
    (1, h.SdlStatus.MessageReadyForMcu), (2, h.SdlStatus.ValidMessageParsed),
    (9, h.SdlStatus.Unknown), (0, h.SdlStatus.Unknown), (200, h.SdlStatus.Unknown),
])
def test_msg_status_maps_to_sdl_status(raw, status):
    assert decode(msg_status=raw).sdl.sdl_status == status
    assert int(decode(msg_status=raw).sdl.sdl_status) == int(status)


@pytest.mark.parametrize("fields, expected", [
    (dict(product_id=255, serial_number=5), (h.ProductId.Unknown, "Unknown")),
    (dict(product_id=100, serial_number=5), (h.ProductId.Unknown, "Unknown")),
    (dict(product_id=4, serial_number=12345), (h.ProductId.Tarsel30, "TSL-30-12345")),
    (dict(product_id=3, serial_number=7), (h.ProductId.TarselBenchtop, "TSL-BT-007")),
    (dict(product_id=254, serial_number=9), (h.ProductId.SoftwareSimulator, "SIM-SW")),
    (dict(product_id=253), (h.ProductId.IsaacSim, "SIM-ISAAC")),
])
def test_product_and_device_id(fields, expected):
    d = decode(**fields).device
    assert (d.product_id, d.device_id) == expected


def test_out_of_range_codes_decode_as_unknown_or_zero():
    s = decode(device_state=16, ramp_length=3, frame_start_toggle=7,
               dsp_seconds=2**64 - 1, dsp_nanoseconds=2_000_000_000)
    assert s.sdl.device_state == h.SdlState.Unknown
    assert s.sdl.ramp_length == h.SdlRampLength.Unknown
    assert s.dsp_header.frame_start_toggle == h.DspFrameStartToggle.CW
    assert s.dsp_header.timestamp_seconds == 2**63 - 1
    assert s.dsp_header.timestamp_nanoseconds == 999_999_999


def test_decode_sensor_state_payload_lengths_and_types():
    with pytest.raises(ValueError, match=r"^SensorState payload is 153 bytes, need at least 154$"):
        h.decode_sensor_state(b"\x00" * 153)
    with pytest.raises(ValueError, match=r"^SensorState payload is 0 bytes, need at least 154$"):
        h.decode_sensor_state(b"")
    base = snapshot(**FULL_STATE)
    expected = repr(h.decode_sensor_state(base))
    # Bytes after the first 154 are ignored: the stored 156-byte region decodes alike.
    assert repr(h.decode_sensor_state(base + b"\x00\x00")) == expected
    assert repr(h.decode_sensor_state(base + b"\xff" * 10)) == expected
    assert repr(h.decode_sensor_state(bytearray(base))) == expected
    assert repr(h.decode_sensor_state(memoryview(base + b"\x00\x00"))) == expected
    h.decode_sensor_state(b"\x00" * 154)
    h.decode_sensor_state(bytes(156))
    with pytest.raises(BufferError):  # a strided view is not a byte string
        h.decode_sensor_state(memoryview(base * 2)[::2])
    for bad in ["x" * 200, 154, None]:
        with pytest.raises(TypeError, match="payload"):
            h.decode_sensor_state(bad)
    with pytest.raises(TypeError):
        h.decode_sensor_state()


def test_decoded_state_is_a_copy():
    raw = bytearray(snapshot(serial_number=5, product_id=4))
    s = h.decode_sensor_state(raw)
    raw[65] = 9
    assert s.device.serial_number == 5


# ---- derived rules ----------------------------------------------------------------------

@pytest.mark.parametrize("device_state, bandwidth, smoothed, settling", [
    (7, 40, 31, True), (7, 40, 30, False),     # 4.0 GHz: threshold 0.03
    (7, 20, 31, True), (7, 20, 30, False),     # 2.0 GHz: threshold 0.03
    (7, 60, 51, True), (7, 60, 50, False),     # 6.0 GHz: threshold 0.05
    (7, 90, 51, True), (7, 90, 50, False),     # 9.0 GHz: threshold 0.05
    (7, 50, 126, True), (7, 50, 125, False),   # others: threshold 0.125
    (7, 40, 0, True),                          # no figure yet
    (6, 40, 500, False),                       # not streaming point cloud
    (4, 40, 0, False),
])
def test_linearization_settling(device_state, bandwidth, smoothed, settling):
    s = decode(device_state=device_state, ramp_bandwidth=bandwidth, ll_fom_smoothed=smoothed)
    assert s.is_linearization_settling is settling


def test_to_sdl_command_round_trips_the_confirmed_settings():
    cmd = decode(device_state=7, frame_rate=30, hfov=300, hfov_center=0, ramp_bandwidth=40,
                 ramp_length=2).to_sdl_command()
    assert isinstance(cmd, h.SdlCommand)
    assert cmd.req_state == h.SdlState.PointCloud
    assert cmd.frame_rate_fps == 15.0
    assert cmd.hfov_deg == pytest.approx(30.0)
    assert cmd.hfov_center_deg == 0.0
    assert cmd.ramp_bandwidth_ghz == pytest.approx(4.0)
    assert cmd.ramp_length == h.SdlRampLength.V16_384us
    assert not cmd.is_linescan


def test_to_sdl_command_linescan_and_half_formed_readback():
    line = decode(device_state=6, frame_rate=170, hfov=0, ramp_bandwidth=60, ramp_length=2)
    cmd = line.to_sdl_command()
    assert cmd.is_linescan and cmd.frame_rate_fps == 900.0 and cmd.req_state == h.SdlState.Idle
    with pytest.raises(ValueError, match=r"^half-formed SDL readback: HFOV 0° without the linescan "
                                         r"line rate \(10 fps\) is not a valid command$"):
        decode(device_state=6, frame_rate=20, hfov=0, ramp_bandwidth=60, ramp_length=2).to_sdl_command()
    # Values the command builder refuses surface as ValueError, not as a crash.
    with pytest.raises(ValueError):
        decode(device_state=7, frame_rate=100, hfov=450, ramp_bandwidth=60, ramp_length=2).to_sdl_command()


# ---- representations --------------------------------------------------------------------

def test_value_class_reprs():
    s = decode(**FULL_STATE)
    assert repr(s.sdl) == (
        "SdlDeviceState(device_state=PointCloud, sdl_status=Applied, frame_rate_fps=10, "
        "hfov_deg=45, hfov_center_deg=-1.5, ramp_bandwidth_ghz=6, ramp_length=V16_384us)")
    assert repr(s.health) == (
        "HealthState(error_word=0xdeadbeef01, hardware_health=0x1234, power_health=0x5, "
        "mirrox_board_temp_c=25.0, pellux_board_temp_c=-0.5, pic_temp_c=2.6, soa_temp_c=0.1, "
        "adc_temp_c=1.0, fpga_temp_c=35.6, ll_fom=0.123, ll_fom_smoothed=0.045, lo_power_mon=777)")
    assert repr(s.counters) == (
        "CounterState(total_frame_count=123456789012, total_ramp_count=5, total_drops_count=6, "
        "any_drops_sticky=true, mcu_cycles_counter=99)")
    assert repr(s.device) == (
        "DeviceInfo(device_id=TSL-30-005, serial_number=5, fpga_version=v1.2.3, mcu_version=v4.5.6)")
    assert repr(s.calibration) == (
        "CalibrationState(encoder_azimuth_offset=-12, doppler_calibration_mirror_bias=0.0015, "
        "doppler_calibration_mirror_offset=-0.00025, chirp_bandwidth_hz=6000000000, "
        # The decode multiplies in float32 (5 x 0.001f is 0.0050000004f), and the repr prints
        # each float32 in its shortest round-trip form.
        "datum_delta_x_m=0.0050000004, datum_delta_y_m=-0.003, datum_delta_z_m=0, "
        "encoder_eccentricity_coeffs=[1.5, -2.25, 0, 0.5, 3, -1], "
        "reflectance_poly_coeffs=[0.5, -0.25, 1, 0.002], "
        "reflectance_channel_scales=[1, 1.1, 0.90000004, 1, 1.25, 0.75000006, 1])")
    assert repr(s.dsp_header) == (
        "DspHeaderState(timestamp_seconds=1700000000, timestamp_nanoseconds=250, "
        "frame_start_toggle=CCW)")
    assert repr(s) == (
        f"SensorState(device={s.device!r}, sdl={s.sdl!r}, health={s.health!r}, "
        f"counters={s.counters!r}, calibration={s.calibration!r}, dsp_header={s.dsp_header!r}, "
        "peaks_per_frame=5792, last_heartbeat_frame=42)")


def test_default_reprs_print_false_and_shortest_floats():
    s = h.decode_sensor_state(snapshot())
    assert repr(s.counters) == (
        "CounterState(total_frame_count=0, total_ramp_count=0, total_drops_count=0, "
        "any_drops_sticky=false, mcu_cycles_counter=0)")
    assert repr(s.sdl) == (
        "SdlDeviceState(device_state=Unknown, sdl_status=Unknown, frame_rate_fps=0, hfov_deg=0, "
        "hfov_center_deg=0, ramp_bandwidth_ghz=0, ramp_length=Unknown)")
    assert "fpga_temp_c=-273.1," in repr(s.health)
    assert repr(s.device) == "DeviceInfo(device_id=Unknown, serial_number=0, fpga_version=v0.0.0, mcu_version=v0.0.0)"


# ---- the value classes themselves ------------------------------------------------------

VALUE_CLASSES = {
    "SensorState": ("Full sensor state snapshot from the most recent heartbeat, in physical units.",
                    ["sdl", "health", "counters", "device", "calibration", "dsp_header",
                     "peaks_per_frame", "last_heartbeat_frame", "is_linearization_settling"]),
    "SdlDeviceState": ("SDL configuration confirmed by the sensor, in physical units.",
                       ["device_state", "sdl_status", "frame_rate_fps", "hfov_deg",
                        "hfov_center_deg", "ramp_bandwidth_ghz", "ramp_length"]),
    "HealthState": ("Sensor health in physical units.",
                    ["error_word", "hardware_health", "power_health", "mirrox_board_temp_c",
                     "pellux_board_temp_c", "pic_temp_c", "soa_temp_c", "adc_temp_c",
                     "fpga_temp_c", "ll_fom", "ll_fom_smoothed", "lo_power_mon"]),
    "CounterState": ("Frame and ramp counters.",
                     ["total_frame_count", "total_ramp_count", "total_drops_count",
                      "any_drops_sticky", "mcu_cycles_counter"]),
    "DeviceInfo": ("Device identity and firmware versions.",
                   ["serial_number", "product_id", "fpga_version_major", "fpga_version_minor",
                    "fpga_version_patch", "mcu_version_major", "mcu_version_minor",
                    "mcu_version_patch", "device_id", "fpga_version", "mcu_version"]),
    "CalibrationState": ("Calibration data in physical units.",
                         ["encoder_azimuth_offset", "doppler_calibration_mirror_bias",
                          "doppler_calibration_mirror_offset", "chirp_bandwidth_hz",
                          "datum_delta_x_m", "datum_delta_y_m", "datum_delta_z_m",
                          "encoder_eccentricity_coeffs", "reflectance_poly_coeffs",
                          "reflectance_channel_scales"]),
    "DspHeaderState": ("DSP header fields.",
                       ["timestamp_seconds", "timestamp_nanoseconds", "frame_start_toggle"]),
    "HostState": (None, ["state_age_frames", "dropped_ramps", "sync_valid", "sync_offset_ns",
                         "sync_jitter_ns", "sync_round_trip_ns"]),
    "TimeSyncState": ("Host↔FPGA time-sync health: quality verdict plus the measured offset, "
                      "jitter, and\nround-trip. Read from `TarselClient.time_sync_state()`.",
                      ["quality", "valid", "offset_ns", "round_trip_ns", "jitter_ns",
                       "sample_count", "age_ms"]),
}


@pytest.mark.parametrize("name", VALUE_CLASSES)
def test_value_classes_have_no_constructor_and_read_only_properties(name):
    doc, properties = VALUE_CLASSES[name]
    cls = getattr(h, name)
    if doc is not None:
        assert cls.__doc__ == doc
    with pytest.raises(TypeError):
        cls()
    for prop in properties:
        assert isinstance(inspect.getattr_static(cls, prop), property), prop
        assert inspect.getattr_static(cls, prop).fset is None, prop


def test_properties_cannot_be_set():
    s = decode(**FULL_STATE)
    with pytest.raises(AttributeError):
        s.peaks_per_frame = 1
    with pytest.raises(AttributeError):
        s.sdl.hfov_deg = 10.0


def test_property_docs_worth_keeping():
    assert h.SdlDeviceState.frame_rate_fps.__doc__ == (
        "Confirmed line rate in fps. In static-line mode (``hfov_deg == 0``) this reports the\n"
        "firmware-fixed linescan line rate (900 fps), not the swept-mode frame rate.")
    assert h.DeviceInfo.device_id.__doc__ == 'Formatted device ID string, e.g. "TSL-30-005".'
    assert h.DeviceInfo.fpga_version.__doc__ == 'Formatted FPGA version string, e.g. "v1.2.3".'
    assert h.DeviceInfo.mcu_version.__doc__ == 'Formatted MCU version string, e.g. "v1.2.3".'
    assert h.CounterState.any_drops_sticky.__doc__ == "True if any drops have occurred since sensor boot."
    assert h.DspHeaderState.timestamp_nanoseconds.__doc__ == "Sub-second nanoseconds remainder (0..999_999_999)."
    assert h.SensorState.is_linearization_settling.__doc__.startswith(
        "Whether the sensor's laser linearization is still converging")
    assert h.TimeSyncState.valid.__doc__ == (
        "True when the latest measurement is fresh (within the manager's stale window).")
    assert h.TimeSyncState.offset_ns.__doc__ == (
        "Most recent host−FPGA clock difference, nanoseconds (>0 ⇒ the FPGA clock is behind).")
    assert h.TimeSyncState.age_ms.__doc__ == (
        "Milliseconds since the last fresh measurement (very large when never measured).")


def test_signatures_of_module_function_and_method():
    assert str(inspect.signature(h.decode_sensor_state)) == "(payload)"
    assert h.decode_sensor_state.__doc__.startswith("Decode a stored sensor-state snapshot")
    assert str(inspect.signature(h.SensorState.to_sdl_command)) == "(self)"
    assert str(inspect.signature(decode().to_sdl_command)) == "()"


def test_time_sync_state_of_a_fresh_client():
    if not hasattr(h, "TarselClient"):
        pytest.skip("the client class is not part of this build")
    client = h.TarselClient(h.TarselConfig())
    t = client.time_sync_state()
    assert isinstance(t, h.TimeSyncState)
    assert t.quality == h.SyncQuality.Unsynced and t.valid is False
    assert (t.offset_ns, t.round_trip_ns, t.jitter_ns, t.sample_count) == (0, 0, 0, 0)
    assert repr(t) == (f"TimeSyncState(quality=Unsynced, valid=false, offset_ns=0, round_trip_ns=0, "
                       f"jitter_ns=0, sample_count=0, age_ms={t.age_ms})")


# ---- enumerations -----------------------------------------------------------------------

PRODUCT_IDS = [("Unknown", 0), ("Osprel", 1), ("Brandel", 2), ("TarselBenchtop", 3),
               ("Tarsel30", 4), ("VivadoSimulator", 250), ("VerilatorSimulator", 251),
               ("XceliumSimulator", 252), ("IsaacSim", 253), ("SoftwareSimulator", 254)]
SDL_STATUSES = ["Unknown", "Idle", "Pending", "Applied", "BadFovCenterCombo", "InvalidParameter",
                "InvalidStateTransition", "MissingCalibration", "UnableToCalibrate", "ParseError",
                "ApplicationError", "FovFpsError", "CommandBuildFailed", "PreviousCommandPending",
                "SendFailed", "Timeout", "MaxRetriesExceeded", "StreamReset",
                "MessageReadyForMcu", "ValidMessageParsed", "ObserverOnly"]
SYNC_QUALITIES = ["Unsynced", "Poor", "Fair", "Good", "Excellent"]
ENUMS = ([("ProductId", name, value) for name, value in PRODUCT_IDS]
         + [("SdlStatus", name, value) for value, name in enumerate(SDL_STATUSES)]
         + [("SyncQuality", name, value) for value, name in enumerate(SYNC_QUALITIES)])


@pytest.mark.parametrize("enum, name, value", ENUMS)
def test_enum_members(enum, name, value):
    member = getattr(getattr(h, enum), name)
    assert int(member) == value
    assert repr(member) == f"{enum}.{name}"
    assert member == getattr(getattr(h, enum), name)
    assert member == value and not (member != value)


def test_enum_equality_ordering_and_construction():
    assert int(h.ProductId.Tarsel30) == 4
    assert h.ProductId.Tarsel30 == h.ProductId.Tarsel30
    assert h.ProductId.Tarsel30 != h.ProductId.Osprel
    assert h.SdlStatus.Applied != h.SdlStatus.Pending
    assert len({h.SdlStatus.Applied, h.SdlStatus.Applied, h.SdlStatus.Idle}) == 2
    for a, b in [(h.ProductId.Osprel, h.ProductId.Brandel), (h.SdlStatus.Idle, h.SdlStatus.Applied),
                 (h.ProductId.Osprel, 2)]:
        for compare in (operator.lt, operator.le, operator.gt, operator.ge):
            with pytest.raises(TypeError):
                compare(a, b)
    for cls in (h.ProductId, h.SdlStatus, h.SyncQuality):
        with pytest.raises(TypeError):
            cls()


def test_sync_quality_is_ordered_worst_to_best():
    q = h.SyncQuality
    assert q.Poor < q.Good and q.Unsynced < q.Poor < q.Fair < q.Good < q.Excellent
    assert q.Good <= q.Good and q.Good >= q.Fair and q.Excellent > q.Good
    assert not (q.Good < q.Poor) and q.Good != q.Poor and q.Good == q.Good
    assert sorted([q.Excellent, q.Unsynced, q.Good]) == [q.Unsynced, q.Good, q.Excellent]


def test_enum_class_docs():
    assert h.SyncQuality.__doc__ == (
        "Qualitative health of the host↔FPGA clock synchronization, judged by the absolute\n"
        "clock difference |host − FPGA|. Ordered worst-to-best (`Unsynced` … `Excellent`), so\n"
        "ordering comparisons (e.g. \"at least `Good`\") are meaningful.")
    assert h.ProductId.__doc__ == (
        "Hardware and simulation product identifiers.\n\nSent in the heartbeat `product_id` "
        "field. Values 250–252 are FPGA/RTL\nsimulators; 253 is Isaac Sim; 254 is the basic "
        "software simulator; 255 is\nreserved.\n\nUnknown or future variants are preserved as "
        "`Unknown` so that the rest of the\npipeline never panics on an unrecognised ID.")
    assert h.SdlStatus.__doc__ == (
        "Outcome of an SDL command, either from the sensor heartbeat or detected\nclient-side.\n\n"
        "The raw `msg_status` wire values from the sensor are mapped here in\n`from_msg_status` — "
        "the discriminants in this enum are contiguous and have no\nrelationship to the wire "
        "protocol values.")
    for name in SDL_STATUSES:
        assert getattr(h.SdlStatus, name).__doc__, name
