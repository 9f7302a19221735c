"""Frames as one LAS 1.4 file of point format 6.

x, y, z are stored in the format's scaled integers (0.1 mm steps); every other field of the
point record, the Doppler velocity first, goes into extra bytes in its own type (user_data as
user_data_u16, since LAS has a user_data byte of its own), and so does the frame index,
since one file may hold a whole recording. The GPS time of a point is its
frame's start plus its own timestamp_nanosecs, as adjusted standard GPS time.
"""

import laspy
import numpy as np

from halcyn.export._files import prepare_output
from halcyn.export._points import FIELDS, point_records

XYZ_SCALE = 1e-4  # metres per step; int32 steps then reach +-214 km

# GPS time runs ahead of Unix time by the leap seconds since 1980 (18 since 2017) and
# starts at 1980-01-06; "adjusted standard" GPS time subtracts a further 1e9 s.
GPS_EPOCH_UNIX_S = 315_964_800
GPS_LEAP_SECONDS = 18
ADJUSTED_GPS_OFFSET_S = 1_000_000_000

EXTRA_FIELDS = tuple((name, np.dtype(kind)) for name, kind in FIELDS if name not in ("x", "y", "z"))
FRAME_INDEX_FIELD = "frame_index"
# LAS has a one-byte user_data of its own; the point record's two bytes get another name.
LAS_NAMES = {"user_data": "user_data_u16"}


def las_name(field):
    """The extra-bytes dimension that holds a point-record field."""
    return LAS_NAMES.get(field, field)

_DESCRIPTIONS = {
    "doppler_mps": "radial velocity, m/s, + away",
    "snr": "linear signal-to-noise ratio",
    "calibrated_reflectance": "reflectance, dB",
    "range_m": "range from the lidar datum, m",
    "azimuth_rad": "azimuth, rad, + left",
    "elevation_rad": "elevation, rad, + up",
    "timestamp_nanosecs": "ns since frame start",
    "azimuth_idx": "scan-grid column",
    "elevation_idx": "scan-grid row",
    "drop_reason": "1 = valid point",
    "combine_method": "how the point was formed",
    "user_data": "two user bytes, LE u16",
    FRAME_INDEX_FIELD: "device frame counter",
}


def adjusted_gps_time(unix_seconds):
    return unix_seconds - GPS_EPOCH_UNIX_S + GPS_LEAP_SECONDS - ADJUSTED_GPS_OFFSET_S


def _header():
    header = laspy.LasHeader(point_format=6, version="1.4")
    header.scales = np.array([XYZ_SCALE] * 3)
    header.offsets = np.zeros(3)
    header.global_encoding.gps_time_type = laspy.header.GpsTimeType.STANDARD
    header.system_identifier = "halcyn"
    header.generating_software = "halcyn export"
    header.add_extra_dims([laspy.ExtraBytesParams(name=las_name(name), type=kind,
                                                  description=_DESCRIPTIONS[name])
                           for name, kind in EXTRA_FIELDS + ((FRAME_INDEX_FIELD, np.dtype("<u4")),)])
    return header


def write_las(frames, path, *, overwrite=False):
    """Writes every frame of the iterable `frames` to `path`; returns (frames, points) written."""
    path = prepare_output(path, overwrite)
    header = _header()
    n_frames = n_points = 0
    with laspy.open(str(path), mode="w", header=header) as writer:
        for frame in frames:
            points = point_records(frame)
            record = laspy.ScaleAwarePointRecord.zeros(len(points), header=header)
            record.x, record.y, record.z = points["x"], points["y"], points["z"]
            start = adjusted_gps_time(float(frame.timestamp_seconds)) + frame.timestamp_nanoseconds * 1e-9
            record.gps_time = start + points["timestamp_nanosecs"] * 1e-9
            record.return_number[:] = 1
            record.number_of_returns[:] = 1
            for name, _ in EXTRA_FIELDS:
                record[las_name(name)] = points[name]
            record[FRAME_INDEX_FIELD] = np.full(len(points), frame.frame_index, dtype="<u4")
            writer.write_points(record)
            n_frames += 1
            n_points += len(points)
    return n_frames, n_points
