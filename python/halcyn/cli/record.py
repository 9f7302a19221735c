"""halcyn record: frames from a sensor or the simulated sensor into .hlcn recordings."""

import os
import time

import click

import halcyn_api

from halcyn.cli._common import ProgressLine, report, source_from, source_options
from halcyn.live import StreamStats, live_client

POLL_PAUSE = 0.002  # between empty polls of the client


def recorder_options(command):
    options = [
        click.option("--frames-per-file", type=int, help="Start a new file after N frames."),
        click.option("--duration-per-file", type=int, metavar="SECONDS",
                     help="Start a new file after this many seconds."),
        click.option("--size-per-file", "size_per_file_mb", type=int, metavar="MB",
                     help="Start a new file when one reaches this size."),
        click.option("--max-frames", "max_total_frames", type=int,
                     help="Stop after this many frames in all."),
        click.option("--max-duration", "max_total_duration", type=int, metavar="SECONDS",
                     help="Stop after this many seconds in all."),
        click.option("--max-size", "max_total_size_mb", type=int, metavar="MB",
                     help="Stop when all files together reach this size."),
        click.option("--timestamp/--no-timestamp", "timestamp_filename", default=True,
                     show_default=True, help="Put the recording's start time in file names."),
        click.option("--overwrite", is_flag=True, help="Replace existing files."),
    ]
    for option in reversed(options):
        command = option(command)
    return command


RECORDER_KEYS = ("timestamp_filename", "frames_per_file", "duration_per_file",
                 "size_per_file_mb", "max_total_frames", "max_total_duration",
                 "max_total_size_mb", "overwrite")


def record_live(client, recorder, progress, stats, files):
    """Records every frame until a total limit, the end of the stream or Ctrl+C."""
    last_update = 0.0
    while client.is_running():
        frame = client.try_receive_frame()
        if frame is None:
            time.sleep(POLL_PAUSE)
            continue
        stats.add(frame)
        status = recorder.record_frame(frame)
        if not files or files[-1] != recorder.current_file_path:
            files.append(recorder.current_file_path)
        now = time.monotonic()
        if now - last_update > 0.25:
            progress.update(f"recording: {stats.line(client)} | "
                            f"{recorder.frames_recorded} recorded in {recorder.split_count} "
                            f"file(s)")
            last_update = now
        if status == halcyn_api.RecordStatus.STOP:
            return "a total limit was reached"
    return "the client stopped (Ctrl+C or end of process)"


@click.command("record")
@click.argument("output", type=click.Path(dir_okay=False))
@source_options
@recorder_options
@click.option("--fps", "frame_rate_fps", type=float,
              help="Frame rate to command with PointCloud.")
@click.option("--sim-rate", type=float, default=1.0, show_default=True,
              help="Pace of the simulated sensor (1 = real time).")
def command(output, frame_rate_fps, sim_rate, **params):
    """Record frames into OUTPUT (a .hlcn path; split files are numbered beside it), from a
    sensor (--sensor) or the simulated sensor (--sim SCENE), until a limit or Ctrl+C.

    \b
    Examples:
      halcyn record run.hlcn --sim wall --max-frames 50
      halcyn record run.hlcn --sensor 192.168.1.128:1234 --bind 0.0.0.0:5678 \\
          --frames-per-file 600 --max-duration 3600
    """
    source = source_from(params, frame_rate_fps=frame_rate_fps,
                         sim_args=("--rate", sim_rate))
    limits = {key: params[key] for key in RECORDER_KEYS}
    stats = StreamStats()
    files = []
    ended = "Ctrl+C"
    # The recorder first: a mistake in its options shows before anything starts.
    with halcyn_api.HalcynRecorder(output, **limits) as recorder:
        try:
            with ProgressLine() as progress:
                with live_client(source, on_step=progress.step) as (client, _):
                    try:
                        ended = record_live(client, recorder, progress, stats, files)
                    except KeyboardInterrupt:
                        pass
        finally:
            if recorder.frames_recorded == 0:
                first = recorder.current_file_path
                recorder.finalize()
                os.remove(first)  # an empty file would only mislead
    report(f"recorded {recorder.frames_recorded} frames ({stats.points_per_frame:.0f} points "
           f"per frame, {stats.dropped_ramps} dropped ramps, {stats.missed_frames} missed "
           f"frames) in {stats.elapsed:.1f} s; stopped: {ended}")
    for path in files:
        click.echo(path)
