"""Commanding the simulated sensor over loopback: the orchestrated SDL path of a real client
against the simulator's SDL state machine and its test policies."""

import re

import pytest

import halcyn_api as h
from live_sim import (Simulator, free_udp_port, simulator_path, unicast_config,
                      wait_until)

pytestmark = pytest.mark.skipif(not simulator_path().exists(),
                                reason="the sensor simulator is not built")


def point_cloud(frame_rate_fps=10.0):
    cmd = h.SdlCommand()
    cmd.req_state = h.SdlState.PointCloud
    cmd.frame_rate_fps = frame_rate_fps
    return cmd


def idle():
    cmd = h.SdlCommand()
    cmd.req_state = h.SdlState.Idle
    return cmd


def primary_client(sim, port, **setters):
    """A primary client commanding `sim` and receiving the stream it pushes to `port`."""
    config = unicast_config(port, fpga_target_addr=sim.control_addr, **setters)
    client = h.TarselClient(config)
    client.start()
    assert client.try_receive_frame() is None  # subscribes
    return client


def applied_states(log):
    return re.findall(r"applied SdlCommand \{ req_state: (\w+)", log)


def test_point_cloud_is_applied_in_two_steps_and_frames_follow(tmp_path):
    port = free_udp_port()
    # The sensor idles and streams wherever the client's push-destination write says.
    with Simulator("--start-idle", "--follow-push-dest", port, "--rate", 1, "--duration", 30,
                   control=True, tmp_path=tmp_path) as sim:
        client = primary_client(sim, port)
        try:
            client.wait_for_heartbeat()
            assert client.sensor_state().sdl.device_state == h.SdlState.Idle
            assert client.send_sdl_blocking(point_cloud()) == h.SdlStatus.Applied
            assert client.sensor_state().sdl.device_state == h.SdlState.PointCloud
            # Heartbeat-only frames of the idle sensor may still be queued; points follow.
            with_points = wait_until(lambda: next(
                (f for f in iter(client.try_receive_frame, None) if f.n_valid_points > 0), None))
            assert with_points is not None
            assert with_points.sensor_state().sdl.device_state == h.SdlState.PointCloud
            assert client.poll_sdl() == h.SdlStatus.Idle
        finally:
            client.stop()
        stats = sim.stats(stop=True)
    assert applied_states(sim.log) == ["Idle", "PointCloud"]
    assert stats["control"]["sdl"]["received"] == 2
    assert stats["control"]["writes"] >= 1  # the push destination


def test_non_blocking_path_advances_through_polls(tmp_path):
    port = free_udp_port()
    with Simulator("--start-idle", "--follow-push-dest", port, "--rate", 1, "--duration", 30,
                   control=True, tmp_path=tmp_path) as sim:
        client = primary_client(sim, port)
        try:
            client.wait_for_heartbeat()
            assert client.send_sdl(point_cloud()) == h.SdlStatus.Pending
            assert client.send_sdl(idle()) == h.SdlStatus.PreviousCommandPending
            settled = wait_until(lambda: client.poll_sdl() != h.SdlStatus.Pending or None,
                                 timeout=30)
            assert client.sensor_state().sdl.device_state == h.SdlState.PointCloud
            assert settled
        finally:
            client.stop()
        sim.stats(stop=True)
    assert applied_states(sim.log) == ["Idle", "PointCloud"]


@pytest.mark.parametrize("policy, max_retries, expected, commands_sent", [
    (["--sdl-reject", 6], 5, h.SdlStatus.InvalidStateTransition, 3),  # rejections: budget 2
    (["--sdl-reject", 6], 0, h.SdlStatus.InvalidStateTransition, 1),
    (["--sdl-reject", 5], 1, h.SdlStatus.InvalidParameter, 2),
    (["--sdl-ignore"], 3, h.SdlStatus.MaxRetriesExceeded, 4),  # not confirmed: max_retries
    (["--sdl-reject", 6, "--sdl-reject-count", 1], 5, h.SdlStatus.Applied, 2),
])
def test_rejections_and_non_confirmations_use_their_retry_budgets(
        tmp_path, policy, max_retries, expected, commands_sent):
    port = free_udp_port()
    with Simulator("--target", f"127.0.0.1:{port}", "--rate", 1, "--duration", 30, *policy,
                   control=True, tmp_path=tmp_path) as sim:
        client = primary_client(sim, port, sdl_max_retries=max_retries)
        try:
            client.wait_for_heartbeat()
            assert client.send_sdl_blocking(idle()) == expected
        finally:
            client.stop()
        stats = sim.stats(stop=True)
    assert stats["control"]["sdl"]["received"] == commands_sent


