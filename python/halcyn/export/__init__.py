"""Frames and recordings in the formats other point-cloud tools read.

- `write_ply(frame, path)`: one frame as binary PLY (CloudCompare, Open3D, PDAL, MeshLab).
- `write_las(frames, path)`: frames as one LAS 1.4 file with the Doppler velocity and the
  other point fields as extra bytes (PDAL, CloudCompare, laspy).
- `write_mcap(frames, path)`: frames as Foxglove `PointCloud` messages plus the sensor state
  as JSON, in a zstd-compressed MCAP file (Foxglove).
- `write_rosbag(frames, path)`: frames as `sensor_msgs/msg/PointCloud2` messages in a rosbag2
  folder (`ros2 bag play`).

Every writer stores the same per-point fields (halcyn.export._points.FIELDS) and refuses an
existing output unless `overwrite=True`. The format libraries come with the `export` extra:
`pip install "halcyn-api[export]"`.
"""

import importlib

FORMATS = {
    "ply": ("halcyn.export.ply", "write_ply", "plyfile"),
    "las": ("halcyn.export.las", "write_las", "laspy"),
    "mcap": ("halcyn.export.mcap", "write_mcap", "foxglove-sdk"),
    "rosbag": ("halcyn.export.rosbag", "write_rosbag", "rosbags"),
}


class MissingExportLibrary(ImportError):
    """The library a format is written with is not installed."""


def writer(format_name):
    """The writer function of a format (a key of FORMATS); MissingExportLibrary says which
    package to install when its library is absent."""
    module_name, function, package = FORMATS[format_name]
    try:
        module = importlib.import_module(module_name)
    except ModuleNotFoundError as error:
        if (error.name or "").partition(".")[0] == "halcyn":
            raise
        raise MissingExportLibrary(
            f"writing {format_name} needs the Python package {package} "
            f"({error.name} is missing): pip install {package}, or pip install "
            "\"halcyn-api[export]\" for every format") from error
    return getattr(module, function)


def write_ply(frame, path, **options):
    return writer("ply")(frame, path, **options)


def write_las(frames, path, **options):
    return writer("las")(frames, path, **options)


def write_mcap(frames, path, **options):
    return writer("mcap")(frames, path, **options)


def write_rosbag(frames, path, **options):
    return writer("rosbag")(frames, path, **options)
