"""halcyn view: a PNG picture of one frame."""

import click

from halcyn.cli._common import ProgressLine, existing_file, fail, report, source_from
from halcyn.cli._common import source_options
from halcyn.cli._foxglove import server_options, serve_live
from halcyn.frames import NoSuchFrame, live_frame, recorded_frame
from halcyn.picture import render


@click.command("view")
@click.argument("recording", required=False)
@click.option("--frame", "frame_number", type=click.IntRange(min=0), default=0,
              show_default=True, help="Which frame of the recording (from 0).")
@click.option("-o", "--output", type=click.Path(dir_okay=False),
              help="Where to write the PNG (default: beside the recording, or frame.png).")
@click.option("--live", "serve_live_view", is_flag=True,
              help="Serve the live source to the Foxglove app (WebSocket) instead of "
                   "drawing one frame.")
@server_options
@source_options
def command(recording, frame_number, output, serve_live_view, host, port, **params):
    """Draw one frame as a PNG: its range image and a bird's-eye view coloured by Doppler
    speed. The frame comes from RECORDING (--frame N picks which) or, without one, is the
    first frame with points from a live source (--sim SCENE or --sensor IP:PORT).

    With --live the live source is served to the Foxglove app instead: a point cloud
    coloured by Doppler, the sensor state and the time-sync quality, frame by frame."""
    live = params.get("sim_scene") or params.get("sensor")
    if recording and live:
        fail("give a recording or a live source (--sim/--sensor), not both")
    if not recording and not live:
        fail("give a recording, or a live source with --sim SCENE or --sensor IP:PORT")
    if serve_live_view:
        if recording:
            fail("--live serves a live source (--sim/--sensor); serve a recording with "
                 "'halcyn play --foxglove'")
        serve_live(source_from(params), host, port, on_step=report)
        return
    try:
        if recording:
            existing_file(recording)
            frame = recorded_frame(recording, frame_number)
            default = f"{recording.removesuffix('.hlcn')}.frame{frame_number}.png"
        else:
            with ProgressLine() as progress:
                frame = live_frame(source_from(params), on_step=progress.step)
            default = "frame.png"
    except NoSuchFrame as error:
        fail(str(error))
    path = output or default
    render(frame, path)
    report(f"frame {frame.frame_index} ({frame.n_valid_points} points) drawn")
    click.echo(path)
