import inspect
import math

import pytest

import halcyn_api
from halcyn_api import DspFrameStartToggle, SdlCommand, SdlRampLength, SdlState

DEFAULT_REPR = (
    "SdlCommand { req_state: Unknown, req_frame_rate: 10 fps, req_hfov: 45 deg, "
    "req_hfov_center: 0 deg, req_ramp_bandwidth: 6 GHz, req_ramp_length: V16_384us, "
    "msg_status: MessageReadyForMCU }"
)
LINESCAN_MSG_FPS = (
    "set_frame_rate_fps(10) is invalid in linescan mode (HFOV = 0\u00b0): the line rate is "
    "firmware-fixed at 900 fps \u2014 use configure() to leave linescan"
)


def linescan_cmd():
    return SdlCommand.linescan(SdlState.PointCloud, 6.0)


def test_power_on_default():
    cmd = SdlCommand()
    assert cmd.req_state == SdlState.Unknown
    assert cmd.frame_rate_fps == 10.0
    assert cmd.hfov_deg == 45.0
    assert cmd.hfov_center_deg == 0.0
    assert cmd.ramp_bandwidth_ghz == 6.0
    assert cmd.ramp_length == SdlRampLength.V16_384us
    assert cmd.is_linescan is False
    assert repr(cmd) == DEFAULT_REPR


def test_setters_quantise():
    cmd = SdlCommand()
    cmd.req_state = SdlState.PointCloud
    cmd.frame_rate_fps = 10.3
    cmd.hfov_deg = 33.36
    cmd.hfov_center_deg = -12.34
    cmd.ramp_bandwidth_ghz = 9.96
    assert cmd.req_state == SdlState.PointCloud
    assert cmd.frame_rate_fps == 10.5
    assert cmd.hfov_deg == pytest.approx(33.4, abs=1e-5)
    assert cmd.hfov_center_deg == pytest.approx(-12.3, abs=1e-5)
    assert cmd.ramp_bandwidth_ghz == 10.0
    assert repr(cmd) == (
        "SdlCommand { req_state: PointCloud, req_frame_rate: 10.5 fps, req_hfov: 33.4 deg, "
        "req_hfov_center: -12.3 deg, req_ramp_bandwidth: 10 GHz, req_ramp_length: V16_384us, "
        "msg_status: MessageReadyForMCU }"
    )


@pytest.mark.parametrize(
    "start, attr, value, message",
    [
        (SdlCommand, "req_state", SdlState.Boot,
         "req_state Boot is not a valid host-requestable state"),
        (SdlCommand, "req_state", SdlState.Unknown,
         "req_state Unknown is not a valid host-requestable state"),
        (SdlCommand, "frame_rate_fps", 0.9, "frame_rate 0.9 fps out of valid range [1, 20]"),
        (SdlCommand, "frame_rate_fps", 20.5, "frame_rate 20.5 fps out of valid range [1, 20]"),
        (SdlCommand, "frame_rate_fps", math.nan, "frame_rate nan fps out of valid range [1, 20]"),
        (linescan_cmd, "frame_rate_fps", 10.0, LINESCAN_MSG_FPS),
        (SdlCommand, "hfov_deg", 120.5, "hfov 120.5 deg out of valid range [0, 120]"),
        (SdlCommand, "hfov_deg", -1, "hfov -1 deg out of valid range [0, 120]"),
        (SdlCommand, "hfov_deg", 1e300, "hfov inf deg out of valid range [0, 120]"),
        (SdlCommand, "hfov_deg", 0.0,
         "set_hfov_deg(0) would enter linescan mode (HFOV = 0\u00b0); HFOV and the frame-rate "
         "sentinel must change together \u2014 use configure() to switch modes"),
        (linescan_cmd, "hfov_deg", 30.0,
         "set_hfov_deg(30) would leave linescan mode (HFOV = 0\u00b0); HFOV and the frame-rate "
         "sentinel must change together \u2014 use configure() to switch modes"),
        (SdlCommand, "hfov_center_deg", 61.0,
         "hfov_center 61 deg out of valid range [-60, 60]"),
        (SdlCommand, "hfov_center_deg", -60.5,
         "hfov_center -60.5 deg out of valid range [-60, 60]"),
        (SdlCommand, "ramp_bandwidth_ghz", 0.4,
         "ramp_bandwidth 0.4 GHz out of valid range [0.5, 10]"),
        (SdlCommand, "ramp_bandwidth_ghz", 10.5,
         "ramp_bandwidth 10.5 GHz out of valid range [0.5, 10]"),
    ],
)
def test_setter_errors_leave_the_command_unchanged(start, attr, value, message):
    cmd = start()
    before = repr(cmd)
    with pytest.raises(ValueError) as err:
        setattr(cmd, attr, value)
    assert str(err.value) == message
    assert repr(cmd) == before


