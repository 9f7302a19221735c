import inspect
import math
import pydoc

import pytest

import halcyn_api
from halcyn_api import StreamTransport, TarselConfig

DEFAULT_REPR = (
    'TarselConfig { receiver: ReceiverConfig { multicast: MulticastReceiverConfig { '
    'bind_addr: "0.0.0.0:5678", group_addr: "239.255.48.84", interface_addr: "192.168.1.100" }, '
    'batch_size: 32, recv_buffer_size: 4096, channel_capacity: 10, use_msg_timestamp: true }, '
    'dsp: DspConfig { vel_corr_factor: 1, bandwidth_hz: None, elevation_fov_deg: 30, '
    'peak_combine: PeakCombineConfig { twin_only: false, cluster_min_size: 1, '
    'beat_thresh_hz: None, beat_outlier_removal: true, snr_pre_threshold_enabled: true, '
    'snr_pre_threshold_max_db: 13, snr_pre_threshold_min_db: 10, '
    'snr_pre_threshold_slope_db_per_hz: 6e-07 } }, rd_outlier: RdOutlierConfig { '
    'range_thresh_min_m: 0.1, range_thresh_max_m: 0.4, doppler_thresh_min_mps: 0.08, '
    'doppler_thresh_max_mps: 0.2, ref_range_m: 150 }, bounds: BoundsConfig { range_min: None, '
    'range_max: None, doppler_min: None, doppler_max: None, azimuth_deg_min: None, '
    'azimuth_deg_max: None, elevation_deg_min: None, elevation_deg_max: None }, '
    'spatial_filter: SpatialOutlierConfig { enabled: true, min_valid_neighbors: 1, '
    'point_cluster_size: 1, support_threshold: 1 }, frame_assembler: FrameAssemblerConfig { '
    'diagnostic_mode: false }, eval: EvalConfig { enabled: false, report_dir: "./reports" }, '
    'sdl: SdlConfig { target_addr: "192.168.1.128:1234", timeout_sec: 5, max_retries: 5 }, '
    'observer_only: false, stream_transport: Unicast }'
)

