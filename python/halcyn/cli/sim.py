"""halcyn sim: run the simulated sensor."""

import click

from halcyn.cli._common import SCENES, report
from halcyn.live import parse_address
from halcyn.simulator import Simulator


def summary(stats):
    if not stats:
        return "the simulator wrote no statistics"
    peaks, beats = stats["peaks"], stats["heartbeats"]
    text = (f"sent {stats['frames']} frames in {stats['elapsed_s']:.1f} s: "
            f"{peaks['sent']} peak and {beats['sent']} heartbeat messages "
            f"({stats['datagrams']} datagrams, {stats['bytes']} bytes)")
    lost = peaks["lost"] + beats["lost"]
    if lost:
        text += f"; {lost} lost on purpose"
    sdl = stats["control"]["sdl"]
    if sdl["received"]:
        text += f"; SDL commands: {sdl['received']} received, {sdl['applied']} applied"
    return text


@click.command(
    "sim",
    context_settings={"ignore_unknown_options": True},
    epilog="Options after -- go to halcyn-sim unchanged (see halcyn-sim --help), e.g. "
           "halcyn sim --target 127.0.0.1:5678 -- --lose-heartbeat-every 3")
@click.option("--target", metavar="IP:PORT", help="Stream to one receiver.")
@click.option("--multicast", metavar="GROUP:PORT", help="Stream to a multicast group.")
@click.option("--scene", type=click.Choice(SCENES), default="box", show_default=True,
              help="What the sensor looks at.")
@click.option("--rate", type=float, default=1.0, show_default=True,
              help="1 = the sensor's real time, 2 = twice as fast, 0 = flat out.")
@click.option("--fps", type=float, help="Frame rate the sensor reports and keeps (default 10).")
@click.option("--frames", type=click.IntRange(min=1), help="Stop after this many frames.")
@click.option("--duration", type=float, help="Stop after this many seconds.")
@click.option("--loss", type=click.FloatRange(0.0, 1.0),
              help="Lose each message with this probability.")
@click.option("--garbage-per-frame", type=click.IntRange(min=0),
              help="Unparsable datagrams mixed into every frame.")
@click.option("--control", metavar="IP:PORT",
              help="Serve SDL and register requests here (port 0: any free port).")
@click.option("--start-idle", is_flag=True, help="Start idle, stream once commanded.")
@click.argument("extra", nargs=-1, type=click.UNPROCESSED)
def command(target, multicast, scene, rate, fps, frames, duration, loss, garbage_per_frame,
            control, start_idle, extra):
    """Run the simulated sensor: it streams a scene's peak and heartbeat datagrams over
    UDP until its frame or time limit, or until Ctrl+C."""
    if bool(target) == bool(multicast):
        raise click.UsageError("give one destination: --target IP:PORT or --multicast GROUP:PORT")
    args = ["--scene", scene, "--rate", rate]
    if target:
        args += ["--target", parse_address(target, "--target")]
    if multicast:
        args += ["--multicast", parse_address(multicast, "--multicast")]
    for name, value in (("--fps", fps), ("--frames", frames), ("--duration", duration),
                        ("--loss", loss), ("--garbage-per-frame", garbage_per_frame)):
        if value is not None:
            args += [name, value]
    if control:
        args += ["--control", parse_address(control, "--control", port_zero=True)]
    if start_idle:
        args.append("--start-idle")
    args += list(extra)
    simulator = Simulator(args)
    if simulator.control_addr:
        report(f"command channel at {simulator.control_addr}")
    report(f"streaming scene '{scene}' to {target or multicast} (Ctrl+C ends)")
    try:
        stats = simulator.wait()
    except KeyboardInterrupt:  # the usual way to end an open-ended run
        stats = simulator.stop()
    if stats and stats.get("error"):
        raise RuntimeError(f"halcyn-sim: {stats['error']}")
    if simulator.process.returncode not in (0, -2) and not stats:
        raise RuntimeError(f"halcyn-sim failed: {simulator.error_text}")
    report(summary(stats))
    return 0
