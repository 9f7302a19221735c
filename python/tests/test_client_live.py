"""The real client against the project's sensor simulator over loopback UDP."""

import os
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

import halcyn_api as h
from live_sim import (TEST_CHANNEL_CAPACITY, Simulator, collect_frames, free_udp_port,
                      simulator_path, unicast_config, wait_until)

pytestmark = pytest.mark.skipif(not simulator_path().exists(),
                                reason="the sensor simulator is not built")

FIRST_COUNTER = 5000


def poll(client, frames):
    """Appends every frame waiting at the client to `frames` and returns the list."""
    while (frame := client.try_receive_frame()) is not None:
        frames.append(frame)
    return frames


def started_client(config):
    client = h.TarselClient(config)
    client.start()
    # The first poll subscribes; the pipeline picks the subscription up before the stream's
    # first batch, so no frame of the stream is missed.
    assert client.try_receive_frame() is None
    return client


def test_frames_carry_the_simulators_counters_identity_and_state():
    port = free_udp_port()
    client = started_client(unicast_config(port))
    try:
        with Simulator("--target", f"127.0.0.1:{port}", "--frames", 6, "--rate", 1,
                       "--scene", "wall", "--first-frame-counter", FIRST_COUNTER) as sim:
            frames = collect_frames(client, 5)
            stats = sim.stats()
        assert len(frames) >= 5
        for offset, frame in enumerate(frames):
            state = frame.sensor_state()
            assert frame.frame_index == FIRST_COUNTER + offset
            assert state.counters.total_frame_count == FIRST_COUNTER + offset
            assert frame.host_state().state_age_frames == 0
            assert frame.host_state().dropped_ramps == 0
            assert frame.device_id == state.device.device_id
            assert state.sdl.device_state == h.SdlState.PointCloud
            assert frame.n_valid_points > 0
        assert stats["frames"] == 6
        assert client.sensor_state().counters.total_frame_count >= FIRST_COUNTER + 4
    finally:
        client.stop()


def test_the_wall_comes_back_where_the_scene_puts_it():
    port = free_udp_port()
    client = started_client(unicast_config(port))
    try:
        with Simulator("--target", f"127.0.0.1:{port}", "--frames", 3, "--rate", 1,
                       "--scene", "wall") as sim:
            frames = collect_frames(client, 2)
            sim.stats()
        assert frames
        points = frames[0].valid_points()
        ranges = points[:, 0]
        xyz = frames[0].valid_xyz()
        # The wall scene is a plane x = 10 m facing the sensor.
        assert abs(float(xyz[:, 0].mean()) - 10.0) < 0.05
        assert float(ranges.min()) >= 10.0 - 0.05
    finally:
        client.stop()


def test_lost_ramps_show_in_the_frames_host_state():
    port = free_udp_port()
    client = started_client(unicast_config(port))
    try:
        with Simulator("--target", f"127.0.0.1:{port}", "--frames", 8, "--rate", 1,
                       "--loss", 0.01, "--seed", 7) as sim:
            frames = collect_frames(client, 7)
            stats = sim.stats()
        assert stats["peaks"]["lost"] > 0
        dropped = sum(f.host_state().dropped_ramps for f in frames)
        assert 0 < dropped <= stats["peaks"]["lost"]
        for offset, frame in enumerate(frames):
            assert frame.frame_index == frames[0].frame_index + offset
    finally:
        client.stop()


def test_duplicates_and_garbage_leave_frame_indices_on_the_sensors_counter():
    port = free_udp_port()
    client = started_client(unicast_config(port))
    try:
        with Simulator("--target", f"127.0.0.1:{port}", "--frames", 10, "--rate", 1,
                       "--duplicate-last-ramp-every", 2, "--duplicate-first-ramp-every", 3,
                       "--garbage-per-frame", 5, "--first-frame-counter", FIRST_COUNTER) as sim:
            frames = collect_frames(client, 9)
            stats = sim.stats()
        assert stats["peaks"]["duplicates"] > 0 and stats["garbage"] > 0
        assert len(frames) >= 9
        for frame in frames:
            assert frame.frame_index == frame.sensor_state().counters.total_frame_count
            assert frame.host_state().state_age_frames == 0
        assert [f.frame_index for f in frames] == list(
            range(FIRST_COUNTER, FIRST_COUNTER + len(frames)))
    finally:
        client.stop()


def test_a_reader_that_does_not_poll_keeps_the_oldest_four_frames():
    port = free_udp_port()
    client = started_client(unicast_config(port))
    try:
        with Simulator("--target", f"127.0.0.1:{port}", "--frames", 10, "--rate", 0,
                       "--first-frame-counter", FIRST_COUNTER) as sim:
            sim.stats()
            # Let the pipeline finish every frame it will produce before polling again.
            wait_until(lambda: client.sensor_state().counters.total_frame_count
                       == FIRST_COUNTER + 9)
        frames = []
        while (frame := client.try_receive_frame()) is not None:
            frames.append(frame)
        assert [f.frame_index for f in frames] == list(range(FIRST_COUNTER, FIRST_COUNTER + 4))
    finally:
        client.stop()