# (setter, value, the text the rendering shows afterwards, the default text it replaces)
SETTERS = [
    ("set_bind_addr", "127.0.0.1:9000", 'bind_addr: "127.0.0.1:9000"', 'bind_addr: "0.0.0.0:5678"'),
    ("set_group_addr", "239.1.2.3", 'group_addr: "239.1.2.3"', 'group_addr: "239.255.48.84"'),
    ("set_interface_addr", "0.0.0.0", 'interface_addr: "0.0.0.0"',
     'interface_addr: "192.168.1.100"'),
    ("set_batch_size", 1, "batch_size: 1,", "batch_size: 32,"),
    ("set_recv_buffer_size", 2**64 - 1, "recv_buffer_size: 18446744073709551615,",
     "recv_buffer_size: 4096,"),
    ("set_receiver_channel_capacity", 0, "channel_capacity: 0,", "channel_capacity: 10,"),
    ("set_use_msg_timestamp", False, "use_msg_timestamp: false }", "use_msg_timestamp: true }"),
    ("set_vel_corr_factor", 0.5, "vel_corr_factor: 0.5,", "vel_corr_factor: 1,"),
    ("set_bandwidth_hz", 6.0e9, "bandwidth_hz: Some(6000000000),", "bandwidth_hz: None,"),
    ("set_elevation_fov_deg", 45, "elevation_fov_deg: 45,", "elevation_fov_deg: 30,"),
    ("set_peak_combine_twin_only", True, "twin_only: true,", "twin_only: false,"),
    ("set_peak_combine_cluster_min_size", 15, "cluster_min_size: 15,", "cluster_min_size: 1,"),
    ("set_peak_combine_beat_thresh_hz", 500000.0, "beat_thresh_hz: Some(500000),",
     "beat_thresh_hz: None,"),
    ("set_peak_combine_beat_outlier_removal", False, "beat_outlier_removal: false,",
     "beat_outlier_removal: true,"),
    ("set_peak_combine_snr_pre_threshold_enabled", False, "snr_pre_threshold_enabled: false,",
     "snr_pre_threshold_enabled: true,"),
    ("set_peak_combine_snr_pre_threshold_max_db", 14.5, "snr_pre_threshold_max_db: 14.5,",
     "snr_pre_threshold_max_db: 13,"),
    ("set_peak_combine_snr_pre_threshold_min_db", -3.25, "snr_pre_threshold_min_db: -3.25,",
     "snr_pre_threshold_min_db: 10,"),
    ("set_peak_combine_snr_pre_threshold_slope_db_per_hz", 1e-6,
     "snr_pre_threshold_slope_db_per_hz: 1e-06 }", "snr_pre_threshold_slope_db_per_hz: 6e-07 }"),
    ("set_rd_outlier_range_thresh_min_m", 0.25, "range_thresh_min_m: 0.25,",
     "range_thresh_min_m: 0.1,"),
    ("set_rd_outlier_range_thresh_max_m", 0.75, "range_thresh_max_m: 0.75,",
     "range_thresh_max_m: 0.4,"),
    ("set_rd_outlier_doppler_thresh_min_mps", 0.125, "doppler_thresh_min_mps: 0.125,",
     "doppler_thresh_min_mps: 0.08,"),
    ("set_rd_outlier_doppler_thresh_max_mps", 0.375, "doppler_thresh_max_mps: 0.375,",
     "doppler_thresh_max_mps: 0.2,"),
    ("set_rd_outlier_ref_range_m", 75.0, "ref_range_m: 75 }", "ref_range_m: 150 }"),
    ("set_range_min", 1.5, "range_min: Some(1.5),", "range_min: None,"),
    ("set_range_max", -1.0, "range_max: Some(-1),", "range_max: None,"),
    ("set_doppler_min", -20.0, "doppler_min: Some(-20),", "doppler_min: None,"),
    ("set_doppler_max", 20.0, "doppler_max: Some(20),", "doppler_max: None,"),
    ("set_azimuth_deg_min", -30.0, "azimuth_deg_min: Some(-30),", "azimuth_deg_min: None,"),
    ("set_azimuth_deg_max", 30.0, "azimuth_deg_max: Some(30),", "azimuth_deg_max: None,"),
    ("set_elevation_deg_min", -7.5, "elevation_deg_min: Some(-7.5),", "elevation_deg_min: None,"),
    ("set_elevation_deg_max", 7.5, "elevation_deg_max: Some(7.5) }", "elevation_deg_max: None }"),
    ("set_spatial_filter_enabled", False, "SpatialOutlierConfig { enabled: false,",
     "SpatialOutlierConfig { enabled: true,"),
    ("set_spatial_min_valid_neighbors", 255, "min_valid_neighbors: 255,",
     "min_valid_neighbors: 1,"),
    ("set_spatial_point_cluster_size", 0, "point_cluster_size: 0,", "point_cluster_size: 1,"),
    ("set_spatial_support_threshold", 2.5, "support_threshold: 2.5 }", "support_threshold: 1 }"),
    ("set_diagnostic_mode", True, "diagnostic_mode: true", "diagnostic_mode: false"),
    ("set_eval_mode", True, "EvalConfig { enabled: true,", "EvalConfig { enabled: false,"),
    ("set_report_dir", "/tmp/r\u00e9ports", 'report_dir: "/tmp/r\u00e9ports"',
     'report_dir: "./reports"'),
    ("set_fpga_target_addr", "sensor:1", 'target_addr: "sensor:1"',
     'target_addr: "192.168.1.128:1234"'),
    ("set_sdl_timeout_sec", 0.0, "timeout_sec: 0,", "timeout_sec: 5,"),
    ("set_sdl_max_retries", 0, "max_retries: 0 }", "max_retries: 5 }"),
    ("set_observer_only", True, "observer_only: true,", "observer_only: false,"),
    ("set_stream_transport", StreamTransport.Multicast, "stream_transport: Multicast }",
     "stream_transport: Unicast }"),
]

SETTER_NAMES = [case[0] for case in SETTERS]


def test_default_repr():
    assert repr(TarselConfig()) == DEFAULT_REPR


def test_class_docstring():
    assert TarselConfig.__doc__ == (
        "Configuration for the Tarsel LiDAR pipeline.\n\n"
        "Construct either from a JSON file or with defaults and setters.")


