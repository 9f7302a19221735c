"""The whole system at work without hardware: the simulated sensor, a primary client that
commands it to PointCloud, about ten seconds of live frames recorded to a .hlcn file, the
recording played back, and a picture of one of its frames.

Run by `make demo`; the files stay in demo-output/ (or the directory given)."""

import argparse
import os
import pathlib
import sys
import time

from rich.console import Console
from rich.live import Live

import halcyn_api
from halcyn.live import SourceOptions, StreamStats, live_client
from halcyn.picture import render
from halcyn.summary import as_rows, describe


def stream_and_record(out, seconds, console):
    recording = out / "demo.hlcn"
    stats = StreamStats()
    source = SourceOptions(sim_scene="box")
    with halcyn_api.HalcynRecorder(str(recording), timestamp_filename=False,
                                   overwrite=True) as recorder:
        with live_client(source, on_step=lambda text: console.print(f"  {text}")) as (client,
                                                                                       _):
            console.print(f"  streaming for {seconds:.0f} s and recording to {recording}")
            last_print = 0.0
            with Live("", console=console, refresh_per_second=4, transient=True) as live:
                while stats.elapsed < seconds and client.is_running():
                    frame = client.try_receive_frame()
                    if frame is None:
                        time.sleep(0.002)
                        continue
                    stats.add(frame)
                    recorder.record_frame(frame)
                    line = f"  {stats.elapsed:4.1f} s | {stats.line(client)}"
                    if console.is_terminal:
                        live.update(line)
                    elif time.monotonic() - last_print >= 2.0:
                        console.print(line)
                        last_print = time.monotonic()
            console.print(f"  {stats.line(client)}")
    return recording, stats, stats.elapsed


def play_back(recording, console):
    frames = points = 0
    busiest = None
    with halcyn_api.HalcynPlayback() as playback:
        playback.open(str(recording))
        for index, frame in enumerate(playback):
            frames += 1
            points += frame.n_points
            if busiest is None or frame.n_points > busiest[1]:
                busiest = (index, frame.n_points, frame)
    console.print(f"  {frames} frames, {points / max(frames, 1):.0f} points per frame; "
                  f"frame {busiest[0]} has the most points ({busiest[1]})")
    xyzv = busiest[2].valid_xyzv()
    moving = xyzv[abs(xyzv[:, 3]) > 0.5]
    if len(moving):
        console.print(f"  in it, {len(moving)} points move at {moving[:, 3].mean():+.2f} m/s "
                      "(the box), the rest stand still (the wall)")
    return busiest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default="demo-output")
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    console = Console(highlight=False, soft_wrap=True)
    out = pathlib.Path(args.output).resolve()
    out.mkdir(parents=True, exist_ok=True)
    # The library's life-cycle lines would drown the demo's own; warnings still show.
    os.environ.setdefault("HALCYN_LOG", "warn")
    halcyn_api.init_halcyn_logging()
    console.print(f"[bold]halcyn_api {halcyn_api.api_version()}[/bold] (interface contract "
                  f"{halcyn_api.interface_contract_version()})")

    console.print("\n[bold]1. Live:[/bold] simulated sensor → client → PointCloud → recording")
    recording, stats, streamed = stream_and_record(out, args.seconds, console)

    console.print("\n[bold]2. Playback[/bold] of the recording")
    index, _, frame = play_back(recording, console)

    console.print("\n[bold]3. Picture[/bold] of that frame")
    picture = out / "frame.png"
    render(frame, picture)
    console.print(f"  {picture}")

    console.print("\n[bold]What the recording holds[/bold] (halcyn info)")
    for label, value in as_rows(*describe(recording)):
        console.print(f"  {label:14} {value}")

    console.print("\n[bold]Done.[/bold] The demo ran the simulated sensor, commanded it to "
                  f"PointCloud, streamed {stats.frames} frames in {streamed:.1f} s, "
                  "recorded, played back and drew them. Files:")
    console.print(f"  recording: {recording}\n  picture:   {picture}")
    console.print("Next: `halcyn --help` (after `pip install .`), or "
                  f"`halcyn view {recording} --frame {index}`.")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(130)
