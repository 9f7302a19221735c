"""Runs every benchmark, prints one table of figures and writes them to a JSON file.

C++ benchmarks (executables named *_bench in the build's bench directory) report their
figures as Google Benchmark user counters named after the figure; Python benchmarks
(bench/*_bench.py) print one JSON object of figures on their last line of output.

A counter is a figure when its name carries a unit: it ends in _ms, _us, _ns, _per_s,
_ratio, _mb or _mb_per_s, or holds a percentage with its case after it (_pct_2x). Other
counters are diagnostics, shown in the benchmark's own output only. The live-client
benchmarks (receiver_loss, frame_latency, client_memory) stream for about four minutes in
all; setting HALCYN_BENCH_STREAM_S shortens each of their streams for a trial run.
"""
import json
import os
import subprocess
import sys
from pathlib import Path


FIGURE_SUFFIXES = ("_ms", "_per_s", "_ratio", "_us", "_ns", "_mb_per_s", "_mb")


def is_figure(name: str) -> bool:
    return name.endswith(FIGURE_SUFFIXES) or "_pct_" in name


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
    width = max((len(k) for k in figures), default=10)
    print(f"{'figure':<{width}}  value")
    for name, value in sorted(figures.items()):
        print(f"{name:<{width}}  {value:.6g}")
    results_path.write_text(json.dumps(figures, indent=2, sort_keys=True) + "\n")
    print(f"wrote {results_path}")


if __name__ == "__main__":
    main()