def test_the_class_has_exactly_the_43_setters():
    assert len(SETTERS) == 43
    assert sorted(n for n in dir(TarselConfig) if n.startswith("set_")) == sorted(SETTER_NAMES)


@pytest.mark.parametrize("name,value,shown,default", SETTERS, ids=SETTER_NAMES)
def test_each_setter_stores_its_value_and_nothing_else(name, value, shown, default):
    config = TarselConfig()
    assert default in repr(config)
    assert getattr(config, name)(value) is None
    assert repr(config) == DEFAULT_REPR.replace(default, shown, 1)


@pytest.mark.parametrize("name", SETTER_NAMES)
def test_setter_signature_and_one_line_docstring(name):
    method = getattr(TarselConfig, name)
    assert str(inspect.signature(method)) == "(self, v)"
    doc = method.__doc__
    assert "\n" not in doc and "Default: " in doc


def test_documented_docstrings_are_exact():
    assert (TarselConfig.set_peak_combine_snr_pre_threshold_max_db.__doc__
            == "SNR pre-threshold (dB) at DC. Default: 13.0.")
    assert (TarselConfig.set_fpga_target_addr.__doc__
            == 'FPGA target address in ip:port format. Default: "192.168.1.128:1234"')


def test_help_shows_the_signature():
    text = pydoc.render_doc(TarselConfig.set_range_max, renderer=pydoc.plaintext)
    assert "set_range_max(self, v)" in text
    assert "from_json(path)" in pydoc.render_doc(TarselConfig, renderer=pydoc.plaintext)
    assert str(inspect.signature(TarselConfig().set_range_max)) == "(v)"


def test_keyword_argument_is_accepted():
    config = TarselConfig()
    config.set_range_max(v=12.0)
    assert "range_max: Some(12)," in repr(config)


WRONG_TYPES = [
    ("set_batch_size", "32"),
    ("set_batch_size", 1.0),
    ("set_batch_size", None),
    ("set_sdl_max_retries", 2.5),
    ("set_spatial_min_valid_neighbors", "1"),
    ("set_range_max", "10"),
    ("set_range_max", None),
    ("set_vel_corr_factor", [1.0]),
    ("set_use_msg_timestamp", 0),
    ("set_observer_only", None),
    ("set_observer_only", "yes"),
    ("set_bind_addr", 5),
    ("set_bind_addr", b"1.2.3.4:5"),
    ("set_report_dir", None),
    ("set_stream_transport", 1),
    ("set_stream_transport", "multicast"),
]


@pytest.mark.parametrize("name,value", WRONG_TYPES)
def test_wrong_type_raises_type_error_and_changes_nothing(name, value):
    config = TarselConfig()
    with pytest.raises(TypeError):
        getattr(config, name)(value)
    assert repr(config) == DEFAULT_REPR


OVERFLOWS = [
    ("set_sdl_max_retries", 256),
    ("set_sdl_max_retries", -1),
    ("set_spatial_min_valid_neighbors", 1000),
    ("set_spatial_point_cluster_size", -5),
    ("set_batch_size", -1),
    ("set_recv_buffer_size", 2**64),
    ("set_receiver_channel_capacity", -(2**70)),
    ("set_peak_combine_cluster_min_size", -1),
]


@pytest.mark.parametrize("name,value", OVERFLOWS)
def test_out_of_range_integer_raises_overflow_error_and_changes_nothing(name, value):
    config = TarselConfig()
    with pytest.raises(OverflowError):
        getattr(config, name)(value)
    assert repr(config) == DEFAULT_REPR


def test_max_retries_256_keeps_5():
    config = TarselConfig()
    with pytest.raises(OverflowError, match="256"):
        config.set_sdl_max_retries(256)
    assert "max_retries: 5 }" in repr(config)


def test_integer_setters_accept_bools_and_index_objects():
    class Seven:
        def __index__(self):
            return 7

    config = TarselConfig()
    config.set_sdl_max_retries(Seven())
    config.set_batch_size(True)
    assert "max_retries: 7 }" in repr(config)
    assert "batch_size: 1," in repr(config)


