"""A frame's sensor state, host state and time-sync verdict as plain JSON-ready values."""

import math

import halcyn_api

_ENUMS = tuple(getattr(halcyn_api, name) for name in (
    "SdlState", "SdlStatus", "SdlRampLength", "ProductId", "DspFrameStartToggle", "SyncQuality"))


def _plain(value):
    if isinstance(value, _ENUMS):
        return repr(value).rpartition(".")[2]  # the member name
    if isinstance(value, bool) or isinstance(value, (int, str)) or value is None:
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None  # JSON has no infinities
    if isinstance(value, (list, tuple)):
        return [_plain(v) for v in value]
    return {name: _plain(getattr(value, name)) for name in _properties(type(value))}


def _properties(cls):
    return [name for name in dir(cls)
            if not name.startswith("_") and isinstance(getattr(cls, name), property)]


def sync_quality(host_state):
    """The time-sync verdict for a frame's host state: Unsynced unless the measurement was
    fresh, then by |host - FPGA offset| (1 us Excellent, 100 us Good, 1 ms Fair, else Poor)."""
    q = halcyn_api.SyncQuality
    if host_state is None or not host_state.sync_valid:
        return q.Unsynced
    offset = abs(host_state.sync_offset_ns)
    if offset <= 1_000:
        return q.Excellent
    if offset <= 100_000:
        return q.Good
    if offset <= 1_000_000:
        return q.Fair
    return q.Poor


def state_message(frame):
    """What is known of the sensor at this frame: identity, frame index and time, and, when the
    frame carries state, the decoded sensor state and the host state."""
    message = {
        "frame_index": frame.frame_index,
        "timestamp_seconds": frame.timestamp_seconds,
        "timestamp_nanoseconds": frame.timestamp_nanoseconds,
        "device_id": frame.device_id,
        "carries_state": frame.carries_state,
    }
    if frame.carries_state:
        message["sensor_state"] = _plain(frame.sensor_state())
        message["host_state"] = _plain(frame.host_state())
    return message


def time_sync_message(frame):
    """The host-to-FPGA clock quality the frame was published with."""
    host = frame.host_state()
    message = {"frame_index": frame.frame_index, "quality": _plain(sync_quality(host))}
    if host is not None:
        message.update(valid=bool(host.sync_valid), offset_ns=host.sync_offset_ns,
                       jitter_ns=host.sync_jitter_ns, round_trip_ns=host.sync_round_trip_ns)
    return message
