"""What a `.hlcn` log holds at the container level: its header and the kinds of its entries,
read from the entry headers alone (payloads are skipped, not decoded). Frames themselves
are read through `halcyn_api.HalcynPlayback`."""

import collections
import dataclasses
import datetime
import os
import struct

PREFIX = struct.Struct("<4sI")  # magic, file_header_size
HEADER = struct.Struct("<HBBQIIIQ")  # version, profile, reserved, s, ns, api, entry hdr, total
ENTRY = struct.Struct("<QIIIHH")  # s, ns, index, data_size, payload_format, reserved
assert PREFIX.size == 8 and HEADER.size == 32 and ENTRY.size == 24

MAX_PAYLOAD = 64 * 1024 * 1024
PROFILES = {0: "Unspecified", 1: "Frames", 2: "StatelessFrames", 3: "UnassembledPoints",
            4: "Peaks", 5: "SensorState"}
FORMATS = {0x0000: "Unknown", 0x0101: "PointFrame", 0x0201: "StatelessPointFrame",
           0x0301: "UnassembledPoints", 0x0401: "Peaks", 0x0501: "SensorState"}
RELEASE_SUFFIX = {1: "-dev", 2: "-alpha", 3: "-beta", 4: "-rc", 6: "-deprecated", 7: "-legacy"}


class ContainerError(Exception):
    """The file is not a readable `.hlcn` log."""


def version_text(packed):
    tag = (packed & 0xFF) >> 4
    major, minor, patch = (packed >> 8) & 0xFF, (packed >> 16) & 0xFF, (packed >> 24) & 0xFF
    return f"{major}.{minor}.{patch}{RELEASE_SUFFIX.get(tag, '')}"


@dataclasses.dataclass
class LogSummary:
    path: str
    size: int
    profile: str
    created: datetime.datetime
    api_version: str
    total_entries_in_header: int
    entries: int = 0
    formats: collections.Counter = dataclasses.field(default_factory=collections.Counter)
    first_timestamp: float | None = None
    last_timestamp: float | None = None
    warnings: list = dataclasses.field(default_factory=list)


def read_summary(path):
    """Reads the header and walks the entry headers; damage inside the entry sequence ends
    the walk with a warning, as playback treats it."""
    path = os.fspath(path)
    try:
        size = os.path.getsize(path)
        handle = open(path, "rb")
    except OSError as error:
        raise ContainerError(f"cannot open {path}: {error.strerror}") from None
    with handle:
        prefix = handle.read(PREFIX.size)
        if len(prefix) < PREFIX.size:
            raise ContainerError(f"{path} is not a .hlcn log (shorter than its prefix)")
        magic, header_size = PREFIX.unpack(prefix)
        if magic != b"HLCN":
            raise ContainerError(f"{path} is not a .hlcn log (bad signature)")
        if not (header_size == 28 or 32 <= header_size <= 4096):
            raise ContainerError(f"{path} declares a {header_size}-byte file header")
        header = handle.read(header_size)
        if len(header) < header_size:
            raise ContainerError(f"{path} is truncated inside its file header")
        if header_size == 28:
            raise ContainerError(f"{path} is a pre-v1.0.0 recording; convert it first")
        version, profile, _, seconds, nanos, api, entry_header, total = HEADER.unpack_from(header)
        if version != 1 or entry_header != ENTRY.size:
            raise ContainerError(f"{path} uses log framing v{version} with {entry_header}-byte "
                                 "entry headers (this build reads v1 with 24)")
        summary = LogSummary(
            path=path, size=size, profile=PROFILES.get(profile, f"unknown ({profile})"),
            created=datetime.datetime.fromtimestamp(seconds + nanos / 1e9),
            api_version=version_text(api), total_entries_in_header=total)
        _walk_entries(handle, PREFIX.size + header_size, size, summary)
    if summary.total_entries_in_header == 0 and summary.entries:
        summary.warnings.append("the file was not finalised (its header counts no entries)")
    elif summary.total_entries_in_header not in (0, summary.entries):
        summary.warnings.append(f"the header counts {summary.total_entries_in_header} entries, "
                                f"the file holds {summary.entries}")
    return summary


def _walk_entries(handle, offset, size, summary):
    misaligned = unknown = False
    while True:
        handle.seek(offset)
        raw = handle.read(ENTRY.size)
        if not raw:
            return
        if len(raw) < ENTRY.size:
            summary.warnings.append("the recording ends inside an entry header (truncated)")
            return
        seconds, nanos, _, data_size, fmt, _ = ENTRY.unpack(raw)
        left = size - offset - ENTRY.size
        if data_size > MAX_PAYLOAD or data_size > left:
            summary.warnings.append(
                f"entry {summary.entries} claims {data_size} bytes but only {left} follow "
                "(truncated); playback ends before it")
            return
        if data_size % 4 and not misaligned:
            misaligned = True
            summary.warnings.append("an entry's size is not a multiple of 4 (corrupt?)")
        name = FORMATS.get(fmt)
        if name is None:
            name = f"{fmt:#06x}"
            if not unknown:
                unknown = True
                summary.warnings.append(f"entries of format {fmt:#06x} are skipped "
                                        "(written by a newer API)")
        summary.formats[name] += 1
        summary.entries += 1
        stamp = seconds + nanos / 1e9
        if summary.first_timestamp is None:
            summary.first_timestamp = stamp
        summary.last_timestamp = stamp
        offset += ENTRY.size + data_size
