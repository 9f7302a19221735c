"""Single frames out of recordings and live sources."""

import time

import halcyn_api

from halcyn.live import live_client


class NoSuchFrame(Exception):
    pass


def recorded_frame(path, index=0):
    """The `index`-th frame (from 0; negative counts from the end) of the recording at
    `path`, reached through playback's frame index."""
    with halcyn_api.HalcynPlayback() as playback:
        playback.open(str(path))
        count = len(playback)
        if not -count <= index < count:
            raise NoSuchFrame(f"{path} holds {count} frames; there is no frame {index}")
        playback.seek(index)
        return next(playback)


def live_frame(source, timeout=30.0, on_step=None):
    """The first frame with points from a live source."""
    with live_client(source, on_step=on_step) as (client, _):
        limit = time.monotonic() + timeout
        while client.is_running() and time.monotonic() < limit:
            frame = client.try_receive_frame()
            if frame is None:
                time.sleep(0.002)
            elif frame.n_valid_points:
                return frame
    raise NoSuchFrame(f"no frame with points arrived within {timeout:.0f} s")