@pytest.mark.parametrize(
    "attr, value",
    [
        ("req_state", 7),
        ("req_state", None),
        ("frame_rate_fps", "10"),
        ("hfov_deg", None),
        ("ramp_bandwidth_ghz", [6.0]),
    ],
)
def test_setters_refuse_wrong_types(attr, value):
    cmd = SdlCommand()
    with pytest.raises(TypeError, match=attr):
        setattr(cmd, attr, value)


@pytest.mark.parametrize(
    "attr",
    ["req_state", "frame_rate_fps", "hfov_deg", "hfov_center_deg", "ramp_bandwidth_ghz",
     "ramp_length", "is_linescan"],
)
def test_deleting_a_property_is_refused(attr):
    cmd = SdlCommand()
    with pytest.raises(AttributeError) as err:
        delattr(cmd, attr)
    assert str(err.value) == "can't delete attribute"


@pytest.mark.parametrize("attr, value", [("ramp_length", SdlRampLength.V8_192us),
                                         ("is_linescan", True)])
def test_read_only_properties(attr, value):
    cmd = SdlCommand()
    with pytest.raises(AttributeError):
        setattr(cmd, attr, value)


def test_linescan_builder():
    cmd = linescan_cmd()
    assert cmd.is_linescan is True
    assert cmd.req_state == SdlState.PointCloud
    assert cmd.frame_rate_fps == 900.0
    assert cmd.hfov_deg == 0.0
    assert cmd.hfov_center_deg == 0.0
    assert cmd.ramp_length == SdlRampLength.V16_384us
    assert repr(cmd) == (
        "SdlCommand { req_state: PointCloud, req_frame_rate: 900 fps, req_hfov: 0 deg, "
        "req_hfov_center: 0 deg, req_ramp_bandwidth: 6 GHz, req_ramp_length: V16_384us, "
        "msg_status: MessageReadyForMCU }"
    )
    centred = SdlCommand.linescan(req_state=SdlState.Idle, ramp_bandwidth_ghz=9.0,
                                  hfov_center_deg=1.5)
    assert centred.hfov_center_deg == 1.5
    assert SdlCommand.linescan(SdlState.Idle, 6.0, None).hfov_center_deg == 0.0


@pytest.mark.parametrize(
    "args, message",
    [
        ((SdlState.Boot, 6.0), "req_state Boot is not a valid host-requestable state"),
        ((SdlState.Idle, 11.0), "ramp_bandwidth 11 GHz out of valid range [0.5, 10]"),
        ((SdlState.Idle, 6.0, -61.0), "hfov_center -61 deg out of valid range [-60, 60]"),
    ],
)
def test_linescan_errors(args, message):
    with pytest.raises(ValueError) as err:
        SdlCommand.linescan(*args)
    assert str(err.value) == message


def test_configure_switches_modes():
    cmd = linescan_cmd()
    assert cmd.configure(SdlState.PointCloud, 12.5, 90.0, 0.0, 8.0) is None
    assert cmd.is_linescan is False
    assert (cmd.frame_rate_fps, cmd.hfov_deg, cmd.ramp_bandwidth_ghz) == (12.5, 90.0, 8.0)
    cmd.configure(req_state=SdlState.Idle, frame_rate_fps=3.0, hfov_deg=0.0,
                  hfov_center_deg=0.0, ramp_bandwidth_ghz=6.0)
    assert cmd.is_linescan is True
    assert cmd.frame_rate_fps == 900.0
    assert cmd.req_state == SdlState.Idle


@pytest.mark.parametrize(
    "args, message",
    [
        ((SdlState.Boot, 10.0, 121.0, 70.0, 11.0), "hfov 121 deg out of valid range [0, 120]"),
        ((SdlState.Boot, 10.0, 30.0, 70.0, 11.0),
         "hfov_center 70 deg out of valid range [-60, 60]"),
        ((SdlState.Boot, 10.0, 30.0, 0.0, 11.0),
         "ramp_bandwidth 11 GHz out of valid range [0.5, 10]"),
        ((SdlState.Boot, 0.5, 30.0, 0.0, 6.0),
         "req_state Boot is not a valid host-requestable state"),
        ((SdlState.Idle, 0.5, 30.0, 0.0, 6.0), "frame_rate 0.5 fps out of valid range [1, 20]"),
    ],
)
def test_configure_failure_keeps_previous_values(args, message):
    cmd = SdlCommand()
    cmd.req_state = SdlState.Standby
    before = repr(cmd)
    with pytest.raises(ValueError) as err:
        cmd.configure(*args)
    assert str(err.value) == message
    assert repr(cmd) == before


