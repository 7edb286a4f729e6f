#!/usr/bin/env python3
"""Builds the status box drawing fixtures: the three border sprites and the picture a correct
border drawing must produce, composed here pixel by pixel.

Usage: status_box_fixtures.py <output folder>

Written into the folder (sprite files in the packed true-colour form of image_fixtures.py, all
pixels opaque):
  status_corner.sprite  6 x 6 corner, every texel a different colour
  status_edge.sprite    4 x 5 edge: the image of the left edge, its left column the outer side
  status_fill.sprite    3 x 3 fill
  status_box.pam        256 x 128 RGBA: the box at (20, 16), 58 x 41, on transparent black

The border, in drawing order, with c the corner width, e the edge width and t the edge height:
  fill     tiled from (x + e - 1, y + e - 1) and cut to the rectangle of w - 2e + 2 by h - 2e + 2;
  corners  top left as stored, top right mirrored left to right, bottom left mirrored top to
           bottom, bottom right mirrored both ways;
  edges    the edge image repeated along each side between the corners, a cut last tile at the
           run's end. Left: as stored, the run going down. Top: turned a quarter clockwise (its
           outer column upwards), the run going left from the right end. Right: turned half way
           (outer column to the right), the run going up from the bottom. Bottom: turned three
           quarters clockwise (outer column downwards), the run going right from the left end.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from image_fixtures import picture, true_colour_sprite, write_pam  # noqa: E402

WIDTH, HEIGHT = 256, 128
BOX = (20, 16, 58, 41)

CORNER = picture(6, 6, lambda x, y: (200 + x * 9, 10 + y * 40, 60 + (x * y) % 7 * 20, 255))
EDGE = picture(4, 5, lambda x, y: (30 + x * 60, 100 + y * 30, 250 - x * 20 - y * 10, 255))
FILL = picture(3, 3, lambda x, y: (90 + x * 50, 20 + y * 70, 140, 255))


def compose():
    image = [[(0, 0, 0, 0)] * WIDTH for _ in range(HEIGHT)]
    x, y, w, h = BOX
    c = len(CORNER[0])
    e = len(EDGE[0])
    t = len(EDGE)
    fh, fw = len(FILL), len(FILL[0])

    fx, fy = x + e - 1, y + e - 1
    for py in range(fy, fy + h - 2 * e + 2):
        for px in range(fx, fx + w - 2 * e + 2):
            image[py][px] = FILL[(py - fy) % fh][(px - fx) % fw]

    for j in range(c):
        for i in range(c):
            image[y + j][x + i] = CORNER[j][i]
            image[y + j][x + w - c + i] = CORNER[j][c - 1 - i]
            image[y + h - c + j][x + i] = CORNER[c - 1 - j][i]
            image[y + h - c + j][x + w - c + i] = CORNER[c - 1 - j][c - 1 - i]

    for py in range(y + c, y + h - c):
        for px in range(x, x + e):  # left
            image[py][px] = EDGE[(py - (y + c)) % t][px - x]
        for px in range(x + w - e, x + w):  # right
            image[py][px] = EDGE[((y + h - c - 1) - py) % t][(x + w - 1) - px]
    for px in range(x + c, x + w - c):
        for py in range(y, y + e):  # top
            image[py][px] = EDGE[((x + w - c - 1) - px) % t][py - y]
        for py in range(y + h - e, y + h):  # bottom
            image[py][px] = EDGE[(px - (x + c)) % t][(y + h - 1) - py]
    return image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, pixels in (("corner", CORNER), ("edge", EDGE), ("fill", FILL)):
        with open(os.path.join(folder, "status_%s.sprite" % name), "wb") as handle:
            handle.write(true_colour_sprite([pixels], len(pixels[0]), len(pixels), False))
    with open(os.path.join(folder, "status_box.pam"), "wb") as handle:
        write_pam(handle, compose())


if __name__ == "__main__":
    main()
