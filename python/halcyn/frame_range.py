"""A stretch of a recording chosen by frame number or by time, read through playback's index
(HalcynPlayback.seek / seek_time), so that a late stretch of a long file is reached at once.

A bound is a frame number (from 0; negative counts from the end, as in Python) or a time in
seconds after the recording's first frame, written with an "s" (for example "12.5s"). The
start is the first frame taken; the end is the first frame not taken (a time end: the first
frame at or after that time).
"""

import dataclasses
import re

_TIME = re.compile(r"^\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*s\s*$")


@dataclasses.dataclass(frozen=True)
class Bound:
    frame: int | None = None
    seconds: float | None = None

    def __str__(self):
        return f"{self.seconds}s" if self.seconds is not None else str(self.frame)


def parse_bound(text):
    """A Bound from "N" (frame number) or "Ts" (seconds after the first frame); ValueError
    for anything else."""
    if text is None:
        return None
    match = _TIME.match(text)
    if match:
        return Bound(seconds=float(match.group(1)))
    try:
        return Bound(frame=int(text))
    except ValueError:
        raise ValueError(f"'{text}' is neither a frame number nor a time in seconds "
                         "(such as 12.5s)") from None


def _first_timestamp(playback):
    playback.seek(0)
    frame = next(playback, None)
    return None if frame is None else frame.timestamp


def position(playback, bound, default):
    """The frame number (0 ..= len) that `bound` names in the open file, `default` for None."""
    count = len(playback)
    if bound is None:
        return default
    if bound.frame is not None:
        n = bound.frame + count if bound.frame < 0 else bound.frame
        return min(max(n, 0), count)
    start = _first_timestamp(playback)
    if start is None:
        return 0
    playback.seek_time(start + bound.seconds)
    frame = next(playback, None)
    return count if frame is None else playback.frame_index


def span(playback, start=None, end=None):
    """(first, stop) frame numbers of the stretch [start, end) of the open file."""
    first = position(playback, start, 0)
    stop = position(playback, end, len(playback))
    return first, max(first, stop)


def frames_between(playback, first, stop, loop=False):
    """Frames first .. stop-1 of the open file (again and again with `loop`). Playback must
    not loop by itself: the stretch does."""
    while True:
        playback.seek(first)
        for _ in range(first, stop):
            frame = next(playback, None)
            if frame is None:
                return
            yield frame
        if not loop or stop <= first:
            return


def recorded_rate_hz(playback, first, stop):
    """Frames a second over frames first .. stop-1 as recorded (from their timestamps), or
    None when fewer than two frames or no time passes between them."""
    if stop - first < 2:
        return None
    playback.seek(first)
    start = next(playback).timestamp
    playback.seek(stop - 1)
    end = next(playback).timestamp
    return (stop - first - 1) / (end - start) if end > start else None
