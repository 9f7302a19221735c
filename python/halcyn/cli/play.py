"""halcyn play: play a recording back through the library's playback."""

import dataclasses
import itertools
import time

import click

import halcyn_api

from halcyn.cli._common import ProgressLine, existing_file, report
from halcyn.cli._foxglove import serve, server_options
from halcyn.cli._range import bound, range_options
from halcyn.frame_range import frames_between, recorded_rate_hz, span


@dataclasses.dataclass
class PlayStats:
    frames: int = 0
    points: int = 0
    first_timestamp: float | None = None
    last_timestamp: float | None = None
    index_gaps: int = 0
    loops: int = 0
    last_index: int | None = None

    def add(self, frame, playback):
        self.frames += 1
        self.points += frame.n_points
        if self.first_timestamp is None:
            self.first_timestamp = frame.timestamp
        if playback.frame_index == 0 and self.frames > 1:
            self.loops += 1
            self.last_index = None
        self.last_timestamp = frame.timestamp
        index = frame.frame_index
        if self.last_index is not None and index != self.last_index + 1:
            self.index_gaps += 1
        self.last_index = index

    def lines(self, wall_seconds):
        span = ((self.last_timestamp or 0.0) - (self.first_timestamp or 0.0)
                if self.frames else 0.0)
        per_frame = self.points / self.frames if self.frames else 0.0
        rate = self.frames / wall_seconds if wall_seconds > 0 else 0.0
        return [
            f"frames:           {self.frames}" + (f" ({self.loops} loops)" if self.loops else ""),
            f"points per frame: {per_frame:.1f}",
            f"recorded span:    {span:.3f} s",
            f"played in:        {wall_seconds:.3f} s ({rate:.1f} frames/s)",
            f"frame-index gaps: {self.index_gaps}",
        ]


def playback_rate(rate):
    return None if rate is None or rate == 0 else rate


@click.command("play")
@click.argument("recording")
@click.option("--rate", type=float, default=None,
              help="Pace: 1 = as recorded, 2 = twice as fast (default: as fast as possible).")
@click.option("--loop", is_flag=True, help="Start again at the end (Ctrl+C ends).")
@click.option("--keep-invalid", is_flag=True, help="Keep the frames' invalid points.")
@click.option("--max-frames", type=click.IntRange(min=1), help="Stop after this many frames.")
@click.option("--each", is_flag=True, help="Print a line for every frame.")
@range_options
@click.option("--foxglove", is_flag=True,
              help="Serve the frames to the Foxglove app (WebSocket) at the recorded frame "
                   "rate times --rate, skipping frames rather than falling behind.")
@server_options
def command(recording, rate, loop, keep_invalid, max_frames, each, start, end, foxglove,
            host, port):
    """Play RECORDING back (paced or as fast as possible, once or in a loop) and print
    statistics of what was played. --start/--end play a stretch of it (frame numbers or
    seconds, reached at once through the recording's index); --foxglove serves the
    frames to the Foxglove app instead."""
    existing_file(recording)
    stats = PlayStats()
    began = time.monotonic()
    ranged = start is not None or end is not None
    # A stretch loops by seeking back to its start; the live view paces frames itself.
    with halcyn_api.HalcynPlayback(rate=None if foxglove else playback_rate(rate),
                                   loopback=loop and not ranged and not foxglove,
                                   keep_invalid_points=keep_invalid) as playback:
        playback.open(recording)
        first, stop = span(playback, bound(start, "--start"), bound(end, "--end"))
        frames = (frames_between(playback, first, stop, loop=loop)
                  if ranged or foxglove else playback)
        if foxglove:
            rate_hz = (recorded_rate_hz(playback, first, stop) or 10.0) * (rate or 1.0)
            serve(itertools.islice(frames, max_frames), host, port, rate_hz=rate_hz)
            return
        with ProgressLine() as progress:
            try:
                for frame in frames:
                    stats.add(frame, playback)
                    if each:
                        click.echo(repr(frame))
                    progress.update(f"playing: frame {stats.frames}, index {frame.frame_index},"
                                    f" {frame.n_points} points")
                    if max_frames and stats.frames >= max_frames:
                        break
            except KeyboardInterrupt:
                pass
    for line in stats.lines(time.monotonic() - began):
        click.echo(line)
    if stats.frames == 0:
        report(f"{recording} holds no frames")
