"""The simulated sensor (the `halcyn-sim` program) as a child process."""

import json
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import tempfile
import time

import halcyn_api


class SimulatorError(Exception):
    """The simulator could not be found, started, or ended badly."""


def simulator_path():
    """Where `halcyn-sim` is: $HALCYN_SIM, the copy installed with this package, the build
    tree beside an uninstalled `halcyn_api`, or the PATH."""
    explicit = os.environ.get("HALCYN_SIM")
    if explicit:
        path = pathlib.Path(explicit)
        if not path.is_file():
            raise SimulatorError(f"HALCYN_SIM names {path}, which is not a file")
        return path
    candidates = [pathlib.Path(__file__).resolve().parent / "bin" / "halcyn-sim"]
    # build/python/halcyn_api/__init__.so -> build/tools/sensor_sim/halcyn-sim
    module = pathlib.Path(halcyn_api.__file__).resolve()
    candidates.append(module.parents[2] / "tools" / "sensor_sim" / "halcyn-sim")
    for candidate in candidates:
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("halcyn-sim")
    if found:
        return pathlib.Path(found)
    raise SimulatorError("the sensor simulator halcyn-sim is not installed "
                         "(build it, or point HALCYN_SIM at it)")


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Simulator:
    """One running `halcyn-sim`. `args` are its own options (see `halcyn-sim --help`).

    With `control=True` it also serves the sensor's command and register channel on a
    loopback port it picks; `control_addr` holds that address once it is ready. `stop()`
    ends it (if still running) and returns its statistics (what it sent)."""

    def __init__(self, args, control=False, log_level="warn", stdout=None, stderr=None):
        self._work = tempfile.TemporaryDirectory(prefix="halcyn-sim-")
        work = pathlib.Path(self._work.name)
        self._stats_path = work / "stats.json"
        self.args = [str(simulator_path()), *map(str, args), "--stats-json",
                     str(self._stats_path)]
        ready = work / "ready.json"
        if control:
            self.args += ["--control", "127.0.0.1:0"]
        self.args += ["--ready-file", str(ready)]
        env = dict(os.environ)
        env.setdefault("HALCYN_LOG", log_level)
        self.control_addr = None
        self.error_text = ""
        self._stderr_path = work / "stderr.txt"
        self._stderr_file = None
        if stderr is None:
            self._stderr_file = open(self._stderr_path, "w+")
            stderr = self._stderr_file
        try:
            self.process = subprocess.Popen(self.args, stdout=stdout, stderr=stderr, env=env,
                                            stdin=subprocess.DEVNULL)
        except OSError as error:
            self._cleanup()
            raise SimulatorError(f"cannot run {self.args[0]}: {error.strerror}") from error
        self._wait_ready(ready)

    def _wait_ready(self, ready, timeout=120.0):
        limit = time.monotonic() + timeout
        while time.monotonic() < limit:
            if ready.exists():
                self.control_addr = json.loads(ready.read_text()).get("control")
                return
            if self.process.poll() is not None:
                self.stop()
                raise SimulatorError(f"halcyn-sim ended at once: {self.error_text}")
            time.sleep(0.01)
        self.stop()
        raise SimulatorError("halcyn-sim did not get ready within two minutes")

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=None):
        """Waits for the simulator to end by itself; returns its statistics."""
        self.process.wait(timeout=timeout)
        return self.stop()

    def stop(self):
        """Ends the simulator (SIGINT, as Ctrl+C would) and returns its statistics, or None
        when it wrote none."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self._stderr_file is not None and not self._stderr_file.closed:
            self._stderr_file.seek(0)
            self.error_text = " ".join(self._stderr_file.read().split())
        stats = None
        if self._stats_path.exists():
            try:
                stats = json.loads(self._stats_path.read_text())
            except ValueError:
                stats = None
        self._cleanup()
        return stats

    def _cleanup(self):
        if self._stderr_file is not None and not self._stderr_file.closed:
            self._stderr_file.close()
        self._work.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
