"""The C interface of the configuration family, versions and logging, reached through the
extension module's shared object exactly as a C caller would."""
import ctypes
import os
import re
import subprocess
import sys
import textwrap

import pytest

import halcyn_api

LIB = ctypes.CDLL(halcyn_api.__file__)
HANDLE = ctypes.c_void_p

STRING_SETTERS = ["set_bind_addr", "set_group_addr", "set_interface_addr", "set_report_dir",
                  "set_fpga_target_addr"]

# (setter, C value type, value, text of the rendering afterwards, default text it replaces)
SETTERS = [
    ("set_bind_addr", ctypes.c_char_p, b"127.0.0.1:9000", 'bind_addr: "127.0.0.1:9000"',
     'bind_addr: "0.0.0.0:5678"'),
    ("set_group_addr", ctypes.c_char_p, b"239.1.2.3", 'group_addr: "239.1.2.3"',
     'group_addr: "239.255.48.84"'),
    ("set_interface_addr", ctypes.c_char_p, b"0.0.0.0", 'interface_addr: "0.0.0.0"',
     'interface_addr: "192.168.1.100"'),
    ("set_batch_size", ctypes.c_uint64, 2**64 - 1, "batch_size: 18446744073709551615,",
     "batch_size: 32,"),
    ("set_recv_buffer_size", ctypes.c_uint64, 292, "recv_buffer_size: 292,",
     "recv_buffer_size: 4096,"),
    ("set_receiver_channel_capacity", ctypes.c_uint64, 0, "channel_capacity: 0,",
     "channel_capacity: 10,"),
    ("set_use_msg_timestamp", ctypes.c_bool, False, "use_msg_timestamp: false }",
     "use_msg_timestamp: true }"),
    ("set_vel_corr_factor", ctypes.c_float, 0.5, "vel_corr_factor: 0.5,", "vel_corr_factor: 1,"),
    ("set_bandwidth_hz", ctypes.c_float, 6.0e9, "bandwidth_hz: Some(6000000000),",
     "bandwidth_hz: None,"),
    ("set_elevation_fov_deg", ctypes.c_float, 45.0, "elevation_fov_deg: 45,",
     "elevation_fov_deg: 30,"),
    ("set_peak_combine_twin_only", ctypes.c_bool, True, "twin_only: true,", "twin_only: false,"),
    ("set_peak_combine_cluster_min_size", ctypes.c_uint64, 15, "cluster_min_size: 15,",
     "cluster_min_size: 1,"),
    ("set_peak_combine_beat_thresh_hz", ctypes.c_float, 500000.0, "beat_thresh_hz: Some(500000),",
     "beat_thresh_hz: None,"),
    ("set_peak_combine_beat_outlier_removal", ctypes.c_bool, False, "beat_outlier_removal: false,",
     "beat_outlier_removal: true,"),
    ("set_peak_combine_snr_pre_threshold_enabled", ctypes.c_bool, False,
     "snr_pre_threshold_enabled: false,", "snr_pre_threshold_enabled: true,"),
    ("set_peak_combine_snr_pre_threshold_max_db", ctypes.c_float, 14.5,
     "snr_pre_threshold_max_db: 14.5,", "snr_pre_threshold_max_db: 13,"),
    ("set_peak_combine_snr_pre_threshold_min_db", ctypes.c_float, -3.25,
     "snr_pre_threshold_min_db: -3.25,", "snr_pre_threshold_min_db: 10,"),
    ("set_peak_combine_snr_pre_threshold_slope_db_per_hz", ctypes.c_float, 1e-6,
     "snr_pre_threshold_slope_db_per_hz: 1e-06 }", "snr_pre_threshold_slope_db_per_hz: 6e-07 }"),
    ("set_rd_outlier_range_thresh_min_m", ctypes.c_float, 0.25, "range_thresh_min_m: 0.25,",
     "range_thresh_min_m: 0.1,"),
    ("set_rd_outlier_range_thresh_max_m", ctypes.c_float, 0.75, "range_thresh_max_m: 0.75,",
     "range_thresh_max_m: 0.4,"),
    ("set_rd_outlier_doppler_thresh_min_mps", ctypes.c_float, 0.125,
     "doppler_thresh_min_mps: 0.125,", "doppler_thresh_min_mps: 0.08,"),
    ("set_rd_outlier_doppler_thresh_max_mps", ctypes.c_float, 0.375,
     "doppler_thresh_max_mps: 0.375,", "doppler_thresh_max_mps: 0.2,"),
    ("set_rd_outlier_ref_range_m", ctypes.c_float, 75.0, "ref_range_m: 75 }",
     "ref_range_m: 150 }"),
    ("set_range_min", ctypes.c_float, 1.5, "range_min: Some(1.5),", "range_min: None,"),
    ("set_range_max", ctypes.c_float, -1.0, "range_max: Some(-1),", "range_max: None,"),
    ("set_doppler_min", ctypes.c_float, -20.0, "doppler_min: Some(-20),", "doppler_min: None,"),
    ("set_doppler_max", ctypes.c_float, 20.0, "doppler_max: Some(20),", "doppler_max: None,"),
    ("set_azimuth_deg_min", ctypes.c_float, -30.0, "azimuth_deg_min: Some(-30),",
     "azimuth_deg_min: None,"),
    ("set_azimuth_deg_max", ctypes.c_float, 30.0, "azimuth_deg_max: Some(30),",
     "azimuth_deg_max: None,"),
    ("set_elevation_deg_min", ctypes.c_float, -7.5, "elevation_deg_min: Some(-7.5),",
     "elevation_deg_min: None,"),
    ("set_elevation_deg_max", ctypes.c_float, 7.5, "elevation_deg_max: Some(7.5) }",
     "elevation_deg_max: None }"),
    ("set_spatial_filter_enabled", ctypes.c_bool, False, "SpatialOutlierConfig { enabled: false,",
     "SpatialOutlierConfig { enabled: true,"),
    ("set_spatial_min_valid_neighbors", ctypes.c_uint8, 255, "min_valid_neighbors: 255,",
     "min_valid_neighbors: 1,"),
    ("set_spatial_point_cluster_size", ctypes.c_uint8, 0, "point_cluster_size: 0,",
     "point_cluster_size: 1,"),
    ("set_spatial_support_threshold", ctypes.c_float, 2.5, "support_threshold: 2.5 }",
     "support_threshold: 1 }"),
    ("set_diagnostic_mode", ctypes.c_bool, True, "diagnostic_mode: true", "diagnostic_mode: false"),
    ("set_eval_mode", ctypes.c_bool, True, "EvalConfig { enabled: true,",
     "EvalConfig { enabled: false,"),
    ("set_report_dir", ctypes.c_char_p, "/tmp/r\u00e9ports".encode(), 'report_dir: "/tmp/r\u00e9ports"',
     'report_dir: "./reports"'),
    ("set_fpga_target_addr", ctypes.c_char_p, b"10.0.0.9:4321", 'target_addr: "10.0.0.9:4321"',
     'target_addr: "192.168.1.128:1234"'),
    ("set_sdl_timeout_sec", ctypes.c_float, 0.0, "timeout_sec: 0,", "timeout_sec: 5,"),
    ("set_sdl_max_retries", ctypes.c_uint8, 9, "max_retries: 9 }", "max_retries: 5 }"),
    ("set_observer_only", ctypes.c_bool, True, "observer_only: true,", "observer_only: false,"),
    ("set_stream_transport", ctypes.c_uint8, 1, "stream_transport: Multicast }",
     "stream_transport: Unicast }"),
]
SETTER_IDS = [case[0] for case in SETTERS]


