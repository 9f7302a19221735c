"""Runs every benchmark, writes their figures to a JSON file and then prints them as one
table: name, value, unit and, where one is set, the goal.

C++ benchmarks (executables named *_bench in the build's bench directory) report their
figures as Google Benchmark user counters named after the figure; Python benchmarks
(bench/*_bench.py) print one JSON object of figures on their last line of output.

A counter is a figure when its name carries a unit: it ends in _ms, _us, _ns, _per_s,
_ratio, _mb or _mb_per_s, holds a percentage with its case after it (_pct_2x), or ends in
a unit and a statistic (_us_p99, _us_max). Other
counters are diagnostics, shown in the benchmark's own output only. The live-client
benchmarks (receiver_loss, frame_latency, client_memory, time_sync) stream for about five
minutes in all; setting HALCYN_BENCH_STREAM_S shortens each of their streams for a trial run.
"""
import json
import os
import re
import subprocess
import sys
from pathlib import Path


FIGURE_SUFFIXES = ("_ms", "_per_s", "_ratio", "_us", "_ns", "_mb_per_s", "_mb")

# The unit a figure's name carries, most specific first. A unit may also sit inside the
# name, before a statistic or case (time_sync_error_us_p99, receiver_loss_pct_2x).
UNITS = (("_mb_per_s", "MB/s"), ("_per_s", "1/s"), ("_ratio", "ratio"), ("_ms", "ms"),
         ("_us", "us"), ("_ns", "ns"), ("_mb", "MiB"), ("_pct", "%"))

# Goals the figures are held to, where the project has set one.
GOALS = {
    "receiver_loss_pct_1x": "0",
    "receiver_loss_pct_2x": "0",
    "frame_latency_p99_ms": "<= 1",
    "client_rss_mb": "< 50",
    "register_read_p99_us": "<= 200",
    "time_sync_error_us_p99": "<= 50",
    "export_mcap_size_ratio": "<= 0.5",
    "seek_ms": "<= 50",
    "xyz_ns_per_point": "<= 1.2",
    "pipeline_realtime_ratio": ">= 40",
    "playback_xyz_mpts_per_s": ">= 100",
}


# A unit followed by a statistic: time_sync_error_us_p99, ..._us_max.
UNIT_THEN_STATISTIC = re.compile(r"_(ms|us|ns|mb)_(p\d+|max|min|mean)$")


def is_figure(name: str) -> bool:
    return (name.endswith(FIGURE_SUFFIXES) or "_pct_" in name
            or UNIT_THEN_STATISTIC.search(name) is not None)


def unit_of(name: str) -> str:
    for suffix, unit in UNITS:
        if name.endswith(suffix) or f"{suffix}_" in name:
            return unit
    return ""


def print_table(figures: dict) -> None:
    rows = [(name, f"{value:.6g}", unit_of(name), GOALS.get(name, ""))
            for name, value in sorted(figures.items())]
    header = ("figure", "value", "unit", "goal")
    widths = [max([len(header[i])] + [len(row[i]) for row in rows]) for i in range(4)]
    for row in [header] + rows:
        print(f"{row[0]:<{widths[0]}}  {row[1]:>{widths[1]}}  {row[2]:<{widths[2]}}  {row[3]}"
              .rstrip())


def run_cpp(executable: Path) -> dict:
    out = subprocess.run([str(executable), "--benchmark_format=json"], check=True,
                         capture_output=True, text=True).stdout
    figures = {}
    for bench in json.loads(out).get("benchmarks", []):
        if bench.get("error_occurred"):
            print(f"{executable.name}: {bench.get('name')}: {bench.get('error_message')}",
                  file=sys.stderr)
        for key, value in bench.items():
            if is_figure(key):
                figures[key] = value
    return figures


def run_python(script: Path) -> dict:
    out = subprocess.run([sys.executable, str(script)], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main() -> None:
    bench_dir = Path(sys.argv[1])
    results_path = Path(sys.argv[2])
    figures = {}
    for executable in sorted(bench_dir.glob("*_bench")):
        if os.access(executable, os.X_OK):
            figures.update(run_cpp(executable))
    for script in sorted(Path(__file__).parent.glob("*_bench.py")):
        figures.update(run_python(script))
    results_path.write_text(json.dumps(figures, indent=2, sort_keys=True) + "\n")
    print(f"wrote {results_path}")
    print_table(figures)


if __name__ == "__main__":
    main()
