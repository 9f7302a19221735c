"""Frames served live to the Foxglove app over its WebSocket protocol (through foxglove-sdk).

Topics:
- /halcyn/points: `foxglove.PointCloud`, one message per frame, coloured by Doppler through
  red/green/blue/alpha fields (blue approaching, red receding, white at rest), with x, y, z,
  the Doppler velocity and the point record's other fields except its spherical geometry;
- /halcyn/sensor_state: the frame's sensor state as JSON;
- /halcyn/time_sync: the host-to-FPGA clock quality the frame was published with, as JSON.

A viewer that cannot keep up loses the oldest of its few queued messages instead of falling
behind (a small per-client backlog), and a source that delivers frames faster than `rate_hz`
has the late ones skipped, so the picture stays current.
"""

import dataclasses
import threading
import time

import numpy as np

import foxglove
from foxglove.channels import PointCloudChannel

from halcyn.export._foxglove import (POINTS_TOPIC, STATE_SCHEMA, STATE_TOPIC, TIME_SYNC_SCHEMA,
                                     TIME_SYNC_TOPIC, point_cloud)
from halcyn.export._points import COMPACT_FIELDS, FIELDS, frame_time_ns, point_records
from halcyn.export._state import state_message, time_sync_message

DEFAULT_PORT = 8765
# Messages queued per viewer: about one frame's points, state and time-sync message, and one
# more frame. The server drops the oldest when a viewer lags.
DEFAULT_BACKLOG = 6
COLOUR_FIELDS = (("red", "u1"), ("green", "u1"), ("blue", "u1"), ("alpha", "u1"))
LIVE_DTYPE = np.dtype([f for f in FIELDS if f[0] in COMPACT_FIELDS] + list(COLOUR_FIELDS))


def doppler_colours(doppler_mps, full_scale_mps):
    """RGBA bytes per point: white at rest, shading to pure blue (approaching) or pure red
    (receding) at +-full_scale_mps and beyond."""
    t = np.clip(np.nan_to_num(doppler_mps) / full_scale_mps, -1.0, 1.0)
    fade = np.rint(255.0 * (1.0 - np.abs(t))).astype(np.uint8)
    rgba = np.empty((len(t), 4), dtype=np.uint8)
    rgba[:, 0] = np.where(t < 0, fade, 255)
    rgba[:, 1] = fade
    rgba[:, 2] = np.where(t > 0, fade, 255)
    rgba[:, 3] = 255
    return rgba


def live_records(frame, full_scale_mps):
    records = np.empty(frame.n_points, dtype=LIVE_DTYPE)
    compact = point_records(frame, COMPACT_FIELDS)
    for name in compact.dtype.names:
        records[name] = compact[name]
    rgba = doppler_colours(compact["doppler_mps"], full_scale_mps)
    for column, (name, _) in enumerate(COLOUR_FIELDS):
        records[name] = rgba[:, column]
    return records


@dataclasses.dataclass
class ServeStats:
    published: int = 0
    skipped: int = 0


class LiveView:
    """A running Foxglove WebSocket server with the halcyn topics; `publish(frame)` sends one
    frame to every subscribed viewer. Use as a context manager, or call `stop()`."""

    def __init__(self, *, host="127.0.0.1", port=DEFAULT_PORT, name="halcyn",
                 doppler_full_scale_mps=5.0, backlog=DEFAULT_BACKLOG):
        self._context = foxglove.Context()
        self._full_scale = doppler_full_scale_mps
        self._server = foxglove.start_server(name=name, host=host, port=port, context=self._context,
                                             message_backlog_size=backlog)
        self._points = PointCloudChannel(POINTS_TOPIC, context=self._context)
        self._state = foxglove.Channel(STATE_TOPIC, schema=STATE_SCHEMA, context=self._context)
        self._time_sync = foxglove.Channel(TIME_SYNC_TOPIC, schema=TIME_SYNC_SCHEMA,
                                           context=self._context)

    @property
    def port(self):
        return self._server.port

    def publish(self, frame):
        log_time = frame_time_ns(frame)
        self._points.log(point_cloud(frame, live_records(frame, self._full_scale)), log_time=log_time)
        self._state.log(state_message(frame), log_time=log_time)
        self._time_sync.log(time_sync_message(frame), log_time=log_time)

    def stop(self):
        self._server.stop()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
        return False


def newest_frames(client, stop=None, poll_s=0.002):
    """The frames of a started TarselClient as they arrive, until it stops running or `stop`
    is set. When several wait, only the newest is taken: a live view shows now, not a queue."""
    while client.is_running() and not (stop is not None and stop.is_set()):
        frame = client.try_receive_frame()
        if frame is None:
            time.sleep(poll_s)
            continue
        while (newer := client.try_receive_frame()) is not None:
            frame = newer
        yield frame


def serve_frames(frames, *, host="127.0.0.1", port=DEFAULT_PORT, rate_hz=None, stop=None,
                 on_ready=None, clock=time.monotonic, sleep=time.sleep, **view_options):
    """Serves the frames of the iterable `frames` to Foxglove viewers until it ends or the
    threading.Event `stop` is set; returns ServeStats.

    With `rate_hz`, frames go out at that rate and a frame whose turn has already passed is
    skipped, so a source that is quicker than the rate while this side is slow (a playback
    read as fast as possible, say) never builds a delay; a source that is itself slower than
    the rate is followed as it comes. Without `rate_hz` every frame goes out as it comes,
    paced by the source (a live sensor, or a playback with a rate). `on_ready(view)` is
    called once the server listens (its `port` is the one bound, useful with port 0)."""
    stop = stop or threading.Event()
    stats = ServeStats()
    period = 1.0 / rate_hz if rate_hz else None
    source = iter(frames)
    with LiveView(host=host, port=port, **view_options) as view:
        if on_ready is not None:
            on_ready(view)
        due = clock()
        while not stop.is_set():
            asked = clock()
            frame = next(source, None)
            if frame is None or stop.is_set():
                break
            if period is not None:
                now = clock()
                if now - asked > period:  # the source is the slow side: follow it
                    due = now
                elif now > due + period:  # this frame's turn is over: skip it, keep the beat
                    due += period * int((now - due) / period)
                    stats.skipped += 1
                    continue
                while now < due and not stop.is_set():
                    sleep(min(due - now, 0.05))
                    now = clock()
                due += period
            view.publish(frame)
            stats.published += 1
    return stats