def _declare():
    LIB.tarsel_config_new.restype = HANDLE
    LIB.tarsel_config_new.argtypes = []
    LIB.tarsel_config_from_json.restype = HANDLE
    LIB.tarsel_config_from_json.argtypes = [ctypes.c_char_p]
    LIB.tarsel_config_free.restype = None
    LIB.tarsel_config_free.argtypes = [HANDLE]
    LIB.tarsel_config_debug_string.restype = ctypes.c_size_t
    LIB.tarsel_config_debug_string.argtypes = [HANDLE, ctypes.c_char_p, ctypes.c_size_t]
    for name, value_type, *_ in SETTERS:
        fn = getattr(LIB, "tarsel_config_" + name)
        fn.restype = None
        fn.argtypes = [HANDLE, value_type]
    for name in ("halcyn_api_version_string", "halcyn_interface_contract_version_string"):
        getattr(LIB, name).restype = ctypes.c_size_t
        getattr(LIB, name).argtypes = [ctypes.c_char_p, ctypes.c_size_t]
    LIB.halcyn_log_init_c.restype = None
    LIB.halcyn_log_init_c.argtypes = []


_declare()


def debug_string(handle):
    size = LIB.tarsel_config_debug_string(handle, None, 0)
    buf = ctypes.create_string_buffer(size + 1)
    assert LIB.tarsel_config_debug_string(handle, buf, size + 1) == size
    return buf.raw[:size].decode()