def test_a_silent_sensor_ends_in_timeout():
    config = unicast_config(free_udp_port(), fpga_target_addr=f"127.0.0.1:{free_udp_port()}",
                            sdl_timeout_sec=0.3)
    client = h.TarselClient(config)
    client.start()
    try:
        assert client.send_sdl_blocking(point_cloud()) == h.SdlStatus.Timeout
    finally:
        client.stop()


def test_a_heartbeat_counter_going_backwards_ends_in_stream_reset(tmp_path):
    port = free_udp_port()
    # The command goes out well before the counter jumps back (after 2 s of stream) and
    # stays in processing for longer than that.
    with Simulator("--target", f"127.0.0.1:{port}", "--rate", 1, "--duration", 30,
                   "--sdl-apply-delay", 8000, "--counter-reset-after-frames", 20,
                   control=True, tmp_path=tmp_path) as sim:
        client = primary_client(sim, port, sdl_timeout_sec=20.0)
        try:
            client.wait_for_heartbeat()
            assert client.send_sdl_blocking(idle()) == h.SdlStatus.StreamReset
        finally:
            client.stop()
        sim.stats(stop=True)


@pytest.mark.parametrize("make, expected", [
    (lambda: point_cloud(frame_rate_fps=20.0), h.SdlStatus.FovFpsError),
])
def test_commands_refused_by_validation_send_nothing(tmp_path, make, expected):
    port = free_udp_port()
    with Simulator("--target", f"127.0.0.1:{port}", "--rate", 1, "--duration", 30,
                   control=True, tmp_path=tmp_path) as sim:
        client = primary_client(sim, port)
        try:
            client.wait_for_heartbeat()
            cmd = make()
            cmd.hfov_deg = 120.0
            assert client.send_sdl(cmd) == expected
            assert client.send_sdl_blocking(cmd) == expected
        finally:
            client.stop()
        stats = sim.stats(stop=True)
    assert stats["control"]["sdl"]["received"] == 0


def test_observer_and_unstarted_clients_refuse_to_command():
    primary = h.TarselClient(unicast_config(free_udp_port()))
    assert primary.send_sdl(idle()) == h.SdlStatus.SendFailed  # not started
    assert primary.send_sdl_blocking(idle()) == h.SdlStatus.SendFailed
    assert primary.poll_sdl() == h.SdlStatus.Idle
    observer = h.TarselClient(unicast_config(free_udp_port(), observer_only=True))
    assert observer.send_sdl(idle()) == h.SdlStatus.ObserverOnly
    observer.start()
    try:
        assert observer.send_sdl(idle()) == h.SdlStatus.ObserverOnly
        assert observer.send_sdl_blocking(point_cloud()) == h.SdlStatus.ObserverOnly
        assert observer.poll_sdl() == h.SdlStatus.Idle
    finally:
        observer.stop()


def test_time_sync_brings_a_sensor_clock_that_is_off_back_and_frames_show_it(tmp_path):
    port = free_udp_port()
    with Simulator("--target", f"127.0.0.1:{port}", "--rate", 1, "--duration", 30,
                   "--clock-offset-ms", 2, control=True, tmp_path=tmp_path) as sim:
        client = primary_client(sim, port)
        try:
            assert client.time_sync_state().quality == h.SyncQuality.Unsynced
            synced = wait_until(lambda: (s := client.time_sync_state()).valid
                                and s.quality >= h.SyncQuality.Fair and s)
            assert synced, client.time_sync_state()
            assert abs(synced.offset_ns) <= 1_000_000
            # A round delayed by a busy machine may stamp a few frames with a larger offset;
            # the rounds that follow bring it back.
            stamped = wait_until(lambda: next(
                (f for f in iter(client.try_receive_frame, None)
                 if f.host_state().sync_valid and abs(f.host_state().sync_offset_ns) <= 1_000_000),
                None))
            assert stamped is not None, client.time_sync_state()
        finally:
            client.stop()
        sim.stats(stop=True)
    assert client.time_sync_state().sample_count == 0  # reset at stop
