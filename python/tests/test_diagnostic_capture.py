"""Diagnostic capture of the raw peak stream, end to end: the real client against the
simulator over loopback multicast, with a plain socket in the same group receiving exactly
what the simulator sent, so the capture can be compared byte for byte."""

import ctypes
import socket
import struct
import threading

import pytest

import halcyn_api as h
from live_sim import (TEST_CHANNEL_CAPACITY, Simulator, collect_frames, free_udp_port,
                      simulator_path, unicast_config, wait_until)

pytestmark = pytest.mark.skipif(not simulator_path().exists(),
                                reason="the sensor simulator is not built")

HEADER = 11          # datagram envelope before the payload
PEAKS_OPCODE, HEARTBEAT_OPCODE = 4, 5
PEAKS_BYTES = 147
EMBEDDED_RAMP = 133  # offset of the heartbeat's embedded ramp in its payload
RAMP_COUNT = 12      # offset of the ramp count in a peaks payload


def ramp_of(payload):
    return struct.unpack_from("<H", payload, RAMP_COUNT)[0]


class GroupListener:
    """Receives every datagram of a multicast group on loopback, in a thread."""

    def __init__(self, group, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16 * 1024 * 1024)
        self.sock.bind(("0.0.0.0", port))
        self.sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                             socket.inet_aton(group) + socket.inet_aton("127.0.0.1"))
        self.sock.settimeout(0.2)
        self.datagrams = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            try:
                self.datagrams.append(self.sock.recv(2048))
            except socket.timeout:
                continue

    def close(self):
        self.running = False
        self.thread.join()
        self.sock.close()

    def peaks_stream(self):
        """The peaks payloads the client's receiver hands on, in order, each with whether it
        is the ramp embedded in a heartbeat (the first ramp after a frame-start heartbeat)."""
        out = []
        for d in self.datagrams:
            if d[0] == PEAKS_OPCODE:
                out.append((bytes(d[HEADER:HEADER + PEAKS_BYTES]), False))
            elif d[0] == HEARTBEAT_OPCODE:
                start = HEADER + EMBEDDED_RAMP
                out.append((bytes(d[start:start + PEAKS_BYTES]), True))
        return out


def capture_config(port, group, diagnostic_mode=True):
    config = h.TarselConfig()
    config.set_stream_transport(h.StreamTransport.Multicast)
    config.set_bind_addr(f"0.0.0.0:{port}")
    config.set_group_addr(group)
    config.set_interface_addr("127.0.0.1")
    config.set_observer_only(True)
    config.set_use_msg_timestamp(True)
    config.set_receiver_channel_capacity(TEST_CHANNEL_CAPACITY)
    config.set_diagnostic_mode(diagnostic_mode)
    return config


def read_capture(path):
    return list(h.PeakCaptureReader(path))


def test_a_capture_started_mid_stream_holds_whole_frames_exactly_as_sent(tmp_path):
    port, group = free_udp_port(), "239.255.48.97"
    listener = GroupListener(group, port)
    client = h.TarselClient(capture_config(port, group))
    client.start()
    path = tmp_path / "support" / "capture.hlcn"
    try:
        assert client.try_receive_frame() is None
        with Simulator("--multicast", f"{group}:{port}", "--frames", 16, "--fps", 20,
                       "--rate", 0.2, "--scene", "wall") as sim:
            assert len(collect_frames(client, 2)) == 2
            client.start_diagnostic_capture(path)  # path-like; missing directory created
            assert client.is_diagnostic_capturing()
            assert len(collect_frames(client, 3)) == 3
            client.stop_diagnostic_capture()
            assert wait_until(lambda: not client.is_diagnostic_capturing(), timeout=30)
            sim.stats()
        assert client.diagnostic_capture_error() is None
    finally:
        client.stop()
        listener.close()

    entries = read_capture(path)
    assert entries[0][0] == "state"
    captured = [payload[i:i + PEAKS_BYTES]
                for kind, _, payload in entries if kind == "peaks"
                for i in range(0, len(payload), PEAKS_BYTES)]
    assert len(captured) > 2720  # more than one frame of 20 fps ramps
    assert sum(1 for kind, _, _ in entries if kind == "state") >= 2

    sent = listener.peaks_stream()
    payloads = [p for p, _ in sent]
    start = payloads.index(captured[0])
    # Byte-identical and complete: the capture is one unbroken run of what was sent ...
    assert payloads[start:start + len(captured)] == captured
    # ... that begins with a frame-start heartbeat's ramp and ends at a frame boundary.
    assert sent[start][1]
    end = start + len(captured)
    assert end < len(sent)
    assert sent[end][1] or ramp_of(sent[end][0]) < ramp_of(sent[end - 1][0])


@pytest.fixture
def running_client():
    port = free_udp_port()
    client = h.TarselClient(unicast_config(port, diagnostic_mode=True))
    client.start()
    yield client
    client.stop()