@pytest.fixture
def config():
    handle = LIB.tarsel_config_new()
    assert handle
    yield handle
    LIB.tarsel_config_free(handle)


DEFAULT = repr(halcyn_api.TarselConfig())


def test_new_configuration_renders_like_the_python_default(config):
    assert debug_string(config) == DEFAULT
    assert DEFAULT.startswith("TarselConfig { receiver: ReceiverConfig { multicast: ")


def test_all_43_setters_are_covered():
    assert len(SETTERS) == 43


@pytest.mark.parametrize("name,value_type,value,shown,default", SETTERS, ids=SETTER_IDS)
def test_each_setter_writes_its_field(config, name, value_type, value, shown, default):
    getattr(LIB, "tarsel_config_" + name)(config, value)
    assert debug_string(config) == DEFAULT.replace(default, shown, 1)


def test_null_handles_are_ignored_silently_by_every_setter_and_free():
    # With the logger installed at trace level, a null handle must neither crash nor log.
    prototypes = "".join(
        f"LIB.tarsel_config_{name}.argtypes = [ctypes.c_void_p, ctypes.{value_type.__name__}]\n"
        for name, value_type, *_ in SETTERS)
    calls = "\n".join(f"LIB.tarsel_config_{name}(None, {value!r})" for name, _, value, _, _ in SETTERS)
    code = (
        "import ctypes, halcyn_api\n"
        "LIB = ctypes.CDLL(halcyn_api.__file__)\n"
        + prototypes +
        "LIB.tarsel_config_free.argtypes = [ctypes.c_void_p]\n"
        "LIB.halcyn_log_init_c()\n"
        + calls + "\n"
        "LIB.tarsel_config_free(None)\n"
        "print('survived')\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env={**os.environ, "HALCYN_LOG": "trace"})
    assert out.returncode == 0, out.stderr
    assert out.stdout == "survived\n"
    assert out.stderr == ""


@pytest.mark.parametrize("name", STRING_SETTERS)
def test_string_setters_keep_the_old_value_for_null_and_invalid_utf8(config, name):
    before = debug_string(config)
    setter = getattr(LIB, "tarsel_config_" + name)
    for bad in (None, b"\xff\xfe", b"1.2.3.4:\xc3", b"\xed\xa0\x80:1", b"\xc0\xaf"):
        setter(config, bad)
        assert debug_string(config) == before


def test_non_utf8_bind_address_keeps_the_default(config):
    LIB.tarsel_config_set_bind_addr(config, b"\xff127.0.0.1:1")
    assert 'bind_addr: "0.0.0.0:5678"' in debug_string(config)


def test_beat_thresh_zero_makes_the_field_absent_again(config):
    LIB.tarsel_config_set_peak_combine_beat_thresh_hz(config, 500000.0)
    assert "beat_thresh_hz: Some(500000)," in debug_string(config)
    LIB.tarsel_config_set_peak_combine_beat_thresh_hz(config, 0.0)
    assert "beat_thresh_hz: None," in debug_string(config)
    LIB.tarsel_config_set_peak_combine_beat_thresh_hz(config, float("nan"))
    assert "beat_thresh_hz: Some(nan)," in debug_string(config)


def test_stream_transport_outside_the_interface_is_ignored(config):
    LIB.tarsel_config_set_stream_transport(config, 1)
    LIB.tarsel_config_set_stream_transport(config, 2)
    LIB.tarsel_config_set_stream_transport(config, 255)
    assert "stream_transport: Multicast }" in debug_string(config)
    LIB.tarsel_config_set_stream_transport(config, 0)
    assert "stream_transport: Unicast }" in debug_string(config)


def test_debug_string_follows_the_copy_rule(config):
    full = len(DEFAULT)
    assert LIB.tarsel_config_debug_string(config, None, 0) == full
    assert LIB.tarsel_config_debug_string(config, None, 50) == full
    buf = ctypes.create_string_buffer(b"\xaa" * 16)
    assert LIB.tarsel_config_debug_string(config, buf, 0) == full
    assert buf.raw[:16] == b"\xaa" * 16
    assert LIB.tarsel_config_debug_string(config, buf, 1) == full
    assert buf.raw[0] == 0 and buf.raw[1] == 0xAA
    assert LIB.tarsel_config_debug_string(config, buf, 13) == full
    assert buf.raw[:13] == b"TarselConfig\x00" and buf.raw[13] == 0xAA
    assert LIB.tarsel_config_debug_string(None, buf, 16) == 0
    assert buf.raw[0] == ord("T")


def test_from_json_loads_and_the_handle_is_independent(tmp_path):
    path = tmp_path / "c.json"
    path.write_text('{"receiver": {"multicast": {"group_addr": "239.9.9.9"}}, '
                    '"bounds": {"range_max": null}, "observer_only": true}')
    a = LIB.tarsel_config_from_json(str(path).encode())
    b = LIB.tarsel_config_from_json(str(path).encode())
    try:
        assert a and b and a != b
        expected = (DEFAULT.replace('group_addr: "239.255.48.84"', 'group_addr: "239.9.9.9"')
                    .replace("observer_only: false", "observer_only: true"))
        assert debug_string(a) == expected
        LIB.tarsel_config_set_sdl_max_retries(a, 1)
        assert debug_string(b) == expected
    finally:
        LIB.tarsel_config_free(a)
        LIB.tarsel_config_free(b)


@pytest.mark.parametrize("content", ['{"dsp": {"typo": 1}}', '{"sdl": {"timeout_sec": 31}}',
                                     "{} x", ""])
def test_from_json_returns_null_for_a_bad_file(tmp_path, content):
    path = tmp_path / "bad.json"
    path.write_text(content)
    assert LIB.tarsel_config_from_json(str(path).encode()) is None


def test_from_json_returns_null_for_null_missing_and_non_utf8_paths(tmp_path):
    assert LIB.tarsel_config_from_json(None) is None
    assert LIB.tarsel_config_from_json(str(tmp_path / "missing.json").encode()) is None
    # A file whose name is not UTF-8 exists, yet the path still counts as missing.
    raw = os.fsencode(str(tmp_path)) + b"/\xff.json"
    with open(raw, "wb") as f:
        f.write(b"{}")
    assert LIB.tarsel_config_from_json(raw) is None


# --- The logger, in fresh processes (installing it is once per process). ---

LOG_SCRIPT = textwrap.dedent("""
    import ctypes, sys
    import halcyn_api
    lib = ctypes.CDLL(halcyn_api.__file__)
    lib.tarsel_config_from_json.restype = ctypes.c_void_p
    lib.tarsel_config_from_json.argtypes = [ctypes.c_char_p]
    lib.tarsel_config_from_json(b"/nonexistent-dir/before-init.json")  # silent: no logger yet
    lib.halcyn_log_init_c()
    lib.halcyn_log_init_c()  # a second call must not end the process
    assert lib.tarsel_config_from_json(sys.argv[1].encode()) is None
    assert lib.tarsel_config_from_json(None) is None
    assert lib.tarsel_config_from_json(b"\\xff.json") is None
    print("done")
""")

LINE = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d+Z) +(\w+) +([\w:]+): (.*)$")


