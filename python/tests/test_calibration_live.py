"""Background-noise calibration through both faces against the simulated sensor: a Tarsel 30
box looking into its covered calibration window, whose background the simulator whitens with
the weights the client writes."""
import ctypes

import pytest

import halcyn_api as h
from live_sim import Simulator, free_udp_port, simulator_path, unicast_config

pytestmark = pytest.mark.skipif(not simulator_path().exists(),
                                reason="the sensor simulator is not built")

LIB = ctypes.CDLL(h.__file__)
for name in ("tarsel_client_ensure_idle_for_calibration",
             "tarsel_client_apply_default_background_noise"):
    getattr(LIB, name).restype = ctypes.c_bool
    getattr(LIB, name).argtypes = [ctypes.c_void_p]
LIB.tarsel_client_refine_background_noise.restype = ctypes.c_bool
LIB.tarsel_client_refine_background_noise.argtypes = [ctypes.c_void_p, ctypes.c_uint32]


def calibration_box(port, *extra, tmp_path):
    return Simulator("--tarsel30", 5, "--whitened-background", "--start-idle",
                     "--follow-push-dest", port, "--scene", "sky", "--pool-frames", 2,
                     "--duration", 60, *extra, control=True, tmp_path=tmp_path)


def started_client(sim, port, **setters):
    client = h.TarselClient(unicast_config(port, fpga_target_addr=sim.control_addr, **setters))
    client.start()
    client.wait_for_heartbeat()
    return client


def test_refinement_flattens_the_box_background_and_leaves_it_idle(tmp_path):
    port = free_udp_port()
    with calibration_box(port, tmp_path=tmp_path) as sim:
        client = started_client(sim, port)
        try:
            assert client.sensor_state().device.device_id == "TSL-30-005"
            client.ensure_idle_for_calibration()
            client.apply_default_background_noise()
            client.refine_background_noise(iterations=4)
            assert client.sensor_state().sdl.device_state == h.SdlState.Idle
            # Neither procedure left the client refusing commands.
            assert client.poll_sdl() == h.SdlStatus.Idle
        finally:
            client.stop()
        stats = sim.stats(stop=True)
    assert stats["control"]["writes"] > 0


@pytest.mark.parametrize("iterations, error", [(-1, ValueError), (2**32, ValueError),
                                               (1.5, TypeError), ("3", TypeError)])
def test_iteration_count_is_checked_before_anything_runs(iterations, error):
    client = h.TarselClient(h.TarselConfig())
    with pytest.raises(error, match="iterations"):
        client.refine_background_noise(iterations)


def test_refusals_raise_runtime_error_with_the_reason(tmp_path):
    observer_config = h.TarselConfig()
    observer_config.set_observer_only(True)
    observer = h.TarselClient(observer_config)
    with pytest.raises(RuntimeError, match=r"^background-noise calibration is unavailable in "
                                           r"observer-only mode \(no FPGA register IO\)$"):
        observer.apply_default_background_noise()
    with pytest.raises(RuntimeError, match=r"^failed to reach Idle \(SDL status: ObserverOnly\)$"):
        observer.ensure_idle_for_calibration()

    port = free_udp_port()
    with calibration_box(port, tmp_path=tmp_path) as sim:
        client = started_client(sim, port)
        try:
            client.stop()  # the heartbeat stays, the register-IO actor goes
            with pytest.raises(RuntimeError, match=r"^register-IO actor not running; call "
                                                   r"start\(\) first$"):
                client.refine_background_noise()
        finally:
            client.stop()


def test_c_functions_report_success_and_failure_as_booleans(tmp_path):
    assert not LIB.tarsel_client_ensure_idle_for_calibration(None)
    assert not LIB.tarsel_client_apply_default_background_noise(None)
    assert not LIB.tarsel_client_refine_background_noise(None, 0)

    client_new = LIB.tarsel_client_new
    client_new.restype, client_new.argtypes = ctypes.c_void_p, [ctypes.c_void_p]
    LIB.tarsel_client_free.argtypes = [ctypes.c_void_p]
    LIB.tarsel_client_start.restype, LIB.tarsel_client_start.argtypes = ctypes.c_bool, [
        ctypes.c_void_p]
    LIB.tarsel_client_wait_for_heartbeat.restype = ctypes.c_bool
    LIB.tarsel_client_wait_for_heartbeat.argtypes = [ctypes.c_void_p]
    config_new = LIB.tarsel_config_new
    config_new.restype = ctypes.c_void_p
    LIB.tarsel_config_free.argtypes = [ctypes.c_void_p]
    for setter in ("tarsel_config_set_bind_addr", "tarsel_config_set_fpga_target_addr"):
        getattr(LIB, setter).argtypes = [ctypes.c_void_p, ctypes.c_char_p]

    port = free_udp_port()
    with calibration_box(port, tmp_path=tmp_path) as sim:
        config = config_new()
        LIB.tarsel_config_set_bind_addr(config, f"127.0.0.1:{port}".encode())
        LIB.tarsel_config_set_fpga_target_addr(config, sim.control_addr.encode())
        client = client_new(config)
        LIB.tarsel_config_free(config)
        assert client
        try:
            # Not started: no heartbeat, so no Tarsel 30 to calibrate.
            assert not LIB.tarsel_client_apply_default_background_noise(client)
            assert LIB.tarsel_client_start(client)
            assert LIB.tarsel_client_wait_for_heartbeat(client)
            assert LIB.tarsel_client_ensure_idle_for_calibration(client)
            assert LIB.tarsel_client_apply_default_background_noise(client)
            assert LIB.tarsel_client_refine_background_noise(client, 2)
        finally:
            LIB.tarsel_client_free(client)
