"""Live frames from a sensor: start a client, command the sensor to PointCloud, print what
each frame holds.

    python live_frames.py --sensor 192.168.1.128:1234 --bind 0.0.0.0:5678 --frames 20

Try it without hardware against the simulated sensor:
    halcyn sim --control 127.0.0.1:1234 --follow-push-dest 5678 --start-idle ...
(or see `make demo`, which does the same through the halcyn package).
"""

import argparse
import time

import halcyn_api


def main():
    parser = argparse.ArgumentParser(description="Print live frames of a sensor.")
    parser.add_argument("--sensor", required=True, help="the sensor's command address IP:PORT")
    parser.add_argument("--bind", default="0.0.0.0:5678", help="where the stream arrives")
    parser.add_argument("--frames", type=int, default=10)
    args = parser.parse_args()

    config = halcyn_api.TarselConfig()
    config.set_bind_addr(args.bind)
    config.set_fpga_target_addr(args.sensor)
    client = halcyn_api.TarselClient(config)
    client.start()
    try:
        client.try_receive_frame()  # the first poll subscribes to the frames
        client.wait_for_heartbeat()
        command = halcyn_api.SdlCommand()
        command.req_state = halcyn_api.SdlState.PointCloud
        status = client.send_sdl_blocking(command)
        print(f"PointCloud: {status!r}")
        shown = 0
        while shown < args.frames and client.is_running():
            frame = client.try_receive_frame()
            if frame is None:
                time.sleep(0.002)  # nothing waiting: do not spin
                continue
            if frame.n_valid_points == 0:
                continue  # heartbeat-only frames from before the command took effect
            shown += 1
            host = frame.host_state()
            print(f"frame {frame.frame_index}: {frame.n_valid_points} points, "
                  f"{host.dropped_ramps} dropped ramps, sync {client.time_sync_state().quality!r}")
    finally:
        client.stop()


if __name__ == "__main__":
    main()
