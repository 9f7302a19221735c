"""Frames as NumPy arrays: from each frame of a recording, the points within a box ahead of
the sensor, the nearest of them, and the ones that move (by their Doppler speed).

    python numpy_processing.py recording.hlcn
"""

import argparse

import numpy as np

import halcyn_api

AHEAD = dict(x=(0.5, 30.0), y=(-5.0, 5.0), z=(-2.0, 3.0))  # metres
MOVING_MPS = 0.5


def in_box(xyz, box):
    keep = np.ones(len(xyz), dtype=bool)
    for axis, (low, high) in enumerate(box.values()):
        keep &= (xyz[:, axis] >= low) & (xyz[:, axis] <= high)
    return keep


def main():
    parser = argparse.ArgumentParser(description="NumPy processing of recorded frames.")
    parser.add_argument("recording")
    args = parser.parse_args()

    with halcyn_api.HalcynPlayback() as playback:
        playback.open(args.recording)
        for frame in playback:
            xyzv = frame.valid_xyzv()  # float32, (N, 4): x, y, z, Doppler speed
            ahead = xyzv[in_box(xyzv[:, :3], AHEAD)]
            if len(ahead) == 0:
                print(f"frame {frame.frame_index}: nothing ahead")
                continue
            distance = np.linalg.norm(ahead[:, :3], axis=1)
            nearest = ahead[np.argmin(distance)]
            moving = ahead[np.abs(ahead[:, 3]) > MOVING_MPS]
            print(f"frame {frame.frame_index}: {len(ahead)} points ahead, nearest "
                  f"{distance.min():.2f} m at y={nearest[1]:+.2f} m; {len(moving)} moving"
                  + (f" at {moving[:, 3].mean():+.2f} m/s" if len(moving) else ""))


if __name__ == "__main__":
    main()
