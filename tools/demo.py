"""The main job without hardware: the simulated sensor streams a scene (a box moving in
front of a wall) through the point pipeline into a .hlcn recording, which is then played
back here through the Python face as NumPy arrays. Also shows the versions and a
configuration round trip."""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

import halcyn_api


def show_configuration(tmp: str) -> None:
    path = os.path.join(tmp, "config.json")
    with open(path, "w") as f:
        json.dump({"receiver": {"batch_size": 64}, "bounds": {"range_max": 120.0},
                   "stream_transport": "multicast"}, f)
    config = halcyn_api.TarselConfig.from_json(path)
    print("Configuration loaded from JSON:")
    print(f"  {config!r}\n")


def show_recording(sim_record: str, tmp: str) -> None:
    recording = os.path.join(tmp, "box.hlcn")
    subprocess.run([sim_record, recording, "--frames", "6", "--scene", "box"], check=True,
                   env={**os.environ, "HALCYN_LOG": os.environ.get("HALCYN_LOG", "warn")})
    print(f"\nPlaying back {recording}:")
    with halcyn_api.HalcynPlayback() as playback:
        playback.open(recording)
        print(f"  written by halcyn {playback.api_version}")
        for frame in playback:
            xyzv = frame.valid_xyzv()
            print(f"  {frame!r}")
            if len(xyzv) == 0:
                continue
            nearest = np.linalg.norm(xyzv[:, :3], axis=1).min()
            moving = xyzv[np.abs(xyzv[:, 3]) > 0.5]
            motion = f"; {len(moving)} moving at {moving[:, 3].mean():+.2f} m/s" if len(moving) else ""
            print(f"    {len(xyzv)} valid points, nearest {nearest:.2f} m{motion}")
        state = frame.sensor_state()
        print(f"  last frame's sensor: {state.device!r}")
        print(f"  {state.sdl!r}")


def main() -> None:
    halcyn_api.init_halcyn_logging()
    print(f"halcyn_api {halcyn_api.api_version()} "
          f"(interface contract {halcyn_api.interface_contract_version()})\n")
    with tempfile.TemporaryDirectory() as tmp:
        show_configuration(tmp)
        if len(sys.argv) > 1:
            show_recording(sys.argv[1], tmp)


if __name__ == "__main__":
    main()
