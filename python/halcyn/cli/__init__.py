"""The `halcyn` command. Each subcommand is a module of this package that defines
`command` (a click command); a new subcommand is its module plus one line in SUBCOMMANDS."""

import importlib

from halcyn.cli._common import HalcynGroup

SUBCOMMANDS = [
    "sim",
    "record",
    "play",
    "info",
    "view",
    "export",
    "capture",
    "peaks_playback",
]


def build_group():
    group = HalcynGroup(
        name="halcyn",
        help="Record, play back, inspect and picture the Tarsel sensor's frames, and run "
             "the simulated sensor.",
        params=HalcynGroup.common_params())
    for name in SUBCOMMANDS:
        group.add_command(importlib.import_module(f"halcyn.cli.{name}").command)
    return group


cli = build_group()


def main(args=None):
    cli.main(args=args, prog_name="halcyn")
