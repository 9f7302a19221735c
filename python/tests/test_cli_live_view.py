"""`halcyn view --live` and `halcyn play --foxglove` as a user runs them, watched by a plain
Foxglove WebSocket client."""
import asyncio
import os
import re
import signal
import subprocess
import sys
import threading

import pytest

from test_live_view import TIMEOUT_S, first_message, protobuf_class

ADDRESS = re.compile(rb"Foxglove live view on ws://127\.0\.0\.1:(\d+)")


def start(*args):
    """Runs `halcyn ARGS` and returns (process, port) once its server listens."""
    process = subprocess.Popen([sys.executable, "-m", "halcyn", *map(str, args), "--port", "0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=os.environ.copy())
    lines = []
    found = threading.Event()

    def read():
        for line in process.stderr:
            lines.append(line)
            if ADDRESS.search(line):
                found.set()

    threading.Thread(target=read, daemon=True).start()
    if not found.wait(TIMEOUT_S * 2):
        process.kill()
        pytest.fail(b"".join(lines).decode(errors="replace") or "no server address printed")
    port = int(next(ADDRESS.search(line).group(1) for line in lines if ADDRESS.search(line)))
    return process, port


def first_cloud(port):
    channel, _, payload = asyncio.run(asyncio.wait_for(first_message(port, "/halcyn/points"), TIMEOUT_S))
    return protobuf_class(channel["schemaName"], channel["schema"]).FromString(payload)


def test_view_live_serves_the_simulated_sensor():
    process, port = start("view", "--live", "--sim", "box")
    try:
        cloud = first_cloud(port)
        assert len(cloud.data) // cloud.point_stride > 1000  # a frame of the box scene
        assert {f.name for f in cloud.fields} >= {"x", "y", "z", "doppler_mps", "red", "blue"}
    finally:
        process.send_signal(signal.SIGINT)
        process.wait(TIMEOUT_S)


def test_play_foxglove_serves_a_recording(tmp_path):
    import numpy as np
    from halcyn_api import HalcynFrame, HalcynRecorder

    path = tmp_path / "r.hlcn"
    with HalcynRecorder(str(path), timestamp_filename=False) as rec:
        for i in range(3):
            m = np.zeros((5 + i, 12))
            m[:, 0] = 3.0
            m[:, 9] = 1
            rec.record_frame(HalcynFrame.stateless(m, frame_index=i, timestamp_seconds=1_767_225_600 + i))
    process, port = start("play", path, "--foxglove", "--loop", "--start", "1", "--end", "2")
    try:
        cloud = first_cloud(port)
        assert len(cloud.data) // cloud.point_stride == 6  # frame 1 only, again and again
    finally:
        process.send_signal(signal.SIGINT)
        process.wait(TIMEOUT_S)
