"""A recorder killed with SIGKILL at a random moment leaves files that play back every
frame it had completely written, and those frames whole.

HALCYN_CRASH_TRIALS sets the number of kills (`make crash-safety` runs 100)."""

import os
import pathlib
import random
import signal
import subprocess
import sys
import threading

import numpy as np
import pytest

import halcyn_api

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import crash_writer  # noqa: E402

TRIALS = int(os.environ.get("HALCYN_CRASH_TRIALS", "5"))
WRITER = pathlib.Path(__file__).with_name("crash_writer.py")


class Writer:
    """The writer process and the lines it has reported so far."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([sys.executable, str(WRITER), *map(str, args)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            if not line.endswith("\n"):
                break  # cut short by the kill: not a report
            with self.changed:
                self.lines.append(line.split())
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)
            self.changed.notify_all()

    def wait_for_lines(self, n, timeout=60.0):
        with self.changed:
            ok = self.changed.wait_for(lambda: len(self.lines) >= n or None in self.lines,
                                       timeout)
        assert ok and None not in self.lines, self.proc.stderr.read() if self.proc.poll() else ""

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.reader.join(timeout=30)
        assert self.proc.returncode == -signal.SIGKILL
        self.proc.stderr.close()
        # Everything the writer reported before it died; the reader saw the pipe close.
        return [line for line in self.lines if line and line[0] != "ready"]


def played_frames(paths):
    frames = []
    for path in paths:
        with halcyn_api.HalcynPlayback(keep_invalid_points=True) as playback:
            playback.open(str(path))
            frames.extend(playback)
    return frames


def assert_whole(frame, index):
    assert frame.frame_index == index
    assert frame.timestamp_seconds == crash_writer.BASE_SECONDS + index
    assert frame.timestamp_nanoseconds == index * 1000
    expected = crash_writer.frame(index).points()
    np.testing.assert_array_equal(frame.points(), expected)


@pytest.mark.parametrize("frames_per_file", [0, 7], ids=["one_file", "split_every_7"])
def test_killed_recorder_leaves_every_written_frame_playable(tmp_path, frames_per_file):
    rng = random.Random(1234 + frames_per_file)
    for trial in range(TRIALS):
        directory = tmp_path / f"trial{trial}"
        writer = Writer("recording", directory / "rec.hlcn", frames_per_file)
        # Killed right after the file was created, or after a random number of frames;
        # the reported count is only a lower bound, so the kill also lands mid-frame.
        writer.wait_for_lines(1 + rng.randrange(0, 40))
        reported = writer.kill()
        written = len(reported)
        files = sorted(directory.glob("rec*.hlcn"))
        assert files, f"trial {trial}: no file"
        reported_files = {pathlib.Path(path) for _, path in reported}
        assert reported_files <= set(files)
        # A split file whose header the kill cut short holds no frame anyone was told of.
        files = [f for f in files if f in reported_files or f.stat().st_size >= 40]
        frames = played_frames(files)
        # At most one frame more: written after the last report reached us.
        assert written <= len(frames) <= written + 1, f"trial {trial}"
        for index, frame in enumerate(frames):
            assert_whole(frame, index)
