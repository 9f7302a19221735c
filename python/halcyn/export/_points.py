"""A frame's points as one packed record per point, in the field types the library stores.

Every export writes these same fields, so a reader of any of the files finds the frame's own
values: x, y, z (metres, computed by the library in 32-bit floats), the Doppler velocity,
then the rest of the point record. Integer fields keep their integer types; stored as 32-bit
floats, a timestamp above 2**24 ns (a frame is ~100 ms long) would lose its last digits.
"""

import numpy as np

# (name, numpy type) in record order. x, y, z come first: every viewer looks for them there.
FIELDS = (
    ("x", "<f4"),
    ("y", "<f4"),
    ("z", "<f4"),
    ("doppler_mps", "<f4"),
    ("snr", "<f4"),
    ("calibrated_reflectance", "<f4"),
    ("range_m", "<f4"),
    ("azimuth_rad", "<f4"),
    ("elevation_rad", "<f4"),
    ("timestamp_nanosecs", "<u4"),
    ("azimuth_idx", "<u2"),
    ("elevation_idx", "<u2"),
    ("drop_reason", "u1"),
    ("combine_method", "u1"),
    ("user_data", "<u2"),
)
POINT_DTYPE = np.dtype(list(FIELDS))
# Without the spherical geometry, which x, y, z carry too: 36 bytes a point, for the formats
# whose size matters most (MCAP files, the live view).
SPHERICAL_FIELDS = ("range_m", "azimuth_rad", "elevation_rad")
COMPACT_FIELDS = tuple(name for name, _ in FIELDS if name not in SPHERICAL_FIELDS)

# Columns of HalcynFrame.points() (spherical) that the record carries, by name.
_SPHERICAL_COLUMNS = ("range_m", "azimuth_rad", "elevation_rad", "doppler_mps", "snr",
                      "calibrated_reflectance", "timestamp_nanosecs", "azimuth_idx",
                      "elevation_idx", "drop_reason", "combine_method", "user_data")


def point_records(frame, fields=None):
    """The frame's points as a structured array of POINT_DTYPE (or of the named `fields` only,
    in POINT_DTYPE order), one row per point in frame order."""
    dtype = POINT_DTYPE if fields is None else np.dtype([f for f in FIELDS if f[0] in fields])
    records = np.empty(frame.n_points, dtype=dtype)
    names = dtype.names
    if {"x", "y", "z"} & set(names):
        xyz = frame.xyz()
        for axis, name in enumerate(("x", "y", "z")):
            if name in names:
                records[name] = xyz[:, axis]
    matrix = frame.points()  # float64 holds every stored field exactly, so the casts are exact
    for column, name in enumerate(_SPHERICAL_COLUMNS):
        if name in names:
            records[name] = matrix[:, column]
    return records


def frame_time_ns(frame):
    """The frame's start in integer nanoseconds since the Unix epoch (exact, unlike
    `frame.timestamp`); negative seconds count as 0, as playback counts them."""
    return max(frame.timestamp_seconds, 0) * 1_000_000_000 + frame.timestamp_nanoseconds