def test_start_refusals_name_their_reason(tmp_path, running_client):
    plain = h.TarselClient(unicast_config(free_udp_port()))
    plain.start()
    try:
        with pytest.raises(RuntimeError, match="^diagnostic capture requires diagnostic_mode; "
                                               "enable it in the client config before "
                                               "connecting$"):
            plain.start_diagnostic_capture(str(tmp_path / "a.hlcn"))
    finally:
        plain.stop()

    stopped = h.TarselClient(unicast_config(free_udp_port(), diagnostic_mode=True))
    with pytest.raises(RuntimeError,
                       match="^cannot start a diagnostic capture: client is not running$"):
        stopped.start_diagnostic_capture(tmp_path / "b.hlcn")

    running_client.start_diagnostic_capture(tmp_path / "c.hlcn")
    with pytest.raises(RuntimeError, match="^a diagnostic capture is already in progress$"):
        running_client.start_diagnostic_capture(tmp_path / "d.hlcn")
    assert not (tmp_path / "d.hlcn").exists()

    # Without a stream the capture never aligns: asked to stop, it ends empty and says so.
    running_client.stop_diagnostic_capture()
    assert wait_until(lambda: not running_client.is_diagnostic_capturing(), timeout=30)
    assert running_client.diagnostic_capture_error() == (
        "no peaks captured — the capture ended before its first frame-start heartbeat")

    # A finished capture is replaced; an existing file is refused unless overwriting.
    with pytest.raises(RuntimeError, match="already exists — refusing to overwrite it"):
        running_client.start_diagnostic_capture(tmp_path / "c.hlcn")
    running_client.start_diagnostic_capture(tmp_path / "c.hlcn", overwrite=True)
    assert running_client.is_diagnostic_capturing()
    assert running_client.diagnostic_capture_error() is None
    with pytest.raises(TypeError):
        running_client.start_diagnostic_capture(tmp_path / "e.hlcn", overwrite=1)


def test_stop_ends_an_attached_capture(tmp_path, running_client):
    running_client.start_diagnostic_capture(tmp_path / "c.hlcn")
    running_client.stop()
    assert not running_client.is_diagnostic_capturing()
    assert running_client.diagnostic_capture_error() is None  # dropped with the stop
    assert read_capture(tmp_path / "c.hlcn") == []


LIB = ctypes.CDLL(h.__file__)


def declare(name, restype, *argtypes):
    fn = getattr(LIB, name)
    fn.restype = restype
    fn.argtypes = list(argtypes)
    return fn


HANDLE = ctypes.c_void_p
c_start = declare("tarsel_client_start_diagnostic_capture", ctypes.c_bool, HANDLE,
                  ctypes.c_char_p, ctypes.c_bool)
c_stop = declare("tarsel_client_stop_diagnostic_capture", None, HANDLE)
c_capturing = declare("tarsel_client_is_diagnostic_capturing", ctypes.c_bool, HANDLE)
c_error = declare("tarsel_client_diagnostic_capture_error", ctypes.c_size_t, HANDLE,
                  ctypes.c_char_p, ctypes.c_size_t)
config_new = declare("tarsel_config_new", HANDLE)
config_free = declare("tarsel_config_free", None, HANDLE)
config_set_bind = declare("tarsel_config_set_bind_addr", None, HANDLE, ctypes.c_char_p)
config_set_diagnostic = declare("tarsel_config_set_diagnostic_mode", None, HANDLE, ctypes.c_bool)
client_new = declare("tarsel_client_new", HANDLE, HANDLE)
client_start = declare("tarsel_client_start", ctypes.c_bool, HANDLE)
client_free = declare("tarsel_client_free", None, HANDLE)


def test_c_functions(tmp_path):
    config = config_new()
    config_set_bind(config, f"127.0.0.1:{free_udp_port()}".encode())
    config_set_diagnostic(config, True)
    client = client_new(config)
    config_free(config)
    try:
        path = str(tmp_path / "c.hlcn").encode()
        assert not c_start(client, path, False)  # not started
        assert client_start(client)
        assert not c_start(client, None, False)
        assert not c_start(client, b"\xff\xfe.hlcn", False)
        assert not c_start(None, path, False)
        assert c_start(client, path, False)
        assert c_capturing(client)
        assert c_error(client, None, 0) == 0  # still running
        c_stop(client)
        assert wait_until(lambda: not c_capturing(client), timeout=30)
        text = "no peaks captured — the capture ended before its first frame-start heartbeat"
        size = c_error(client, None, 0)
        assert size == len(text.encode())
        buf = ctypes.create_string_buffer(10)
        assert c_error(client, buf, 10) == size
        assert buf.value == text.encode()[:9]
        buf = ctypes.create_string_buffer(size + 1)
        c_error(client, buf, size + 1)
        assert buf.value.decode() == text
    finally:
        client_free(client)
    assert not c_capturing(None)
    assert c_error(None, None, 0) == 0
    c_stop(None)
