"""halcyn peaks-playback: a diagnostic capture replayed into frames."""

import json
import os
import pathlib
import shutil
import subprocess

import click

from halcyn.cli._common import existing_file, fail, report


def tool_path():
    """`halcyn-peaks-playback`: installed with this package, or beside the simulator in the
    build tree, or on the PATH."""
    import halcyn_api

    installed = pathlib.Path(__file__).resolve().parents[1] / "bin" / "halcyn-peaks-playback"
    build = (pathlib.Path(halcyn_api.__file__).resolve().parents[2] / "tools" /
             "peaks_playback" / "halcyn-peaks-playback")
    for candidate in (installed, build):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("halcyn-peaks-playback")
    if found:
        return pathlib.Path(found)
    fail("halcyn-peaks-playback is not installed (build the tools)")


@click.command("peaks-playback")
@click.argument("capture")
@click.argument("output", type=click.Path(dir_okay=False))
@click.option("--config", "config_path", type=click.Path(dir_okay=False),
              help="Client configuration (JSON) whose pipeline settings to use.")
@click.option("--overwrite", is_flag=True, help="Replace an existing OUTPUT.")
def command(capture, output, config_path, overwrite):
    """Replay a diagnostic peak CAPTURE through the point pipeline into a frame recording
    OUTPUT (.hlcn), which `halcyn play`, `info` and `view` then read like any recording."""
    existing_file(capture)
    args = [str(tool_path()), capture, output]
    if config_path:
        args += ["--config", existing_file(config_path)]
    if overwrite:
        args.append("--overwrite")
    env = dict(os.environ)
    env.setdefault("HALCYN_LOG", "warn")
    result = subprocess.run(args, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        problem = result.stderr.strip().splitlines()
        fail(problem[-1].removeprefix("halcyn-peaks-playback: ") if problem
             else f"halcyn-peaks-playback failed ({result.returncode})")
    summary = json.loads(result.stdout)
    report(f"replayed {summary['peak_messages']} peak messages and {summary['heartbeats']} "
           f"heartbeats into {summary['frames']} frames ({summary['points']} points)")
    click.echo(summary["output"])
