"""What `halcyn view --live` and `halcyn play --foxglove` share: the server's address options
and serving frames until the source ends or Ctrl+C."""

import click

from halcyn.cli._common import fail, report

DEFAULT_PORT = 8765


def server_options(command):
    """Adds --host and --port of the Foxglove WebSocket server to `command`."""
    options = [
        click.option("--host", default="127.0.0.1", show_default=True,
                     help="Address the Foxglove server listens on (0.0.0.0: every interface)."),
        click.option("--port", type=click.IntRange(0, 65535), default=DEFAULT_PORT,
                     show_default=True, help="Port of the Foxglove server (0: any free one)."),
    ]
    for option in reversed(options):
        command = option(command)
    return command


def live_view_module():
    """halcyn.live_view, or a one-line error that says what to install."""
    try:
        import halcyn.live_view as live_view
    except ModuleNotFoundError as error:
        if (error.name or "").startswith("halcyn"):
            raise
        fail(f"the live view needs the Python package foxglove-sdk ({error.name} is missing): "
             "pip install foxglove-sdk, or pip install \"halcyn-api[export]\"")
    return live_view


def serve(frames, host, port, rate_hz=None):
    """Serves `frames` to Foxglove until they end or Ctrl+C; reports what was sent."""
    live_view = live_view_module()

    def ready(view):
        report(f"Foxglove live view on ws://{host}:{view.port} \u2014 open it in the Foxglove "
               "app (Open connection, Foxglove WebSocket); Ctrl+C ends")

    try:
        stats = live_view.serve_frames(frames, host=host, port=port, rate_hz=rate_hz,
                                       on_ready=ready)
    except KeyboardInterrupt:
        report("live view ended")
        return
    report(f"{stats.published} frames served, {stats.skipped} skipped to keep up")


def serve_live(source, host, port, on_step=None):
    """Serves a live source (halcyn.live.SourceOptions) to Foxglove, the newest frame at a
    time, until the client stops or Ctrl+C."""
    from halcyn.live import live_client

    live_view = live_view_module()
    try:
        with live_client(source, on_step=on_step) as (client, _):
            serve(live_view.newest_frames(client), host, port)
    except KeyboardInterrupt:
        report("live view ended")