def test_configure_refuses_missing_and_wrong_arguments():
    cmd = SdlCommand()
    with pytest.raises(TypeError):
        cmd.configure(SdlState.Idle, 10.0, 30.0, 0.0)
    with pytest.raises(TypeError, match="hfov_deg"):
        cmd.configure(SdlState.Idle, 10.0, "wide", 0.0, 6.0)


def test_docstrings_and_signatures():
    doc = SdlCommand.__doc__
    assert doc.startswith("SDL command to send to the sensor FPGA.")
    assert "SdlCommand.linescan(SdlState.PointCloud, 6.0)" in doc
    assert doc.endswith(
        "The per-field setters refuse to switch between swept and static-line mode; use "
        "``configure()``\nor ``linescan()`` for that. ``cmd.is_linescan`` reports whether a "
        "command is a static line."
    )
    assert SdlCommand.req_state.__doc__ == "Requested sensor operating state."
    assert SdlCommand.ramp_length.__doc__ == (
        "Ramp length (read-only). Firmware-fixed at 16.384 \u00b5s, so it is not settable.")
    assert "(1.0 \u2013 20.0, quantized to 0.5 fps)" in SdlCommand.frame_rate_fps.__doc__
    assert "(0.0 \u2013 120.0, quantized to 0.1\u00b0)" in SdlCommand.hfov_deg.__doc__
    assert "(\u221260.0 \u2013 60.0, quantized to 0.1\u00b0)" in SdlCommand.hfov_center_deg.__doc__
    assert "(0.5 \u2013 10.0, quantized to 0.1 GHz)" in SdlCommand.ramp_bandwidth_ghz.__doc__
    for prop in ("frame_rate_fps", "hfov_deg", "hfov_center_deg", "ramp_bandwidth_ghz"):
        assert "Raises ValueError if out of range" in getattr(SdlCommand, prop).__doc__
    assert str(inspect.signature(SdlCommand.linescan)) == (
        "(req_state, ramp_bandwidth_ghz, hfov_center_deg=None)")
    assert str(inspect.signature(SdlCommand.configure)) == (
        "(self, req_state, frame_rate_fps, hfov_deg, hfov_center_deg, ramp_bandwidth_ghz)")
    assert SdlCommand.__init__.__doc__.endswith(
        "Construct an SdlCommand with sensor power-on defaults.")


ENUM_MEMBERS = {
    DspFrameStartToggle: [("CW", 0), ("CCW", 1)],
    SdlRampLength: [("Unknown", 0), ("V8_192us", 1), ("V16_384us", 2)],
    SdlState: [
        ("Unknown", 0), ("ErrorFault", 1), ("Boot", 2), ("Initialization", 3), ("Standby", 4),
        ("WarmUp", 5), ("Idle", 6), ("PointCloud", 7), ("CoolDown", 8),
        ("DebugCalibration", 9), ("Reserved", 10), ("ReservedV11", 11), ("ReservedV12", 12),
        ("ReservedV13", 13), ("ReservedV14", 14), ("FirmwareUpdate", 15),
    ],
}


@pytest.mark.parametrize("enum", list(ENUM_MEMBERS), ids=lambda e: e.__name__)
def test_enumerations(enum):
    for name, value in ENUM_MEMBERS[enum]:
        member = getattr(enum, name)
        assert int(member) == value
        assert repr(member) == f"{enum.__name__}.{name}"
        assert member == getattr(enum, name)
    first, second = (getattr(enum, n) for n, _ in ENUM_MEMBERS[enum][:2])
    assert first != second
    with pytest.raises(TypeError):
        first < second  # noqa: B015
    with pytest.raises(TypeError):
        enum()


def test_module_registration_order():
    names = [n for n in vars(halcyn_api) if not n.startswith("_")]
    for name in ("SdlCommand", "DspFrameStartToggle", "SdlRampLength", "SdlState"):
        assert name in names
    assert (names.index("DspFrameStartToggle") < names.index("SdlRampLength")
            < names.index("SdlState"))
