"""halcyn play: play a recording back through the library's playback."""

import dataclasses
import time

import click

import halcyn_api

from halcyn.cli._common import ProgressLine, existing_file, report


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
def command(recording, rate, loop, keep_invalid, max_frames, each):
    """Play RECORDING back (paced or as fast as possible, once or in a loop) and print
    statistics of what was played."""
    existing_file(recording)
    stats = PlayStats()
    began = time.monotonic()
    with halcyn_api.HalcynPlayback(rate=playback_rate(rate), loopback=loop,
                                   keep_invalid_points=keep_invalid) as playback:
        playback.open(recording)
        with ProgressLine() as progress:
            try:
                for frame in playback:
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
