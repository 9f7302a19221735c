"""The --start/--end options of the commands that take a stretch of a recording."""

import click

from halcyn.cli._common import fail
from halcyn.frame_range import parse_bound


def range_options(command):
    """Adds --start and --end to `command`."""
    options = [
        click.option("--start", help="First frame: a number (negative from the end), or "
                                     "seconds after the first frame (12.5s)."),
        click.option("--end", help="Stop before this frame: a number, or seconds (30s)."),
    ]
    for option in reversed(options):
        command = option(command)
    return command


def bound(text, what):
    """The parsed --start/--end value; a usage error names the option."""
    try:
        return parse_bound(text)
    except ValueError as error:
        fail(f"{what}: {error}")
