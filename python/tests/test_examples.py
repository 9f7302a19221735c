"""The examples in examples/ run as their readers would run them: the Python ones against
the simulated sensor and on its recording, the C ones built against an installed copy of
the library (through its CMake package and through pkg-config)."""

import pathlib
import shutil
import subprocess
import sys

import pytest

import halcyn_api
from halcyn.simulator import Simulator, SimulatorError, free_udp_port, simulator_path

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
BUILD = pathlib.Path(halcyn_api.__file__).resolve().parents[2]


def example(name, *args):
    result = subprocess.run([sys.executable, str(EXAMPLES / "python" / name), *map(str, args)],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def have_simulator():
    try:
        return simulator_path().exists()
    except SimulatorError:
        return False


@pytest.mark.skipif(not have_simulator(), reason="the sensor simulator is not built")
def test_python_examples_live_record_play_and_numpy(tmp_path):
    port = free_udp_port()
    with Simulator(["--scene", "box", "--start-idle", "--follow-push-dest", port],
                   control=True) as sim:
        sensor = ["--sensor", sim.control_addr, "--bind", f"127.0.0.1:{port}"]
        live = example("live_frames.py", *sensor, "--frames", 3)
        assert "PointCloud: SdlStatus.Applied" in live
        assert live.count(" points, ") == 3

    port = free_udp_port()
    with Simulator(["--scene", "box", "--start-idle", "--follow-push-dest", port],
                   control=True) as sim:
        sensor = ["--sensor", sim.control_addr, "--bind", f"127.0.0.1:{port}"]
        recorded = example("record.py", tmp_path / "box.hlcn", *sensor, "--frames", 4,
                           "--frames-per-file", 2)
    assert "recorded 4 frames in 2 file(s)" in recorded
    files = sorted(tmp_path.glob("box_*.hlcn"))
    assert len(files) == 2

    played = example("play_back.py", files[0])
    assert played.count("(PointCloud)") == 2
    processed = example("numpy_processing.py", files[0]).splitlines()
    assert len(processed) == 2
    # The box scene: a wall 12 m ahead and a box in front of it moving at -2 m/s.
    speeds = [float(line.split("moving at ")[1].split()[0]) for line in processed]
    assert speeds == pytest.approx([-2.0, -2.0], abs=0.05)


@pytest.mark.skipif(not (BUILD / "src" / "capi" / "libhalcyn.so").exists()
                    or not shutil.which("pkg-config"),
                    reason="the C library is not built in this tree")
def test_c_examples_through_cmake_and_pkg_config():
    result = subprocess.run([str(EXAMPLES / "c" / "run.sh"), str(BUILD)], capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stderr
    assert "recorded 5 frames" in result.stdout
    assert "frame 4: 360 points, mean range 9.00 m" in result.stdout
    assert result.stdout.rstrip().endswith("5 frames")