def run_logging(tmp_path, log_filter):
    path = str(tmp_path / "missing.json")
    env = {k: v for k, v in os.environ.items() if k != "HALCYN_LOG"}
    env["HALCYN_LOG_STYLE"] = "never"
    if log_filter is not None:
        env["HALCYN_LOG"] = log_filter
    out = subprocess.run([sys.executable, "-c", LOG_SCRIPT, path], capture_output=True,
                         text=True, env=env, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "done\n"
    return path, [line for line in out.stderr.splitlines() if line.strip()]


def error_lines(lines):
    parsed = []
    for line in lines:
        match = LINE.match(line)
        assert match, f"log line without time, level, target and message: {line!r}"
        parsed.append(match.groups()[1:])
    return [(target, message) for level, target, message in parsed if level.lower() == "error"]


def expected_errors(path):
    return [
        ("tarsel_client::tarsel_config",
         f"Failed to read config file: {path}: No such file or directory"),
        ("tarsel_client::cbind::config_cpp",
         f"tarsel_config_from_json failed: Failed to read config file: {path}"),
        ("tarsel_client::cbind::config_cpp", "tarsel_config_from_json: null path pointer"),
        ("tarsel_client::cbind::config_cpp",
         "tarsel_config_from_json: path contains invalid UTF-8"),
    ]


@pytest.mark.parametrize("log_filter", [None, "tarsel_client=warn", "error"])
def test_failing_from_json_is_logged_after_init(tmp_path, log_filter):
    path, lines = run_logging(tmp_path, log_filter)
    assert error_lines(lines) == expected_errors(path)
    assert not any("before-init" in line for line in lines)


def test_log_filter_off_shows_nothing(tmp_path):
    _, lines = run_logging(tmp_path, "off")
    assert lines == []


def test_log_filter_for_another_target_hides_these_lines(tmp_path):
    _, lines = run_logging(tmp_path, "tarsel_client=off,info")
    assert error_lines(lines) == []
