"""Frames as Foxglove `PointCloud` messages, shared by the MCAP export and the live view."""

import numpy as np
from foxglove.messages import (PackedElementField, PackedElementFieldNumericType, PointCloud, Pose,
                               Quaternion, Timestamp, Vector3)

FRAME_ID = "halcyn"
POINTS_TOPIC = "/halcyn/points"
STATE_TOPIC = "/halcyn/sensor_state"
TIME_SYNC_TOPIC = "/halcyn/time_sync"

_NUMERIC = {
    np.dtype("<f4"): PackedElementFieldNumericType.Float32,
    np.dtype("<f8"): PackedElementFieldNumericType.Float64,
    np.dtype("<u4"): PackedElementFieldNumericType.Uint32,
    np.dtype("<i4"): PackedElementFieldNumericType.Int32,
    np.dtype("<u2"): PackedElementFieldNumericType.Uint16,
    np.dtype("<i2"): PackedElementFieldNumericType.Int16,
    np.dtype("u1"): PackedElementFieldNumericType.Uint8,
    np.dtype("i1"): PackedElementFieldNumericType.Int8,
}
_SENSOR_POSE = Pose(position=Vector3(x=0.0, y=0.0, z=0.0),
                    orientation=Quaternion(x=0.0, y=0.0, z=0.0, w=1.0))


def packed_fields(dtype):
    """The PackedElementField list describing a packed structured numpy type."""
    return [PackedElementField(name=name, offset=dtype.fields[name][1],
                                type=_NUMERIC[dtype.fields[name][0]])
            for name in dtype.names]


def point_cloud(frame, records):
    """A PointCloud stamped with the frame's start, whose elements are `records` (a packed
    structured array, one row per point)."""
    return PointCloud(timestamp=Timestamp(max(frame.timestamp_seconds, 0), frame.timestamp_nanoseconds),
                      frame_id=FRAME_ID, pose=_SENSOR_POSE, point_stride=records.dtype.itemsize,
                      fields=packed_fields(records.dtype), data=records.tobytes())


STATE_SCHEMA = {"title": "halcyn.SensorState", "type": "object",
                "description": "Identity, time and (when recorded) decoded sensor and host state "
                               "of one frame"}
TIME_SYNC_SCHEMA = {"title": "halcyn.TimeSync", "type": "object",
                    "description": "Host-to-FPGA clock quality a frame was published with"}
