"""The live view seen by a plain WebSocket client that speaks Foxglove's protocol itself:
it subscribes to the point-cloud topic and decodes a frame that matches the source frame."""
import asyncio
import base64
import itertools
import json
import struct
import threading

import numpy as np
import pytest
import websockets
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

from halcyn_api import HalcynFrame

from halcyn.export._points import COMPACT_FIELDS
from halcyn.live_view import doppler_colours, serve_frames

SUBPROTOCOL = "foxglove.sdk.v1"  # the SDK server speaks only this revision of the protocol
MESSAGE_DATA = 0x01  # server binary opcode
NUMPY_TYPES = {1: "u1", 2: "i1", 3: "<u2", 4: "<i2", 5: "<u4", 6: "<i4", 7: "<f4", 8: "<f8"}
TIMEOUT_S = 30.0


def source_frame():
    n = 500
    rng = np.random.default_rng(7)
    m = np.zeros((n, 12))
    m[:, 0] = rng.uniform(1.0, 100.0, n)
    m[:, 1] = rng.uniform(-1.0, 1.0, n)
    m[:, 2] = rng.uniform(-0.3, 0.3, n)
    m[:, 3] = rng.uniform(-8.0, 8.0, n)
    m[:, 4] = rng.uniform(1.0, 900.0, n)
    m[:, 5] = rng.uniform(-50.0, 0.0, n)
    m[:, 6] = np.arange(n) * 1000
    m[:, 7] = np.arange(n) % 100
    m[:, 8] = np.arange(n) // 100
    m[:, 9] = 1
    m[:, 11] = 513
    return HalcynFrame.synthetic(m.astype(np.float32).astype(np.float64), timestamp_seconds=1_767_225_600,
                                 timestamp_nanoseconds=250_000_000, frame_index=42)


def protobuf_class(schema_name, schema_b64):
    files = descriptor_pb2.FileDescriptorSet.FromString(base64.b64decode(schema_b64))
    pool = descriptor_pool.DescriptorPool()
    for file in files.file:
        pool.Add(file)
    return message_factory.GetMessageClass(pool.FindMessageTypeByName(schema_name))


async def first_message(port, topic):
    """Connects, subscribes to `topic` and returns (advertised channel, log time, payload) of
    the first message that arrives on it."""
    async with websockets.connect(f"ws://127.0.0.1:{port}", subprotocols=[SUBPROTOCOL],
                                  max_size=None) as ws:
        assert ws.subprotocol == SUBPROTOCOL
        channel = None
        while True:
            raw = await ws.recv()
            if isinstance(raw, str):
                message = json.loads(raw)
                if message["op"] == "advertise" and channel is None:
                    for advertised in message["channels"]:
                        if advertised["topic"] == topic:
                            channel = advertised
                            await ws.send(json.dumps({"op": "subscribe",
                                                      "subscriptions": [{"id": 7, "channelId": channel["id"]}]}))
                continue
            if raw[0] == MESSAGE_DATA:
                subscription, log_time = struct.unpack_from("<IQ", raw, 1)
                assert subscription == 7
                return channel, log_time, raw[13:]


def serve_in_background(frames, **options):
    ready = threading.Event()
    stop = threading.Event()
    views = []

    def on_ready(view):
        views.append(view)
        ready.set()

    thread = threading.Thread(target=serve_frames, args=(frames,),
                              kwargs=dict(host="127.0.0.1", port=0, stop=stop, on_ready=on_ready, **options),
                              daemon=True)
    thread.start()
    assert ready.wait(TIMEOUT_S), "the live view did not start"
    return views[0], stop, thread


def test_a_plain_websocket_client_decodes_the_served_frame():
    frame = source_frame()
    # The same frame again and again until the client has what it needs, as a looping playback.
    view, stop, thread = serve_in_background(itertools.repeat(frame), rate_hz=20.0)
    try:
        channel, log_time, payload = asyncio.run(
            asyncio.wait_for(first_message(view.port, "/halcyn/points"), TIMEOUT_S))
        state_channel, _, state_payload = asyncio.run(
            asyncio.wait_for(first_message(view.port, "/halcyn/sensor_state"), TIMEOUT_S))
        sync_channel, _, sync_payload = asyncio.run(
            asyncio.wait_for(first_message(view.port, "/halcyn/time_sync"), TIMEOUT_S))
    finally:
        stop.set()
        thread.join(TIMEOUT_S)
    assert not thread.is_alive()

    assert (channel["encoding"], channel["schemaName"]) == ("protobuf", "foxglove.PointCloud")
    cloud = protobuf_class(channel["schemaName"], channel["schema"]).FromString(payload)
    assert log_time == 1_767_225_600_250_000_000
    assert (cloud.timestamp.seconds, cloud.timestamp.nanos) == (1_767_225_600, 250_000_000)
    dtype = np.dtype({"names": [f.name for f in cloud.fields], "offsets": [f.offset for f in cloud.fields],
                      "formats": [NUMPY_TYPES[f.type] for f in cloud.fields], "itemsize": cloud.point_stride})
    points = np.frombuffer(cloud.data, dtype=dtype)
    assert len(points) == frame.n_points
    assert set(COMPACT_FIELDS) | {"red", "green", "blue", "alpha"} == set(dtype.names)
    columns = HalcynFrame.points_columns(False)
    matrix = frame.points()
    xyz = frame.xyz()
    for axis, name in enumerate("xyz"):
        np.testing.assert_array_equal(points[name], xyz[:, axis])
    for name in COMPACT_FIELDS:
        if name not in "xyz":
            np.testing.assert_array_equal(points[name].astype(np.float64), matrix[:, columns.index(name)])
    rgba = np.stack([points[c] for c in ("red", "green", "blue", "alpha")], axis=1)
    np.testing.assert_array_equal(rgba, doppler_colours(matrix[:, 3].astype(np.float32), 5.0))

    assert state_channel["encoding"] == sync_channel["encoding"] == "json"
    state = json.loads(state_payload)
    assert (state["frame_index"], state["carries_state"]) == (42, True)
    assert json.loads(sync_payload)["quality"] == "Unsynced"


def test_doppler_colours():
    rgba = doppler_colours(np.array([-10.0, -2.5, 0.0, 2.5, 10.0, np.nan], dtype=np.float32), 5.0)
    assert rgba.tolist() == [[0, 0, 255, 255], [128, 128, 255, 255], [255, 255, 255, 255],
                             [255, 128, 128, 255], [255, 0, 0, 255], [255, 255, 255, 255]]


class FakeClock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


@pytest.mark.parametrize("source_period, work, rate_hz, published, skipped", [
    (0.0, 0.0, 10.0, 10, 0),      # a quick source is paced to the rate, nothing lost
    (0.0, 0.25, 10.0, 5, 5),      # slow publishing: late frames are skipped, the beat is kept
    (0.2, 0.0, 10.0, 10, 0),      # a source slower than the rate is followed, not skipped
    (0.0, 0.25, None, 10, 0),     # without a rate every frame goes out
])
def test_pacing_skips_frames_whose_turn_has_passed(monkeypatch, source_period, work, rate_hz, published, skipped):
    clock = FakeClock()
    frame = source_frame()

    def frames():
        for _ in range(10):
            clock.sleep(source_period)
            yield frame

    monkeypatch.setattr("halcyn.live_view.LiveView.publish", lambda self, f: clock.sleep(work))
    stats = serve_frames(frames(), port=0, rate_hz=rate_hz, clock=clock, sleep=clock.sleep)
    assert (stats.published, stats.skipped) == (published, skipped)
