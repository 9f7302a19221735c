"""A started client on a live stream: a sensor on the network, or the simulated sensor run
as a child process on loopback. Shared by the commands that take frames from a sensor."""

import contextlib
import dataclasses
import ipaddress
import time

import halcyn_api

from halcyn.simulator import Simulator, free_udp_port


class SourceError(Exception):
    """The live source could not be set up (a user's mistake or an unreachable sensor)."""


def parse_address(text, what="address", port_zero=False):
    """Checks "IPv4:PORT" and returns it unchanged; SourceError names what is wrong."""
    host, sep, port = text.rpartition(":")
    try:
        ipaddress.IPv4Address(host)
        number = int(port)
    except ValueError:
        raise SourceError(f"{what} '{text}' is not an IPv4 address and port (IP:PORT)") from None
    if not sep or not (0 if port_zero else 1) <= number <= 65535:
        raise SourceError(f"{what} '{text}' is not an IPv4 address and port (IP:PORT)")
    return text


@dataclasses.dataclass
class SourceOptions:
    """Where frames come from. With `sim_scene` set the simulated sensor is started;
    otherwise `sensor` is the sensor's command address and the stream arrives at `bind`
    (or at the multicast `group` through `interface`)."""

    sensor: str | None = None
    sim_scene: str | None = None
    sim_args: tuple = ()
    bind: str | None = None
    group: str | None = None
    interface: str | None = None
    config_path: str | None = None
    observer: bool = False
    diagnostic: bool = False
    point_cloud: bool | None = None  # None: command PointCloud for the simulator only
    frame_rate_fps: float | None = None


def _config(options, bind, target):
    config = (halcyn_api.TarselConfig.from_json(options.config_path)
              if options.config_path else halcyn_api.TarselConfig())
    if bind:
        config.set_bind_addr(bind)
    if target:
        config.set_fpga_target_addr(target)
    if options.group:
        config.set_group_addr(options.group)
        config.set_stream_transport(halcyn_api.StreamTransport.Multicast)
    if options.interface:
        config.set_interface_addr(options.interface)
    if options.observer:
        config.set_observer_only(True)
    if options.diagnostic:
        config.set_diagnostic_mode(True)
    if options.sim_scene:
        # Loopback carries a whole frame in a burst; room for it between receiver and
        # pipeline keeps a busy machine from dropping batches.
        config.set_receiver_channel_capacity(1000)
    return config


def command_point_cloud(client, frame_rate_fps=None):
    """Asks the sensor for PointCloud and waits for its confirmation."""
    command = halcyn_api.SdlCommand()
    command.req_state = halcyn_api.SdlState.PointCloud
    if frame_rate_fps is not None:
        command.frame_rate_fps = frame_rate_fps
    status = client.send_sdl_blocking(command)
    if status != halcyn_api.SdlStatus.Applied:
        raise SourceError(f"the sensor did not apply PointCloud: {status.name}")
    return status


@contextlib.contextmanager
def live_client(options, on_step=None):
    """Yields a started `TarselClient` (and the simulator, or None) for `options`; stops
    both at the end. `on_step(text)` is told what is being done."""
    step = on_step or (lambda text: None)
    for address, what in ((options.sensor, "sensor address"), (options.bind, "bind address")):
        if address:
            parse_address(address, what, port_zero=what == "bind address")
    simulator = None
    try:
        if options.sim_scene:
            port = free_udp_port()
            step(f"starting the simulated sensor (scene {options.sim_scene})")
            simulator = Simulator(["--scene", options.sim_scene, "--start-idle",
                                   "--follow-push-dest", port, *options.sim_args],
                                  control=True)
            config = _config(options, f"127.0.0.1:{port}", simulator.control_addr)
        else:
            config = _config(options, options.bind, options.sensor)
        client = halcyn_api.TarselClient(config)
        step("starting the client")
        client.start()
        try:
            client.try_receive_frame()  # subscribes before the stream's first frame
            step("waiting for the sensor's heartbeat")
            client.wait_for_heartbeat()
            wanted = options.point_cloud
            if wanted is None:
                wanted = bool(options.sim_scene) and not options.observer
            if wanted:
                step("commanding PointCloud (send_sdl_blocking)")
                command_point_cloud(client, options.frame_rate_fps)
                # Frames of the sensor's state before the command (heartbeats only) are
                # not what the caller asked for.
                while client.try_receive_frame() is not None:
                    pass
            yield client, simulator
        finally:
            client.stop()
    finally:
        if simulator is not None:
            simulator.stop()


class StreamStats:
    """Running figures of a live stream: frames per second, points per frame, drops."""

    def __init__(self):
        self.started = None  # at the first frame
        self.frames = 0
        self.points = 0
        self.valid_points = 0
        self.dropped_ramps = 0
        self.missed_frames = 0
        self.last_index = None
        self.last_points = 0
        self._recent = []  # arrival instants of the last frames, for the rate

    def add(self, frame):
        now = time.monotonic()
        if self.started is None:
            self.started = now
        self.frames += 1
        self.points += frame.n_points
        self.valid_points += frame.n_valid_points
        self.last_points = frame.n_valid_points
        host = frame.host_state()
        if host is not None:
            self.dropped_ramps += host.dropped_ramps
        index = frame.frame_index
        if self.last_index is not None and index > self.last_index + 1:
            self.missed_frames += index - self.last_index - 1
        self.last_index = index
        self._recent.append(now)
        del self._recent[:-20]

    @property
    def elapsed(self):
        return time.monotonic() - self.started if self.started is not None else 0.0

    @property
    def fps(self):
        if len(self._recent) >= 2 and self._recent[-1] > self._recent[0]:
            return (len(self._recent) - 1) / (self._recent[-1] - self._recent[0])
        return 0.0

    @property
    def points_per_frame(self):
        return self.valid_points / self.frames if self.frames else 0.0

    def line(self, client=None):
        sync = ""
        if client is not None:
            sync = f" | sync {client.time_sync_state().quality.name}"
        return (f"{self.frames} frames | {self.fps:4.1f} fps | "
                f"{self.last_points} points/frame | drops: {self.dropped_ramps} ramps, "
                f"{self.missed_frames} frames{sync}")
