"""Record a sensor's frames to .hlcn files, a new file every `--frames-per-file` frames.

    python record.py --sensor 192.168.1.128:1234 --bind 0.0.0.0:5678 out.hlcn --frames 100
"""

import argparse
import time

import halcyn_api


def main():
    parser = argparse.ArgumentParser(description="Record a sensor's frames.")
    parser.add_argument("output", help="base path, ending in .hlcn")
    parser.add_argument("--sensor", required=True, help="the sensor's command address IP:PORT")
    parser.add_argument("--bind", default="0.0.0.0:5678", help="where the stream arrives")
    parser.add_argument("--frames", type=int, default=50, help="frames to record in all")
    parser.add_argument("--frames-per-file", type=int, default=None)
    args = parser.parse_args()

    config = halcyn_api.TarselConfig()
    config.set_bind_addr(args.bind)
    config.set_fpga_target_addr(args.sensor)
    client = halcyn_api.TarselClient(config)
    client.start()
    try:
        client.try_receive_frame()
        client.wait_for_heartbeat()
        command = halcyn_api.SdlCommand()
        command.req_state = halcyn_api.SdlState.PointCloud
        if client.send_sdl_blocking(command) != halcyn_api.SdlStatus.Applied:
            raise SystemExit("the sensor did not start streaming")
        while client.try_receive_frame() is not None:
            pass  # frames from before PointCloud
        # The recorder stops us: max_total_frames makes record_frame answer STOP.
        with halcyn_api.HalcynRecorder(args.output, frames_per_file=args.frames_per_file,
                                       max_total_frames=args.frames) as recorder:
            while client.is_running():
                frame = client.try_receive_frame()
                if frame is None:
                    time.sleep(0.002)
                    continue
                status = recorder.record_frame(frame)
                if status == halcyn_api.RecordStatus.SPLIT:
                    print(f"new file: {recorder.current_file_path}")
                if status == halcyn_api.RecordStatus.STOP:
                    break
        print(f"recorded {recorder.frames_recorded} frames in {recorder.split_count} file(s), "
              f"the last {recorder.current_file_path}")
    finally:
        client.stop()


if __name__ == "__main__":
    main()