def test_start_stop_start_on_the_same_port():
    port = free_udp_port()
    client = h.TarselClient(unicast_config(port))
    assert not client.is_running()
    client.stop()  # never started: nothing happens
    for round_ in range(2):
        client.start()
        assert client.is_running()
        with pytest.raises(IOError, match="Client is already running$"):
            client.start()
        assert client.try_receive_frame() is None
        with Simulator("--target", f"127.0.0.1:{port}", "--frames", 3, "--rate", 1,
                       "--first-frame-counter", 100 * (round_ + 1)) as sim:
            frames = collect_frames(client, 2)
            sim.stats()
        assert frames and frames[0].frame_index == 100 * (round_ + 1)
        client.stop()
        client.stop()
        assert not client.is_running()


def test_a_taken_port_fails_the_start_cleanly_and_a_later_start_works():
    blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    blocker.bind(("127.0.0.1", 0))
    port = blocker.getsockname()[1]
    client = h.TarselClient(unicast_config(port))
    with pytest.raises(IOError, match="^Failed to start TarselClient: "):
        client.start()
    assert not client.is_running()
    blocker.close()
    client.start()
    assert client.is_running()
    client.stop()


def test_two_observers_of_one_multicast_stream_both_get_every_frame():
    port = free_udp_port()
    group = "239.255.48.91"

    def observer():
        config = h.TarselConfig()
        config.set_stream_transport(h.StreamTransport.Multicast)
        config.set_bind_addr(f"0.0.0.0:{port}")
        config.set_group_addr(group)
        config.set_interface_addr("127.0.0.1")
        config.set_observer_only(True)
        config.set_use_msg_timestamp(False)
        config.set_receiver_channel_capacity(TEST_CHANNEL_CAPACITY)
        return started_client(config)

    clients = [observer(), observer()]
    try:
        with Simulator("--multicast", f"{group}:{port}", "--frames", 6, "--rate", 1,
                       "--first-frame-counter", FIRST_COUNTER) as sim:
            seen = [[], []]
            wait_until(lambda: min([len(poll(c, got)) for c, got in zip(clients, seen)]) >= 5)
            sim.stats()
        for frames in seen:
            frames = frames[:5]
            assert [f.frame_index for f in frames] == list(range(FIRST_COUNTER, FIRST_COUNTER + 5))
    finally:
        for c in clients:
            c.stop()


def test_creating_a_client_from_an_invalid_configuration_raises():
    config = h.TarselConfig()
    config.set_batch_size(1)
    with pytest.raises(IOError) as raised:
        h.TarselClient(config)
    assert str(raised.value) == ("Failed to create TarselClient: batch_size must be at least 2 "
                                 "(to hold a heartbeat + its embedded peaks), got 1")


def test_wait_for_heartbeat_returns_once_the_stream_flows():
    port = free_udp_port()
    client = started_client(unicast_config(port))
    try:
        with Simulator("--target", f"127.0.0.1:{port}", "--rate", 1.0, "--frames", 30):
            client.wait_for_heartbeat()
            assert client.sensor_state().counters.total_frame_count != 0
    finally:
        client.stop()


SIGNAL_SCRIPT = textwrap.dedent("""
    import sys, time
    import halcyn_api as h
    h.init_halcyn_logging()
    config = h.TarselConfig()
    config.set_bind_addr("127.0.0.1:0")
    client = h.TarselClient(config)
    client.start()
    print("running", flush=True)
    limit = time.monotonic() + 30
    while client.is_running() and time.monotonic() < limit:
        time.sleep(0.001)
    print("stopped" if not client.is_running() else "timeout", flush=True)
    client.stop()
""")


@pytest.mark.parametrize("signum, line", [(signal.SIGTERM, "Received system shutdown"),
                                          (signal.SIGHUP, "Received console close")])
def test_a_signal_turns_is_running_false_and_logs_its_line(signum, line):
    env = dict(os.environ, HALCYN_LOG="info")
    process = subprocess.Popen([sys.executable, "-c", SIGNAL_SCRIPT], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env=env)
    try:
        assert process.stdout.readline().strip() == "running"
        process.send_signal(signum)
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
    assert out.strip() == "stopped"
    assert process.returncode == 0
    assert line in err


INTERRUPT_SCRIPT = textwrap.dedent("""
    import time
    import halcyn_api as h
    config = h.TarselConfig()
    config.set_bind_addr("127.0.0.1:0")
    client = h.TarselClient(config)
    client.start()
    began = time.monotonic()
    try:
        print("waiting", flush=True)
        client.{method}()
    except KeyboardInterrupt:
        print(f"interrupted {{time.monotonic() - began:.3f}}", flush=True)
    limit = time.monotonic() + 10
    while client.is_running() and time.monotonic() < limit:
        time.sleep(0.001)
    print("running" if client.is_running() else "stopped", flush=True)
    client.stop()
""")


@pytest.mark.parametrize("method", ["wait_for_heartbeat", "wait_for_shutdown"])
def test_ctrl_c_interrupts_a_blocking_wait(method):
    process = subprocess.Popen([sys.executable, "-c", INTERRUPT_SCRIPT.format(method=method)],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert process.stdout.readline().strip() == "waiting"
        time.sleep(0.3)  # let the call begin its wait; the signal must interrupt it, not precede it
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
    finally:
        process.kill()
    lines = out.split()
    assert "interrupted" in lines, err
    # The shutdown handler saw the same Ctrl+C.
    assert lines[-1] == "stopped"
