#!/usr/bin/env python3
"""Sizes of the two shadow atlases, worked out independently of the client.

Writes one line per case:
  point <level> <cellSize> <gridWidth> <cellCount> <textureSize> <maxLights>
  sun <cascadeSize> <tileSize> <atlasSize>
"""
import math
import os
import sys

# Lights, tile levels and level-0 tile side per point-light quality; any other level uses the last.
POINT_LEVELS = {0: (1, 2, 256), 1: (2, 3, 512), 2: (3, 4, 512), 3: (4, 4, 1024)}
OTHER_LEVEL = (4, 4, 1024)
# Cells are the level-0 tile side halved this many times.
CELL_HALVINGS = {0: 1, 1: 2, 2: 3, 3: 3}


def next_power_of_two(value):
    p = 1
    while p < value:
        p *= 2
    return p


def point_grid(level):
    lights, levels, base = POINT_LEVELS.get(level, OTHER_LEVEL)
    cell = base >> CELL_HALVINGS.get(level, 3)
    cells = 0
    for k in range(levels):
        tile = base >> k
        cells += (tile * tile * 6 * lights) // (cell * cell)
    side = math.isqrt(cells)
    if side * side < cells:
        side += 1
    width = next_power_of_two(side)
    return cell, width, width * width, next_power_of_two(cell * width), lights


def sun_atlas(cascade):
    if cascade < 257:
        return 256, 512
    if cascade >= 8192:
        return 8192, 16384
    return cascade, 2 * cascade


def main():
    lines = []
    for level in (-1, 0, 1, 2, 3, 4, 7):
        lines.append("point %d %d %d %d %d %d" % ((level,) + point_grid(level)))
    for cascade in (1, 100, 256, 257, 1000, 1024, 2048, 8191, 8192, 20000):
        lines.append("sun %d %d %d" % ((cascade,) + sun_atlas(cascade)))
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
