"""Conveniences for Python users: enumeration members from their integer values, and a
blocking SDL send that Ctrl+C interrupts."""

import signal
import subprocess
import sys
import textwrap

import pytest

import halcyn_api as h
from halcyn import enum_member
from halcyn.simulator import SimulatorError, simulator_path


@pytest.mark.parametrize("enum, value, member", [
    (h.SdlState, 7, h.SdlState.PointCloud),
    (h.SdlState, 8, h.SdlState.CoolDown),
    (h.SdlState, 0, h.SdlState.Unknown),
    (h.SdlStatus, int(h.SdlStatus.Applied), h.SdlStatus.Applied),
    (h.ProductId, 4, h.ProductId.Tarsel30),
    (h.RecordStatus, 2, h.RecordStatus.STOP),
    (h.SyncQuality, 4, h.SyncQuality.Excellent),
])
def test_enum_member_from_its_value(enum, value, member):
    for found in (enum(value), enum(value=value), enum_member(enum, value)):
        assert found == member and repr(found) == repr(member) and found.name == member.name


@pytest.mark.parametrize("enum, value", [(h.SdlState, 16), (h.SyncQuality, -1),
                                         (h.StreamTransport, 2)])
def test_enum_member_refuses_unknown_values(enum, value):
    for construct in (enum, lambda v: enum_member(enum, v)):
        with pytest.raises(ValueError, match=f"{value} is not a valid {enum.__name__}"):
            construct(value)


@pytest.mark.parametrize("value", ["7", 7.0, True, None])
def test_enum_construction_takes_only_integers(value):
    with pytest.raises(TypeError):
        h.SdlState(value)


def simulator_available():
    try:
        return simulator_path().exists()
    except SimulatorError:
        return False


SEND_SCRIPT = textwrap.dedent("""
    import sys
    import halcyn_api as h
    from halcyn.simulator import Simulator, free_udp_port
    port = free_udp_port()
    # A sensor that ignores commands: the blocking send would wait for its whole time-out.
    with Simulator(["--start-idle", "--follow-push-dest", port, "--sdl-ignore"],
                   control=True) as sim:
        config = h.TarselConfig()
        config.set_bind_addr(f"127.0.0.1:{port}")
        config.set_fpga_target_addr(sim.control_addr)
        config.set_sdl_timeout_sec(30.0)
        client = h.TarselClient(config)
        client.start()
        client.wait_for_heartbeat()
        command = h.SdlCommand()
        command.req_state = h.SdlState.Idle
        try:
            # Inside the try: the parent's Ctrl+C may land before the call starts waiting.
            print("sending", flush=True)
            status = client.send_sdl_blocking(command)
            print(f"returned {status!r}", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        client.stop()
""")


@pytest.mark.skipif(not simulator_available(), reason="the sensor simulator is not built")
def test_ctrl_c_interrupts_a_blocking_sdl_send():
    process = subprocess.Popen([sys.executable, "-c", SEND_SCRIPT], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().strip() == "sending"
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=25)  # well inside the 30 s time-out
    finally:
        process.kill()
    assert out.split() == ["interrupted"], err
