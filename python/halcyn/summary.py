"""What a recording holds: the container summary plus what its frames say (counts, time
span, points, device), read through the library's playback."""

import dataclasses

import halcyn_api

from halcyn.container import LogSummary, read_summary

FRAME_PROFILES = ("Frames", "StatelessFrames", "Unspecified")


@dataclasses.dataclass
class FrameSummary:
    frames: int = 0
    points: int = 0
    valid_points: int = 0
    first_index: int | None = None
    last_index: int | None = None
    first_timestamp: float | None = None
    last_timestamp: float | None = None
    devices: list = dataclasses.field(default_factory=list)
    product: str | None = None
    states: list = dataclasses.field(default_factory=list)
    with_state: int = 0


def frame_summary(path):
    summary = FrameSummary()
    with halcyn_api.HalcynPlayback(keep_invalid_points=True) as playback:
        playback.open(str(path))
        for frame in playback:
            summary.frames += 1
            summary.points += frame.n_points
            summary.valid_points += frame.n_valid_points
            if summary.first_index is None:
                summary.first_index = frame.frame_index
                summary.first_timestamp = frame.timestamp
            summary.last_index = frame.frame_index
            summary.last_timestamp = frame.timestamp
            if frame.device_id not in summary.devices:
                summary.devices.append(frame.device_id)
            state = frame.sensor_state() if frame.carries_state else None
            if state is not None:
                summary.with_state += 1
                summary.product = state.device.product_id.name
                name = state.sdl.device_state.name
                if name not in summary.states:
                    summary.states.append(name)
    return summary


def describe(path):
    """(LogSummary, FrameSummary or None) of the file at `path`."""
    log: LogSummary = read_summary(path)
    frames = frame_summary(path) if log.profile in FRAME_PROFILES else None
    return log, frames


def as_rows(log, frames):
    """(label, value) pairs for display."""
    rows = [
        ("file", log.path),
        ("size", f"{log.size} bytes"),
        ("profile", log.profile),
        ("api version", log.api_version),
        ("created", log.created.isoformat(sep=" ", timespec="seconds")),
        ("entries", ", ".join(f"{n} {name}" for name, n in log.formats.most_common())
         or "none"),
    ]
    if log.first_timestamp is not None:
        rows.append(("time span", f"{log.last_timestamp - log.first_timestamp:.3f} s"))
    if frames is not None:
        rows.append(("frames", str(frames.frames)))
        if frames.frames:
            rows += [
                ("frame indexes", f"{frames.first_index} to {frames.last_index}"),
                ("points", f"{frames.points} ({frames.valid_points} valid, "
                           f"{frames.valid_points / frames.frames:.1f} valid per frame)"),
                ("device", ", ".join(frames.devices)),
                ("product", frames.product or "none (frames without sensor state)"),
                ("sensor states", ", ".join(frames.states) or "none"),
            ]
    rows.append(("warnings", "; ".join(log.warnings) if log.warnings else "none"))
    return rows


def as_dict(log, frames):
    data = {
        "file": log.path, "size": log.size, "profile": log.profile,
        "api_version": log.api_version, "created": log.created.isoformat(),
        "entries": dict(log.formats), "warnings": list(log.warnings),
        "time_span_s": (log.last_timestamp - log.first_timestamp
                        if log.first_timestamp is not None else 0.0),
    }
    if frames is not None:
        data["frames"] = dataclasses.asdict(frames)
    return data
