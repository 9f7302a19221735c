"""Frames as a ROS 2 bag: a rosbag2 folder (sqlite3 storage) whose /halcyn/points topic carries
one `sensor_msgs/msg/PointCloud2` per frame, stamped with the frame's start, so that
`ros2 bag play` replays the recording into a ROS 2 system. The point fields are those of
halcyn.export._points: x, y, z, the Doppler velocity and the rest of the point record."""

import numpy as np
from rosbags.rosbag2 import StoragePlugin, Writer
from rosbags.typesys import Stores, get_typestore

from halcyn.export._files import prepare_output
from halcyn.export._points import frame_time_ns, point_records

POINTS_TOPIC = "/halcyn/points"
FRAME_ID = "halcyn"
POINTCLOUD2 = "sensor_msgs/msg/PointCloud2"
BAG_VERSION = 8  # the oldest layout the writer makes: readable by the widest range of ROS 2 releases

_DATATYPES = {np.dtype("i1"): 1, np.dtype("u1"): 2, np.dtype("<i2"): 3, np.dtype("<u2"): 4,
              np.dtype("<i4"): 5, np.dtype("<u4"): 6, np.dtype("<f4"): 7, np.dtype("<f8"): 8}


def _typestore():
    return get_typestore(Stores.ROS2_HUMBLE)


def point_cloud2(typestore, frame, records):
    types = typestore.types
    fields = [types["sensor_msgs/msg/PointField"](name=name, offset=records.dtype.fields[name][1],
                                                    datatype=_DATATYPES[records.dtype.fields[name][0]],
                                                    count=1)
              for name in records.dtype.names]
    stamp = types["builtin_interfaces/msg/Time"](sec=max(frame.timestamp_seconds, 0),
                                                   nanosec=frame.timestamp_nanoseconds)
    header = types["std_msgs/msg/Header"](stamp=stamp, frame_id=FRAME_ID)
    dense = bool(np.isfinite(records["x"]).all() and np.isfinite(records["y"]).all()
                 and np.isfinite(records["z"]).all())
    return types[POINTCLOUD2](header=header, height=1, width=len(records), fields=fields,
                              is_bigendian=False, point_step=records.dtype.itemsize,
                              row_step=records.dtype.itemsize * len(records),
                              data=np.frombuffer(records.tobytes(), dtype=np.uint8), is_dense=dense)


def write_rosbag(frames, path, *, overwrite=False):
    """Writes every frame of the iterable `frames` into the bag folder `path`; returns
    (frames, points) written."""
    path = prepare_output(path, overwrite, directory=True)
    typestore = _typestore()
    n_frames = n_points = 0
    with Writer(path, version=BAG_VERSION, storage_plugin=StoragePlugin.SQLITE3) as writer:
        connection = writer.add_connection(POINTS_TOPIC, POINTCLOUD2, typestore=typestore)
        for frame in frames:
            records = point_records(frame)
            message = point_cloud2(typestore, frame, records)
            writer.write(connection, frame_time_ns(frame),
                         typestore.serialize_cdr(message, POINTCLOUD2))
            n_frames += 1
            n_points += len(records)
    return n_frames, n_points
