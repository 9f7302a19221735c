"""`halcyn export` and the frame ranges it shares with `halcyn play`."""
import numpy as np
import pytest
from click.testing import CliRunner

from halcyn_api import HalcynFrame, HalcynPlayback, HalcynRecorder

from halcyn.cli import cli
from halcyn.frame_range import Bound, frames_between, parse_bound, span

BASE = 1_767_225_600


@pytest.fixture
def recording(tmp_path):
    """Ten frames 0.1 s apart, frame i with i + 1 points."""
    path = tmp_path / "rec.hlcn"
    with HalcynRecorder(str(path), timestamp_filename=False) as rec:
        for i in range(10):
            m = np.zeros((i + 1, 12))
            m[:, 0] = 2.0
            m[:, 9] = 1
            rec.record_frame(HalcynFrame.stateless(m, frame_index=100 + i, timestamp_seconds=BASE,
                                                   timestamp_nanoseconds=i * 100_000_000))
    return path


def run(*args):
    return CliRunner().invoke(cli, [str(a) for a in args])


@pytest.mark.parametrize("text, bound", [("3", Bound(frame=3)), ("-2", Bound(frame=-2)),
                                         ("0.25s", Bound(seconds=0.25)), ("2s", Bound(seconds=2.0))])
def test_bounds_parse(text, bound):
    assert parse_bound(text) == bound


def test_a_bad_bound_is_refused():
    with pytest.raises(ValueError, match="neither a frame number nor a time"):
        parse_bound("soon")


@pytest.mark.parametrize("start, end, expected", [
    (None, None, range(0, 10)),
    ("2", "5", range(2, 5)),
    ("-3", None, range(7, 10)),
    ("0.25s", "0.5s", range(3, 5)),   # the first frame at or after each time
    ("5", "2", range(5, 5)),
    ("0", "99", range(0, 10)),
])
def test_spans_by_number_and_time(recording, start, end, expected):
    with HalcynPlayback() as playback:
        playback.open(str(recording))
        first, stop = span(playback, parse_bound(start), parse_bound(end))
        assert range(first, stop) == expected
        assert [f.frame_index - 100 for f in frames_between(playback, first, stop)] == list(expected)


def test_export_a_stretch_as_las(recording, tmp_path):
    import laspy
    out = tmp_path / "part.las"
    result = run("export", recording, "-o", out, "--start", "2", "--end", "0.5s")
    assert result.exit_code == 0, result.output
    las = laspy.read(str(out))
    assert sorted(set(np.asarray(las["frame_index"]).tolist())) == [102, 103, 104]
    assert len(las.points) == 3 + 4 + 5


def test_export_one_frame_as_ply(recording, tmp_path):
    from plyfile import PlyData
    out = tmp_path / "last.ply"
    assert run("export", recording, "-o", out, "--frame", "-1").exit_code == 0
    assert PlyData.read(str(out))["vertex"].count == 10
    again = run("export", recording, "-o", out)
    assert again.exit_code == 1 and "refusing to overwrite" in again.output
    assert run("export", recording, "-o", out, "--overwrite").exit_code == 0
    assert PlyData.read(str(out))["vertex"].count == 1  # frame 0 when none is named


@pytest.mark.parametrize("args, message", [
    (["-o", "out.xyz"], "cannot tell the format"),
    (["-o", "out.ply", "--frame", "10"], "holds 10 frames; there is no frame 10"),
    (["-o", "out.mcap", "--frame", "1", "--start", "2"], "not both"),
    (["-o", "out.ply", "--start", "2"], "holds one frame: choose it with --frame"),
    (["-o", "out.mcap", "--start", "later"], "--start: 'later' is neither"),
    (["-o", "out.mcap", "--start", "8", "--end", "3"], "no frames between"),
])
def test_export_refusals(recording, tmp_path, args, message):
    result = run("export", recording, *[a if not a.startswith("out.") else tmp_path / a for a in args])
    assert result.exit_code != 0
    assert message in result.output


def test_recorded_rate(recording):
    from halcyn.frame_range import recorded_rate_hz
    with HalcynPlayback() as playback:
        playback.open(str(recording))
        assert recorded_rate_hz(playback, 0, 10) == pytest.approx(10.0)
        assert recorded_rate_hz(playback, 4, 5) is None
