"""halcyn info: what a .hlcn file holds."""

import json

import click

from halcyn.cli._common import console, existing_file
from halcyn.summary import as_dict, as_rows, describe


@click.command("info")
@click.argument("files", nargs=-1, required=True)
@click.option("--json", "as_json", is_flag=True, help="Print one JSON object per file.")
def command(files, as_json):
    """Tell what each .hlcn file holds: profile, frames, time span, points, device, api
    version and any warnings (a truncated or damaged file, entries of a newer API)."""
    for path in files:
        existing_file(path)
    out = console(stderr=False)
    for path in files:
        log, frames = describe(path)
        if as_json:
            click.echo(json.dumps(as_dict(log, frames)))
            continue
        from rich.table import Table

        table = Table(show_header=False, box=None, pad_edge=False)
        table.add_column(style="bold")
        table.add_column(overflow="fold")
        for label, value in as_rows(log, frames):
            table.add_row(label, value)
        out.print(table)
