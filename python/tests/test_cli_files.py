"""The `halcyn` command on recordings: info, play and view, and the one-line errors of a
user's mistakes."""

import json
import os

import pytest

from cli_support import assert_one_line_error, run, wall_matrix, write_recording
from versions import API_VERSION


@pytest.fixture
def recording(tmp_path):
    return write_recording(tmp_path / "wall.hlcn", count=3)


def test_info_tells_what_a_recording_holds(recording):
    result = run("info", "--json", recording)
    assert result.exit_code == 0, result.output
    info = json.loads(result.stdout)
    assert info["profile"] == "Frames"
    assert info["entries"] == {"PointFrame": 3}
    assert info["frames"]["frames"] == 3
    assert info["frames"]["points"] == 3 * len(wall_matrix())
    assert (info["frames"]["first_index"], info["frames"]["last_index"]) == (0, 2)
    assert info["time_span_s"] == pytest.approx(0.2)
    assert info["api_version"] == API_VERSION
    assert info["warnings"] == []

    text = run("info", recording)
    assert text.exit_code == 0
    for label in ("profile", "frames", "time span", "points", "device", "api version",
                  "warnings"):
        assert label in text.stdout


def test_info_warns_of_a_recording_cut_inside_an_entry(recording, tmp_path):
    cut = tmp_path / "cut.hlcn"
    data = recording.read_bytes()
    cut.write_bytes(data[: len(data) - 100])
    result = run("info", "--json", cut)
    assert result.exit_code == 0, result.output
    info = json.loads(result.stdout)
    assert info["frames"]["frames"] == 2
    assert any("truncated" in w for w in info["warnings"])
    # and play plays the complete frames
    played = run("play", cut)
    assert played.exit_code == 0
    assert "frames:           2" in played.stdout


def test_play_statistics_loop_and_limit(recording):
    once = run("play", recording)
    assert once.exit_code == 0, once.output
    assert "frames:           3" in once.stdout
    assert "recorded span:    0.200 s" in once.stdout
    assert "frame-index gaps: 0" in once.stdout

    looped = run("play", recording, "--loop", "--max-frames", 7, "--each")
    assert looped.exit_code == 0, looped.output
    assert "frames:           7 (2 loops)" in looped.stdout
    assert looped.stdout.count("HalcynFrame(") == 7


def test_paced_play_takes_the_recorded_time(recording):
    result = run("play", recording, "--rate", 4)
    assert result.exit_code == 0, result.output
    # 0.2 s of recording at 4x: at least 0.05 s of playing.
    played = float(result.stdout.split("played in:")[1].split()[0])
    assert played >= 0.05


def test_view_writes_a_png_of_the_chosen_frame(recording, tmp_path):
    result = run("view", recording, "--frame", 2, "-o", tmp_path / "f.png")
    assert result.exit_code == 0, result.output
    assert (tmp_path / "f.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    beside = run("view", recording)
    assert beside.exit_code == 0
    assert beside.stdout.strip() == str(recording).removesuffix(".hlcn") + ".frame0.png"
    assert os.path.exists(beside.stdout.strip())


def damaged(tmp_path, recording, name):
    path = tmp_path / name
    if name == "not-a-log.hlcn":
        path.write_bytes(b"this is text, not a recording\n")
    elif name == "header-cut.hlcn":
        path.write_bytes(recording.read_bytes()[:20])
    elif name == "empty.hlcn":
        path.write_bytes(b"")
    return path


@pytest.mark.parametrize("args, expected", [
    (["info", "{tmp}/missing.hlcn"], "no such file"),
    (["play", "{tmp}"], "is a directory"),
    (["play", "{tmp}/not-a-log.hlcn"], "not a .hlcn log"),
    (["info", "{tmp}/not-a-log.hlcn"], "not a .hlcn log"),
    (["play", "{tmp}/header-cut.hlcn"], "truncated"),
    (["info", "{tmp}/header-cut.hlcn"], "truncated"),
    (["view", "{tmp}/empty.hlcn"], "not a .hlcn log"),
    (["view", "{rec}", "--frame", "9"], "holds 3 frames; there is no frame 9"),
    (["view"], "give a recording"),
    (["record", "{tmp}/out.hlcn", "--sensor", "10.0.0.300:1234"], "not an IPv4 address"),
    (["record", "{tmp}/out.hlcn", "--bind", "localhost"], "not an IPv4 address"),
    (["sim"], "give one destination"),
    (["play", "{rec}", "--rate"], "requires an argument"),
    (["nonsense"], "No such command"),
])
def test_mistakes_give_one_line_and_a_failing_exit(tmp_path, recording, args, expected):
    for name in ("not-a-log.hlcn", "header-cut.hlcn", "empty.hlcn"):
        damaged(tmp_path, recording, name)
    result = run(*[a.format(tmp=tmp_path, rec=recording) for a in args])
    line = assert_one_line_error(result)
    if expected:
        assert expected in line


def test_help_of_every_subcommand():
    from halcyn.cli import SUBCOMMANDS

    top = run("--help")
    assert top.exit_code == 0
    for name in SUBCOMMANDS:
        command = name.replace("_", "-")
        assert command in top.stdout
        result = run(command, "--help")
        assert result.exit_code == 0, result.output
        assert result.stdout.startswith(f"Usage: halcyn {command}")