def test_beat_thresh_zero_makes_it_absent_again():
    config = TarselConfig()
    config.set_peak_combine_beat_thresh_hz(500000.0)
    assert "beat_thresh_hz: Some(500000)," in repr(config)
    config.set_peak_combine_beat_thresh_hz(0.0)
    assert "beat_thresh_hz: None," in repr(config)
    config.set_peak_combine_beat_thresh_hz(-0.0)
    assert "beat_thresh_hz: None," in repr(config)
    config.set_peak_combine_beat_thresh_hz(math.nan)
    assert "beat_thresh_hz: Some(nan)," in repr(config)


def test_string_setter_replaces_the_old_value():
    config = TarselConfig()
    config.set_bind_addr("1.1.1.1:1")
    config.set_bind_addr("2.2.2.2:2")
    assert 'bind_addr: "2.2.2.2:2"' in repr(config)
    assert "1.1.1.1" not in repr(config)


def test_from_json_loads_a_file(tmp_path):
    path = tmp_path / "c.json"
    path.write_text('{"bounds": {"range_max": 80.5}, "stream_transport": "multicast"}')
    config = TarselConfig.from_json(str(path))
    assert repr(config) == (DEFAULT_REPR.replace("range_max: None,", "range_max: Some(80.5),")
                            .replace("stream_transport: Unicast", "stream_transport: Multicast"))
    assert str(inspect.signature(TarselConfig.from_json)) == "(path)"


@pytest.mark.parametrize("content,message", [
    ('{"dsp": {"typo": 1}}', "Failed to parse config file: {}"),
    ('{} trailing', "Failed to parse config file: {}"),
    ('{"receiver": {"recv_buffer_size": 292}}',
     "recv_buffer_size must be at least 293 bytes, got 292"),
    ('{"sdl": {"timeout_sec": 0}}', "invalid sdl.timeout_sec: 0 (must be finite, > 0, and <= 30)"),
])
def test_from_json_failures_raise_value_error_with_the_own_text(tmp_path, content, message):
    path = tmp_path / "bad.json"
    path.write_text(content)
    with pytest.raises(ValueError) as info:
        TarselConfig.from_json(str(path))
    assert str(info.value) == message.format(path)


def test_from_json_missing_file_and_wrong_argument(tmp_path):
    missing = str(tmp_path / "missing.json")
    with pytest.raises(ValueError) as info:
        TarselConfig.from_json(missing)
    assert str(info.value) == f"Failed to read config file: {missing}"
    with pytest.raises(TypeError):
        TarselConfig.from_json(tmp_path / "missing.json")
    with pytest.raises(TypeError):
        TarselConfig.from_json(None)


def test_stream_transport_enumeration():
    assert StreamTransport.__doc__ == (
        "How the sensor delivers its UDP push stream, selected by what a primary client writes "
        "to\n`network.push_dest_ip` on connect.")
    assert StreamTransport.Unicast.__doc__ == (
        "Sensor sends the stream straight back to this client (reply-to-last-sender). The "
        "default:\nit arrives reliably even when the host has several network connections "
        "active at once\n(e.g. wired plus Wi-Fi).")
    assert StreamTransport.Multicast.__doc__ == (
        "Sensor sends the stream to a shared group so several clients can view one sensor. "
        "Opt-in:\nthe host's network must be set up to deliver multicast to the right "
        "connection.")
    assert repr(StreamTransport.Unicast) == "StreamTransport.Unicast"
    assert repr(StreamTransport.Multicast) == "StreamTransport.Multicast"
    assert int(StreamTransport.Unicast) == 0 and int(StreamTransport.Multicast) == 1
    assert StreamTransport.Multicast == StreamTransport.Multicast
    assert StreamTransport.Multicast == 1
    assert StreamTransport.Unicast != StreamTransport.Multicast
    with pytest.raises(TypeError):
        StreamTransport()


def test_module_registration_order():
    names = list(vars(halcyn_api))
    assert "TarselConfig" in names and "StreamTransport" in names
    for before in ("HalcynPlayback", "interface_contract_version"):
        if before in names:
            assert names.index(before) < names.index("TarselConfig")
    assert names.index("TarselConfig") < names.index("StreamTransport")
