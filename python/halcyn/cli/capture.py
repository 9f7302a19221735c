"""halcyn capture: a diagnostic peak capture beside a frame recording."""

import time

import click

import halcyn_api

from halcyn.cli._common import ProgressLine, fail, report, source_from, source_options
from halcyn.live import StreamStats, live_client

POLL_PAUSE = 0.002
STOP_WAIT_S = 30.0  # the writer ends at the next frame boundary


def wait_for_capture_end(client):
    limit = time.monotonic() + STOP_WAIT_S
    while client.is_diagnostic_capturing() and time.monotonic() < limit:
        time.sleep(0.01)
    return not client.is_diagnostic_capturing()


@click.command("capture")
@click.argument("peaks_output", type=click.Path(dir_okay=False))
@click.option("--record", "frames_output", type=click.Path(dir_okay=False),
              help="Also record the frames to this .hlcn file.")
@click.option("--max-frames", type=click.IntRange(min=1), help="Stop after this many frames.")
@click.option("--max-duration", type=click.FloatRange(min=0.1), metavar="SECONDS",
              help="Stop after this many seconds.")
@click.option("--overwrite", is_flag=True, help="Replace existing files.")
@click.option("--no-frame-align", "frame_align", flag_value=False, default=True,
              help="Start writing at once, mid-frame, instead of at the next frame-start "
                   "heartbeat.")
@click.option("--sim-rate", type=float, default=1.0, show_default=True,
              help="Pace of the simulated sensor (1 = real time).")
@source_options
def command(peaks_output, frames_output, max_frames, max_duration, overwrite, frame_align,
            sim_rate, **params):
    """Capture the sensor's raw peak and heartbeat stream to PEAKS_OUTPUT (a diagnostic
    .hlcn capture that starts at a frame start, unless --no-frame-align, and ends on a whole
    frame) while frames keep
    flowing, optionally recorded beside it with --record; until a limit or Ctrl+C. Replay a
    capture with `halcyn peaks-playback`."""
    source = source_from(params, diagnostic=True, sim_args=("--rate", sim_rate))
    stats = StreamStats()
    recorder = None
    if frames_output:
        recorder = halcyn_api.HalcynRecorder(frames_output, timestamp_filename=False,
                                             overwrite=overwrite)
    try:
        with ProgressLine() as progress:
            with live_client(source, on_step=progress.step) as (client, _):
                client.start_diagnostic_capture(peaks_output, overwrite=overwrite,
                                                frame_align=frame_align)
                began = time.monotonic()
                try:
                    while client.is_running() and client.is_diagnostic_capturing():
                        if max_duration and time.monotonic() - began >= max_duration:
                            break
                        if max_frames and stats.frames >= max_frames:
                            break
                        frame = client.try_receive_frame()
                        if frame is None:
                            time.sleep(POLL_PAUSE)
                            continue
                        stats.add(frame)
                        if recorder is not None:
                            recorder.record_frame(frame)
                        progress.update(f"capturing: {stats.line(client)}")
                except KeyboardInterrupt:
                    pass
                client.stop_diagnostic_capture()
                ended = wait_for_capture_end(client)
                error = client.diagnostic_capture_error()
    finally:
        if recorder is not None:
            recorder.finalize()
    if not ended:
        fail(f"the capture did not end within {STOP_WAIT_S:.0f} s of being stopped")
    if error:
        fail(f"the capture failed: {error}")
    report(f"captured the peaks behind {stats.frames} frames")
    click.echo(peaks_output)
    if frames_output:
        click.echo(frames_output)
