"""A picture of one frame: its range image (elevation against azimuth index, coloured by
range) beside a bird's-eye view of its points coloured by Doppler speed."""

import dataclasses

import numpy as np

# Columns of HalcynFrame.points() used here.
RANGE, DOPPLER, AZIMUTH_IDX, ELEVATION_IDX = 0, 3, 7, 8

EMPTY_COLOUR = "black"  # pixels and background without any return
SIZE_INCHES, DPI = (13.0, 5.0), 100


@dataclasses.dataclass
class Picture:
    """Where things landed in the written PNG, in pixels from its top-left corner."""

    width: int
    height: int
    range_box: tuple  # (left, top, right, bottom) of the range image
    bev_box: tuple
    bev_transform: object  # maps (x, y) metres to display pixels (bottom-left origin)

    def bev_pixel(self, x, y):
        """The PNG pixel (column, row) where the bird's-eye view draws a point at x, y."""
        px, py = self.bev_transform.transform((x, y))
        return int(round(px)), int(round(self.height - py))


def range_image(points):
    """Range per (elevation index, azimuth index) cell; NaN where the frame has no point.
    Rows run from the highest elevation index down."""
    if len(points) == 0:
        return np.full((1, 1), np.nan)
    # Only the rows and columns that hold points: a scanner fills its index grid sparsely.
    _, az = np.unique(points[:, AZIMUTH_IDX], return_inverse=True)
    _, el = np.unique(points[:, ELEVATION_IDX], return_inverse=True)
    image = np.full((el.max() + 1, az.max() + 1), np.nan)
    # Where two points share a cell, the nearer one shows, as an eye would see it.
    order = np.argsort(-points[:, RANGE])
    image[el[order], az[order]] = points[order, RANGE]
    return image[::-1]


def _box(axes, height):
    extent = axes.get_window_extent()
    return (int(extent.x0), int(height - extent.y1), int(extent.x1), int(height - extent.y0))


def render(frame, path, title=None):
    """Writes the picture of `frame` (a `halcyn_api.HalcynFrame`) as a PNG to `path`."""
    import matplotlib

    matplotlib.use("Agg", force=True)
    from matplotlib.figure import Figure

    points = frame.valid_points()
    xyzv = frame.valid_xyzv()
    figure = Figure(figsize=SIZE_INCHES, dpi=DPI, layout="constrained")
    ranges, bev = figure.subplots(1, 2, width_ratios=[1.6, 1.0])
    figure.suptitle(title or f"frame {frame.frame_index} of {frame.device_id}: "
                    f"{frame.n_valid_points} points")

    range_map = matplotlib.colormaps["viridis"].with_extremes(bad=EMPTY_COLOUR)
    shown = ranges.imshow(range_image(points), aspect="auto", interpolation="nearest",
                          cmap=range_map)
    ranges.set_title("range image")
    ranges.set_xlabel("azimuth column")
    ranges.set_ylabel("elevation row (highest first)")
    figure.colorbar(shown, ax=ranges, label="range (m)")

    bev.set_facecolor(EMPTY_COLOUR)
    speed = xyzv[:, 3] if len(xyzv) else np.zeros(0)
    limit = max(0.5, float(np.abs(speed).max())) if len(speed) else 1.0
    dots = bev.scatter(xyzv[:, 0], xyzv[:, 1], c=speed, s=3, cmap="coolwarm",
                       vmin=-limit, vmax=limit, linewidths=0)
    reach = max(5.0, float(np.abs(xyzv[:, :2]).max()) * 1.1) if len(xyzv) else 10.0
    bev.set_xlim(0.0, reach)
    bev.set_ylim(-reach / 2, reach / 2)
    bev.set_aspect("equal", adjustable="box")
    bev.set_title("bird's-eye view")
    bev.set_xlabel("x (m, forward)")
    bev.set_ylabel("y (m, left)")
    figure.colorbar(dots, ax=bev, label="Doppler speed (m/s)")

    figure.savefig(path, format="png", facecolor="white")
    width, height = (int(v) for v in figure.canvas.get_width_height())
    return Picture(width=width, height=height, range_box=_box(ranges, height),
                   bev_box=_box(bev, height), bev_transform=bev.transData)
