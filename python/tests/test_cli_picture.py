"""The picture `halcyn view` draws: a valid PNG whose pixels show the scene where it is."""

import numpy as np
import pytest
from PIL import Image

from cli_support import wall_frame
from halcyn.picture import range_image, render


def pixels(path):
    with Image.open(path) as image:
        assert image.format == "PNG"
        return np.asarray(image.convert("RGB")).astype(int)


def is_empty(colour):
    return colour.max() < 40  # the black of "no return"


def test_the_walls_pixels_are_where_the_wall_is(tmp_path):
    # A wall 10 m ahead, 8 m wide, moving towards the sensor.
    frame = wall_frame(x=10.0, half_width=4.0, speed=-2.0)
    picture = render(frame, tmp_path / "wall.png")
    image = pixels(tmp_path / "wall.png")
    assert image.shape == (picture.height, picture.width, 3)

    def around(column, row, reach=2):
        return image[row - reach:row + reach + 1, column - reach:column + reach + 1]

    # Bird's-eye view: coloured along x = 10 m across the wall's width, empty before it and
    # beyond its ends.
    for y in (-3.5, 0.0, 3.5):
        patch = around(*picture.bev_pixel(10.0, y))
        assert not all(is_empty(c) for c in patch.reshape(-1, 3)), y
    for x, y in ((5.0, 0.0), (10.0, 5.0), (2.0, -2.0)):
        assert is_empty(image[picture.bev_pixel(x, y)[::-1]]), (x, y)
    # Approaching: the wall's dots are blue (Doppler below zero), not red.
    column, row = picture.bev_pixel(10.0, 0.0)
    dots = [c for c in around(column, row).reshape(-1, 3) if not is_empty(c)]
    assert np.mean([c[2] - c[0] for c in dots]) > 0

    # Range image: the wall fills the grid, so the panel is coloured wall to wall.
    left, top, right, bottom = picture.range_box
    inner = image[top + 3:bottom - 3, left + 3:right - 3].reshape(-1, 3)
    assert np.mean([is_empty(c) for c in inner]) < 0.01


def test_range_image_keeps_the_nearest_return_of_a_cell():
    m = np.zeros((3, 12))
    m[:, 0] = [5.0, 3.0, 7.0]
    m[:, 7] = [0, 0, 1]  # azimuth index
    m[:, 8] = [2, 2, 2]  # elevation index
    image = range_image(m)
    assert image.shape == (1, 2)
    assert image.tolist() == [[3.0, 7.0]]


@pytest.mark.parametrize("count", [0, 1])
def test_a_frame_with_few_points_still_draws(tmp_path, count):
    frame = wall_frame(columns=max(count, 1), rows=1)
    if count == 0:
        import halcyn_api

        frame = halcyn_api.HalcynFrame()
    render(frame, tmp_path / "few.png")
    assert pixels(tmp_path / "few.png").size
