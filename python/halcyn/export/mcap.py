"""Frames as an MCAP file for Foxglove: one `foxglove.PointCloud` message per frame on
/halcyn/points, and the frame's sensor state as JSON on /halcyn/sensor_state, both logged at
the frame's start time, in zstd-compressed chunks.

The point elements hold x, y, z, the Doppler velocity and the point record's other fields
except its spherical geometry (range, azimuth, elevation), which x, y, z already give: the
measured floats barely compress, so every field left out is a tenth of the file.
"""

import foxglove
from foxglove.channels import PointCloudChannel
from foxglove.mcap import MCAPCompression, MCAPWriteOptions

from halcyn.export._files import prepare_output
from halcyn.export._foxglove import POINTS_TOPIC, STATE_SCHEMA, STATE_TOPIC, point_cloud
from halcyn.export._points import COMPACT_FIELDS, frame_time_ns, point_records
from halcyn.export._state import state_message

def write_mcap(frames, path, *, overwrite=False, compression_level=0):
    """Writes every frame of the iterable `frames` to `path`; returns (frames, points) written.
    `compression_level` 0 is zstd's default."""
    path = prepare_output(path, overwrite)
    # A context of its own, so a live view running in the same process sees none of this.
    context = foxglove.Context()
    options = MCAPWriteOptions(compression=MCAPCompression.Zstd, compression_level=compression_level,
                               compression_threads=0)
    n_frames = n_points = 0
    with foxglove.open_mcap(str(path), context=context, writer_options=options):
        points = PointCloudChannel(POINTS_TOPIC, context=context)
        state = foxglove.Channel(STATE_TOPIC, schema=STATE_SCHEMA, context=context)
        for frame in frames:
            log_time = frame_time_ns(frame)
            records = point_records(frame, COMPACT_FIELDS)
            points.log(point_cloud(frame, records), log_time=log_time)
            state.log(state_message(frame), log_time=log_time)
            n_frames += 1
            n_points += len(records)
    return n_frames, n_points
