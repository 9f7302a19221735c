"""One frame as a binary little-endian PLY file: a `vertex` element whose properties are x, y, z,
the Doppler velocity and the rest of the point record (see halcyn.export._points)."""

from plyfile import PlyData, PlyElement

from halcyn.export._files import prepare_output
from halcyn.export._points import point_records


def write_ply(frame, path, *, overwrite=False):
    """Writes `frame` to `path` as PLY and returns the number of points written."""
    path = prepare_output(path, overwrite)
    vertices = point_records(frame)
    comments = [f"halcyn frame {frame.frame_index} of {frame.device_id}",
                f"frame start {frame.timestamp_seconds}.{frame.timestamp_nanoseconds:09d} "
                "s since the Unix epoch",
                "axes: +x forward, +y left, +z up, metres; doppler_mps positive moving away"]
    PlyData([PlyElement.describe(vertices, "vertex")], text=False, byte_order="<",
            comments=comments).write(str(path))
    return len(vertices)
