"""Play a recording back, as fast as possible or paced (`--rate 1` is real time).

    python play_back.py recording.hlcn --rate 2
"""

import argparse

import halcyn_api


def main():
    parser = argparse.ArgumentParser(description="Play a .hlcn recording back.")
    parser.add_argument("recording")
    parser.add_argument("--rate", type=float, default=None)
    args = parser.parse_args()

    with halcyn_api.HalcynPlayback(rate=args.rate) as playback:
        playback.open(args.recording)
        print(f"written by halcyn {playback.api_version}")
        for frame in playback:
            state = frame.sensor_state()
            mode = state.sdl.device_state.name if state is not None else "no sensor state"
            print(f"{playback.frame_index}: frame {frame.frame_index} at "
                  f"{frame.timestamp:.3f} s, {frame.n_points} points ({mode})")


if __name__ == "__main__":
    main()
