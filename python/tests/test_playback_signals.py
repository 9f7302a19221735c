import signal

import pytest

import halcyn_api as h


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs POSIX interval timers")
def test_a_long_paced_wait_still_lets_signals_through(tmp_path):
    # Two frames an hour apart, played in real time: the wait for the second one must be
    # interruptible, or Ctrl+C would be ignored for an hour.
    path = tmp_path / "gap.hlcn"
    matrix = h.create_test_frame(elevations=1, azimuths=1).points()
    with h.HalcynRecorder(str(path), timestamp_filename=False) as recorder:
        recorder.record_frame(h.HalcynFrame.synthetic(matrix, timestamp_seconds=0))
        recorder.record_frame(h.HalcynFrame.synthetic(matrix, timestamp_seconds=3600))

    class Interrupted(Exception):
        pass

    def interrupt(*_):
        raise Interrupted

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        with h.HalcynPlayback(rate=1.0) as playback:
            playback.open(str(path))
            first = next(playback)
            assert first.timestamp_seconds == 0
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            with pytest.raises(Interrupted):
                next(playback)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
