#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/.

Datagrams and batcher inputs are built from the wire layout directly; the .hlcn seeds
are recorded with the halcyn_api module (PYTHONPATH must reach a build of it).

The found_* inputs beside them were kept from 10-million-execution fuzz runs for the
coverage they reach at once (chosen greedily from the minimised corpus); this script
leaves them in place."""

import json
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

OP_READ, OP_WRITE, OP_RESPONSE, OP_PEAKS, OP_HEARTBEAT, OP_SDL = 1, 2, 3, 4, 5, 6


def crc16(data: bytes) -> int:
    crc = 0
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def datagram(opcode: int, seq: int, payload: bytes, word_width=8, target=1, address=0) -> bytes:
    header = struct.pack("<BHBHBHH", opcode, seq, 0, word_width, target, address, len(payload))
    body = header + payload
    return body + struct.pack("<H", crc16(body))


def peaks_payload(ramp: int, seconds=1_700_000_000, nanos=123_456_789) -> bytes:
    raw = bytearray(147)
    struct.pack_into("<IQ", raw, 0, nanos, seconds)
    struct.pack_into("<H", raw, 12, ramp)
    for i in range(20, 147):
        raw[i] = (i * 7 + ramp) & 0xFF
    return bytes(raw)


def heartbeat_payload(frame_rate_raw: int) -> bytes:
    raw = bytearray((i * 13 + 1) & 0xFF for i in range(133))
    raw[43] = frame_rate_raw
    return bytes(raw) + peaks_payload(0, nanos=5_000)


def sdl_payload() -> bytes:
    # Idle, 10 fps, 45.0 deg, centre 0, 6.0 GHz, 16.384 us, ready for MCU
    return struct.pack("<BBHhBBB", 6, 20, 450, 0, 60, 2, 0)


def write(target: str, name: str, data: bytes) -> None:
    directory = os.path.join(CORPUS, target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def framed(settings: int, answers: int, datagrams) -> bytes:
    out = bytes([settings, answers])
    for d in datagrams:
        out += struct.pack("<H", len(d)) + d
    return out


def datagram_seeds() -> None:
    write("fuzz_datagram_parse", "peaks", datagram(OP_PEAKS, 7, peaks_payload(3)))
    write("fuzz_datagram_parse", "heartbeat", datagram(OP_HEARTBEAT, 1, heartbeat_payload(170)))
    write("fuzz_datagram_parse", "sdl", datagram(OP_SDL, 2, sdl_payload()))
    write("fuzz_datagram_parse", "read_request", datagram(OP_READ, 9, bytes(4), 32, 2, 0x40))
    write("fuzz_datagram_parse", "response", datagram(OP_RESPONSE, 9, bytes(range(16)), 32, 2))
    write("fuzz_datagram_parse", "whoami", datagram(13, 0, bytes(22)))
    write("fuzz_datagram_parse", "other", datagram(128, 0, b"\x01\x02\x03"))


def batcher_seeds() -> None:
    frame = [datagram(OP_HEARTBEAT, 0, heartbeat_payload(255))]
    frame += [datagram(OP_PEAKS, seq, peaks_payload(seq)) for seq in range(12)]
    frame += [datagram(OP_HEARTBEAT, 1, heartbeat_payload(255))]
    write("fuzz_stream_batcher", "one_frame", framed(0x84, 1, frame))
    lossy = [d for i, d in enumerate(frame) if i % 4 != 2] + frame[3:5]
    write("fuzz_stream_batcher", "loss_and_repeats", framed(0x02, 7, lossy))
    wrap = [datagram(OP_PEAKS, seq & 0xFFFF, peaks_payload(159)) for seq in (65534, 65535, 0, 1)]
    write("fuzz_stream_batcher", "wrap_and_last_ramp", framed(0x90, 3, frame[:1] + wrap))
    write("fuzz_stream_batcher", "garbage", framed(0x01, 0, [b"\x04\x00", bytes(13), frame[1][:40]]))


def config_seeds() -> None:
    seeds = {
        "empty_object": {},
        "receiver": {"receiver": {"batch_size": 8, "recv_buffer_size": 4194304,
                                  "multicast": {"group_addr": "239.1.2.3"}}},
        "sdl": {"sdl": {"target_addr": "192.168.1.10:5000", "timeout_sec": 2.5,
                        "max_retries": 3}, "observer_only": True},
        "bounds": {"bounds": {"range_min": 1.5, "range_max": None},
                   "stream_transport": "multicast"},
        "dsp": {"dsp": {"vel_corr_factor": 1.0, "peak_combine": {"cluster_min_size": 2}},
                "spatial_filter": {"point_cluster_size": 3}, "eval": {"enabled": False}},
    }
    for name, value in seeds.items():
        write("fuzz_config_json", name, json.dumps(value, indent=1).encode())
    write("fuzz_config_json", "duplicate_key", b'{"observer_only": true, "observer_only": false}')


def hlcn_seeds() -> None:
    import numpy as np
    import halcyn_api as h

    def rows(n: int, seed: int):
        rng = np.random.default_rng(seed)
        m = np.zeros((n, 12))
        m[:, 0] = rng.uniform(1, 50, n)
        m[:, 1] = rng.uniform(-0.7, 0.7, n)
        m[:, 2] = rng.uniform(-0.2, 0.2, n)
        m[:, 4] = rng.uniform(0, 30, n)
        m[:, 7] = np.arange(n)
        m[:, 9] = [1 if i % 3 else 4 for i in range(n)]
        return m

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "seed.hlcn")
        recorder = h.HalcynRecorder(path, timestamp_filename=False)
        recorder.record_frame(h.HalcynFrame.synthetic(rows(3, 1), timestamp_seconds=1_700_000_000,
                                                      frame_index=0))
        recorder.record_frame(h.HalcynFrame.stateless(rows(2, 2), timestamp_seconds=1_700_000_001,
                                                      frame_index=1))
        recorder.record_frame(h.HalcynFrame())
        recorder.finalize()
        with open(path, "rb") as f:
            data = f.read()
    write("fuzz_hlcn_reader", "three_frames", data)
    write("fuzz_hlcn_reader", "cut_mid_entry", data[: len(data) - 20])
    write("fuzz_hlcn_reader", "header_only", data[:40])


def capture_seeds() -> None:
    """A capture as the sidecar writer lays it out: the file header of a peaks log, then a
    peaks entry of two messages and a state entry, each padded to four bytes."""
    with open(os.path.join(CORPUS, "fuzz_hlcn_reader", "header_only"), "rb") as f:
        header = bytearray(f.read()[:40])
    header[10] = 4  # content profile: peaks

    def entry(index, fmt, payload):
        padded = payload + bytes(-len(payload) % 4)
        return struct.pack("<QIIIHH", 1_700_000_000, 5_000, index, len(padded), fmt, 0) + padded

    body = entry(0, 0x0401, peaks_payload(0) + peaks_payload(1))
    body += entry(1, 0x0501, bytes((i * 3) & 0xFF for i in range(154)))
    body += entry(2, 0x0401, peaks_payload(2))
    write("fuzz_peak_capture_reader", "peaks_and_state", bytes(header) + body)
    write("fuzz_peak_capture_reader", "torn_tail", bytes(header) + body[:-30])


def point_xyz_seeds() -> None:
    """A selector byte (bit 0: Doppler column, bit 1: valid points only), then raw 36-byte
    point records: a plain wall and records with NaN, infinite, huge and denormal values."""

    def point(r, az, el, doppler, drop):
        record = bytearray(36)
        struct.pack_into("<ffff", record, 0, r, az, el, doppler)
        record[32] = drop
        return bytes(record)

    wall = b"".join(point(1.0 + i, -0.7 + 0.1 * i, -0.2 + 0.03 * i, 0.5 * i, 1 if i % 3 else 4)
                    for i in range(14))
    write("fuzz_point_xyz", "wall", bytes([0]) + wall)
    write("fuzz_point_xyz", "valid_doppler", bytes([3]) + wall)
    inf, nan = float("inf"), float("nan")
    edges = [(nan, 0, 0, 0, 1), (inf, 1, 1, 0, 1), (5.0, 1e30, 0, 0, 1), (5.0, 0, -inf, 0, 1),
             (0.0, -0.0, 0, 0, 1), (1e-40, 3.0, -1.5, 0, 1)]
    write("fuzz_point_xyz", "edges", bytes([1]) + b"".join(point(*e) for e in edges))


def sdl_seeds() -> None:
    write("fuzz_sdl_command", "idle_defaults", bytes([6, 2, 0, 9]) + sdl_payload() + bytes(24))
    write("fuzz_sdl_command", "point_cloud", bytes([7, 1, 1, 0]) + bytes(range(40)))


def main() -> int:
    datagram_seeds()
    batcher_seeds()
    config_seeds()
    sdl_seeds()
    hlcn_seeds()
    capture_seeds()
    point_xyz_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
