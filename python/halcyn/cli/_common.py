"""What every subcommand shares: one-line errors, logging set-up, progress output and the
options that choose a live source."""

import os
import sys

import click

import halcyn_api

from halcyn.container import ContainerError
from halcyn.live import SourceError, SourceOptions
from halcyn.simulator import SimulatorError

# Failures that are the user's or the environment's, not the program's: reported as one
# line and a non-zero exit. Anything else (HalcynInternalError included) keeps its trace.
USER_FAILURES = (OSError, ValueError, RuntimeError, SourceError, SimulatorError,
                 ContainerError)

INTERRUPTED = 130  # the shell's code for a process ended by Ctrl+C


class UserError(click.ClickException):
    """A mistake reported as one line."""

    def __init__(self, message):
        super().__init__(one_line(message))


def one_line(message):
    return " ".join(str(message).split())


def fail(message):
    raise UserError(message)


def existing_file(path):
    if not os.path.exists(path):
        fail(f"{path}: no such file")
    if os.path.isdir(path):
        fail(f"{path} is a directory, not a file")
    return path


class HalcynGroup(click.Group):
    """The command group: errors become one line on standard error and an exit code
    (1 failure, 2 usage mistake, 130 Ctrl+C), never a traceback."""

    @staticmethod
    def common_params():
        return [click.Option(["--log-level"], default="warn", show_default=True,
                             type=click.Choice(["off", "error", "warn", "info", "debug",
                                                "trace"]),
                             help="Library log level (HALCYN_LOG, when set, wins).")]

    def invoke(self, ctx):
        setup_logging(ctx.params.get("log_level", "warn"))
        try:
            return super().invoke(ctx)
        except (click.exceptions.Exit, click.ClickException, click.Abort):
            raise  # click's own ends (--help, usage mistakes) are not failures to wrap
        except USER_FAILURES as error:
            raise UserError(error) from None

    def main(self, args=None, prog_name=None, **extra):
        extra.pop("standalone_mode", None)
        try:
            code = super().main(args=args, prog_name=prog_name, standalone_mode=False,
                                **extra)
        except click.UsageError as error:
            hint = (f" (see '{error.ctx.command_path} --help')" if error.ctx else "")
            click.echo(f"Error: {one_line(error.format_message())}{hint}", err=True)
            sys.exit(error.exit_code)
        except click.ClickException as error:
            click.echo(f"Error: {one_line(error.format_message())}", err=True)
            sys.exit(error.exit_code)
        except (click.Abort, KeyboardInterrupt):
            click.echo("Interrupted.", err=True)
            sys.exit(INTERRUPTED)
        sys.exit(code if isinstance(code, int) else 0)


_logging_ready = False


def setup_logging(level):
    """Installs the library's logger once per process, at `level` unless HALCYN_LOG is set."""
    global _logging_ready
    if _logging_ready:
        return
    os.environ.setdefault("HALCYN_LOG", level)
    try:
        halcyn_api.init_halcyn_logging()
    except RuntimeError:
        pass  # the host program installed it already
    _logging_ready = True


def console(stderr=True):
    from rich.console import Console

    return Console(stderr=stderr, highlight=False)


def report(text):
    """A line for the user on standard error (standard output carries results)."""
    click.echo(text, err=True)


# Options choosing a live source --------------------------------------------------------------

SCENES = ["wall", "box", "sky"]


def source_options(command):
    """Adds the options of a live source to `command` (applied bottom-up)."""
    options = [
        click.option("--sensor", metavar="IP:PORT",
                     help="The sensor's command address (default: the configuration's)."),
        click.option("--sim", "sim_scene", type=click.Choice(SCENES), default=None,
                     help="Start the simulated sensor with this scene instead."),
        click.option("--bind", metavar="IP:PORT",
                     help="Where the stream arrives (default: the configuration's)."),
        click.option("--multicast-group", "group", metavar="IP",
                     help="Receive the stream from this multicast group."),
        click.option("--interface", metavar="IP",
                     help="Local interface address for the multicast group."),
        click.option("--config", "config_path", type=click.Path(dir_okay=False),
                     help="Client configuration (JSON) to start from."),
        click.option("--observer", is_flag=True,
                     help="Only listen: never command the sensor."),
        click.option("--point-cloud/--no-point-cloud", default=None,
                     help="Command PointCloud first (default: with --sim only)."),
    ]
    for option in reversed(options):
        command = option(command)
    return command


def source_from(params, **extra):
    config_path = params.get("config_path")
    if config_path:
        existing_file(config_path)
    return SourceOptions(sensor=params.get("sensor"), sim_scene=params.get("sim_scene"),
                         bind=params.get("bind"), group=params.get("group"),
                         interface=params.get("interface"), config_path=config_path,
                         observer=params.get("observer", False),
                         point_cloud=params.get("point_cloud"), **extra)


class ProgressLine:
    """A live line that rewrites itself on a terminal and stays quiet elsewhere."""

    def __init__(self):
        from rich.live import Live

        self._console = console()
        self._live = Live("", console=self._console, refresh_per_second=4, transient=True)

    def __enter__(self):
        self._live.__enter__()
        return self

    def update(self, text):
        self._live.update(text)

    def step(self, text):
        if self._console.is_terminal:
            self._console.print(f"[dim]{text}…[/dim]")

    def __exit__(self, *exc):
        return self._live.__exit__(*exc)
