"""Soak run: the simulated sensor streams at its real rate into a live client for a long
time (10 minutes by default) while the client process's resident memory is sampled every
few seconds; at the end it reports the stream's loss and the memory trend (least-squares
slope of RSS over time after the first tenth of the run, in MB per minute), which should be
flat.

The client is a Python process of its own running halcyn_api's TarselClient (observer-only,
over loopback) that takes every frame as an application would. Its receiver and sequencer
log their counts when it stops; the loss is what the simulator sent and the receiver never
counted, plus what it counted but had to drop because the pipeline fell behind.

Usage: python tools/soak.py [--duration S] [--interval S] [--build DIR] [--json PATH]
"""
import argparse
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]


def run_client(port: int) -> None:
    """The client process: receives until its standard input closes, then stops and prints
    the number of frames it took as one JSON line."""
    import halcyn_api

    halcyn_api.init_halcyn_logging()
    config = halcyn_api.TarselConfig()
    config.set_bind_addr(f"127.0.0.1:{port}")
    config.set_observer_only(True)
    client = halcyn_api.TarselClient(config)
    client.start()
    print(json.dumps({"ready": True}), flush=True)
    done = threading.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
    frames = 0
    while not done.is_set():
        frame = client.try_receive_frame()
        if frame is None:
            time.sleep(0.002)
            continue
        frames += 1
    client.stop()
    print(json.dumps({"frames": frames}), flush=True)


def free_udp_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_mb(pid: int) -> float:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise RuntimeError(f"no VmRSS for process {pid}")


def slope_per_minute(samples: list[tuple[float, float]]) -> float:
    """Least-squares slope of (seconds, MB) samples, in MB per minute."""
    n = len(samples)
    if n < 2:
        return 0.0
    mean_t = sum(t for t, _ in samples) / n
    mean_m = sum(m for _, m in samples) / n
    var = sum((t - mean_t) ** 2 for t, _ in samples)
    if var == 0.0:
        return 0.0
    cov = sum((t - mean_t) * (m - mean_m) for t, m in samples)
    return cov / var * 60.0


def count(log: str, pattern: str) -> int:
    """The number in the client's log line matching `pattern` (its first group), 0 when the
    line is absent (the receiver logs "No ..." for a zero count)."""
    found = re.findall(pattern, log)
    return int(found[-1]) if found else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--duration", type=float, default=600.0, help="seconds (default 600)")
    parser.add_argument("--interval", type=float, default=5.0, help="RSS sample period, s")
    parser.add_argument("--build", default=str(REPO / "build"), help="build directory")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--client", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client is not None:
        run_client(args.client)
        return 0

    build = Path(args.build).resolve()
    port = free_udp_port()
    env = dict(os.environ, PYTHONPATH=str(build / "python"), HALCYN_LOG="info",
               HALCYN_LOG_STYLE="never")
    client = subprocess.Popen([sys.executable, __file__, "--client", str(port)],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, env=env)
    client_log: list[str] = []
    reader = threading.Thread(target=lambda: client_log.extend(client.stderr), daemon=True)
    reader.start()
    if json.loads(client.stdout.readline() or "{}").get("ready") is not True:
        client.kill()
        print("soak: the client did not start", file=sys.stderr)
        return 2

    sim = subprocess.Popen([str(build / "tools" / "sensor_sim" / "halcyn-sim"), "--target",
                            f"127.0.0.1:{port}", "--duration", str(args.duration),
                            "--stats-json", "-"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           env=dict(os.environ, HALCYN_LOG="warn"))
    print(f"soak: streaming {args.duration:.0f} s into client process {client.pid}, "
          f"sampling its RSS every {args.interval:g} s", flush=True)
    began = time.monotonic()
    samples: list[tuple[float, float]] = []
    next_sample = began
    while sim.poll() is None:
        now = time.monotonic()
        if now >= next_sample:
            samples.append((now - began, rss_mb(client.pid)))
            next_sample += args.interval
            if len(samples) % 12 == 0:
                print(f"  {samples[-1][0]:6.0f} s  RSS {samples[-1][1]:.2f} MB", flush=True)
        time.sleep(min(0.2, max(0.0, next_sample - time.monotonic())))
    sent = json.loads(sim.stdout.read())
    samples.append((time.monotonic() - began, rss_mb(client.pid)))

    # The client reads what is left in its socket, then stops and logs its counts.
    time.sleep(1.0)
    client.stdin.close()
    client.wait(timeout=60)
    reader.join(timeout=10)
    out = client.stdout.read()
    log = "".join(client_log)
    frames_received = json.loads(out.strip().splitlines()[-1])["frames"]

    # A receiver counts neither the first message of a kind nor (as received) a duplicate.
    counted = (count(log, r"Total received DSP messages: (\d+)")
               + count(log, r"Total received Heartbeat messages: (\d+)") + 2)
    sent_datagrams = sent["peaks"]["sent"] + sent["heartbeats"]["sent"]
    lost = max(0, sent_datagrams - counted)
    backpressure = count(log, r"Dropped \(backpressure\): (\d+)")
    # The first tenth is the client's warm-up (pools and queues filling), not a trend.
    slope = slope_per_minute(samples[len(samples) // 10:])
    figures = {
        "soak_duration_s": round(samples[-1][0], 1),
        "soak_datagrams_sent": sent_datagrams,
        "soak_loss_pct": 100.0 * lost / sent_datagrams if sent_datagrams else 0.0,
        "soak_backpressure_pct": 100.0 * backpressure / sent_datagrams if sent_datagrams else 0.0,
        "soak_frames_sent": sent["frames"],
        "soak_frames_received": frames_received,
        "soak_rss_start_mb": round(samples[0][1], 2),
        "soak_rss_end_mb": round(samples[-1][1], 2),
        "soak_rss_max_mb": round(max(m for _, m in samples), 2),
        "soak_rss_slope_mb_per_min": slope,
        "soak_rss_samples": len(samples),
    }
    for name, value in figures.items():
        print(f"{name:<28} {value:.6g}" if isinstance(value, float) else f"{name:<28} {value}")
    if args.json:
        Path(args.json).write_text(json.dumps(figures, indent=2) + "\n")
    return 0 if client.returncode == 0 and sim.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
