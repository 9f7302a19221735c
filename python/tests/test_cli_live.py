"""The `halcyn` command against the simulated sensor: sim, record (with splits and limits,
and ended by Ctrl+C) and view of a live frame."""

import json
import signal
import subprocess
import sys
import time

import pytest

from cli_support import assert_one_line_error, run
from halcyn.simulator import SimulatorError, free_udp_port, simulator_path


def simulator_available():
    try:
        return simulator_path().exists()
    except SimulatorError:
        return False


pytestmark = pytest.mark.skipif(not simulator_available(),
                                reason="the sensor simulator is not built")


def test_sim_streams_its_frames_and_reports_them():
    result = run("sim", "--target", f"127.0.0.1:{free_udp_port()}", "--frames", 3,
                 "--rate", 0, "--scene", "sky", "--", "--seed", 7)
    assert result.exit_code == 0, result.output
    assert "sent 3 frames" in result.stderr


def test_record_splits_by_frame_count_and_stops_at_the_total(tmp_path):
    base = tmp_path / "rec.hlcn"
    result = run("record", base, "--sim", "wall", "--max-frames", 4, "--frames-per-file", 2,
                 "--no-timestamp")
    assert result.exit_code == 0, result.output
    files = result.stdout.split()
    assert files == [str(tmp_path / "rec.000.hlcn"), str(tmp_path / "rec.001.hlcn")]
    assert "recorded 4 frames" in result.stderr
    assert "a total limit was reached" in result.stderr
    info = json.loads(run("info", "--json", files[0]).stdout)
    assert info["frames"]["frames"] == 2
    assert info["frames"]["product"] == "SoftwareSimulator"
    assert "PointCloud" in info["frames"]["states"]


def test_record_refuses_a_bad_output_path_in_one_line(tmp_path):
    line = assert_one_line_error(run("record", tmp_path / "out.bin", "--sim", "wall"))
    assert "'.bin' output is no longer supported" in line


def test_view_draws_a_live_frame(tmp_path):
    result = run("view", "--sim", "wall", "-o", tmp_path / "live.png")
    assert result.exit_code == 0, result.output
    assert (tmp_path / "live.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_ctrl_c_ends_an_open_ended_recording_with_a_finalised_file(tmp_path):
    base = tmp_path / "open.hlcn"
    process = subprocess.Popen(
        [sys.executable, "-m", "halcyn", "record", str(base), "--sim", "box", "--no-timestamp"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        limit = time.monotonic() + 60
        while time.monotonic() < limit and not (base.exists() and base.stat().st_size > 100_000):
            time.sleep(0.05)
        assert base.exists(), "the recording did not start"
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    assert process.returncode == 0, err
    assert "Traceback" not in err
    assert out.split() == [str(base)]
    info = json.loads(run("info", "--json", base).stdout)
    assert info["frames"]["frames"] >= 1
    assert info["warnings"] == []  # finalised: the header counts every entry
