"""halcyn export: a frame or a recording in the formats other point-cloud tools read."""

import pathlib

import click

import halcyn_api

from halcyn import export
from halcyn.cli._common import ProgressLine, existing_file, fail, report
from halcyn.cli._range import bound, range_options
from halcyn.frame_range import frames_between, span

SUFFIXES = {".ply": "ply", ".las": "las", ".mcap": "mcap"}


def format_of(output, chosen):
    if chosen:
        return chosen
    found = SUFFIXES.get(pathlib.Path(output).suffix.lower())
    if found is None:
        fail(f"cannot tell the format from '{output}': name it .ply, .las or .mcap, "
             "or give --format (a ROS 2 bag is a folder: --format rosbag)")
    return found


@click.command("export")
@click.argument("recording")
@click.option("-o", "--output", required=True, type=click.Path(),
              help="The file to write (a folder for a ROS 2 bag).")
@click.option("--format", "format_name", type=click.Choice(sorted(export.FORMATS)),
              help="ply (one frame), las, mcap or rosbag (default: from the output's suffix).")
@click.option("--frame", "frame_number", type=int, default=None,
              help="Export this frame alone (from 0; negative counts from the end). PLY "
                   "takes frame 0 unless told.")
@range_options
@click.option("--keep-invalid", is_flag=True, help="Keep the frames' invalid points.")
@click.option("--overwrite", is_flag=True, help="Replace an existing output.")
def command(recording, output, format_name, frame_number, start, end, keep_invalid, overwrite):
    """Write RECORDING (or a stretch of it, or one frame) as PLY, LAS 1.4, MCAP for Foxglove
    or a ROS 2 bag. Each point keeps x, y, z, its Doppler velocity and its other fields.

    The format libraries are installed with: pip install "halcyn-api[export]"."""
    existing_file(recording)
    format_name = format_of(output, format_name)
    if frame_number is not None and (start or end):
        fail("give --frame or --start/--end, not both")
    if format_name == "ply" and (start or end):
        fail("a PLY file holds one frame: choose it with --frame")
    try:
        write = export.writer(format_name)
    except export.MissingExportLibrary as error:
        fail(str(error))
    with halcyn_api.HalcynPlayback(keep_invalid_points=keep_invalid) as playback:
        playback.open(recording)
        count = len(playback)
        if frame_number is not None or format_name == "ply":
            n = 0 if frame_number is None else frame_number
            if not -count <= n < count:
                fail(f"{recording} holds {count} frames; there is no frame {n}")
            first, stop = (n + count) % count, (n + count) % count + 1
        else:
            first, stop = span(playback, bound(start, "--start"), bound(end, "--end"))
        if stop <= first:
            fail(f"no frames between {start or 0} and {end or 'the end'} in {recording}")
        with ProgressLine() as progress:
            def frames():
                for done, frame in enumerate(frames_between(playback, first, stop), 1):
                    progress.update(f"exporting: frame {done} of {stop - first}")
                    yield frame

            if format_name == "ply":
                points = write(next(frames()), output, overwrite=overwrite)
                written = 1
            else:
                written, points = write(frames(), output, overwrite=overwrite)
    report(f"{written} frame{'s' if written != 1 else ''}, {points} points written as {format_name}")
    click.echo(output)
