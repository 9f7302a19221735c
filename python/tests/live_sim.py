"""The project's sensor simulator as a subprocess, for tests that run a real client against
it over loopback UDP.

The simulator binary is found through the HALCYN_SIM environment variable (set by `make
test`) or in the build tree next to the module under test.
"""

import json
import os
import pathlib
import socket
import subprocess
import time

import halcyn_api


def simulator_path():
    explicit = os.environ.get("HALCYN_SIM")
    if explicit:
        return pathlib.Path(explicit)
    # build/python/halcyn_api/__init__.so -> build/tools/sensor_sim/halcyn-sim
    build = pathlib.Path(halcyn_api.__file__).resolve().parents[2]
    return build / "tools" / "sensor_sim" / "halcyn-sim"


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, timeout=20.0, step=0.005):
    """Polls `predicate` until it returns something truthy; returns it, or None on time-out."""
    limit = time.monotonic() + timeout
    while time.monotonic() < limit:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


class Simulator:
    """One halcyn-sim process. `stats()` waits for it to end (or, with `stop=True`, ends it)
    and returns what it sent; `log` then holds what it logged.

    With `control=True` the simulated sensor also serves register and SDL requests on a
    loopback port the system picks; `control_addr` is that address once it is ready.
    """

    def __init__(self, *args, control=False, tmp_path=None):
        self.args = [str(simulator_path()), *map(str, args), "--stats-json", "-"]
        self.control_addr = None
        self.log = ""
        ready = None
        if control:
            ready = pathlib.Path(tmp_path) / f"sim-ready-{free_udp_port()}.json"
            self.args += ["--control", "127.0.0.1:0", "--ready-file", str(ready)]
        env = dict(os.environ, HALCYN_LOG=os.environ.get("HALCYN_SIM_LOG", "info"),
                   HALCYN_LOG_STYLE="never")
        self.process = subprocess.Popen(self.args, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, env=env)
        if control:
            found = wait_until(lambda: ready.exists() and json.loads(ready.read_text()),
                               timeout=60)
            assert found, "halcyn-sim did not get ready"
            self.control_addr = found["control"]

    def stats(self, timeout=60, stop=False):
        if stop:
            self.process.terminate()
        out, err = self.process.communicate(timeout=timeout)
        self.log = err
        assert self.process.returncode == 0, f"halcyn-sim failed: {err}"
        return json.loads(out)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.communicate(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.communicate()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False


# Room for about half a second of stream between receiver and pipeline: tests check exact
# frame sequences, which a loaded machine must not break by dropping batches.
TEST_CHANNEL_CAPACITY = 1000


def unicast_config(port, **setters):
    config = halcyn_api.TarselConfig()
    config.set_bind_addr(f"127.0.0.1:{port}")
    config.set_receiver_channel_capacity(TEST_CHANNEL_CAPACITY)
    config.set_use_msg_timestamp(True)
    for name, value in setters.items():
        getattr(config, f"set_{name}")(value)
    return config


def collect_frames(client, count, timeout=30.0):
    """Polls the client until `count` frames arrived or the time is up."""
    frames = []
    limit = time.monotonic() + timeout
    while len(frames) < count and time.monotonic() < limit:
        frame = client.try_receive_frame()
        if frame is None:
            time.sleep(0.002)
            continue
        frames.append(frame)
    return frames
