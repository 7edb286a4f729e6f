#!/usr/bin/env python3
"""Independent map of where each ground tile of a stand-in scene lands in the minimap's map
buffer, and in which colour; the C++ fixture colours its tiles from it and the test reads the
buffer back at the pixels it gives.

  map_buffer_tiles.py OUT --first SX SZ --squares N --player X Z [--seed S]

The scene covers map squares SX..SX+N-1 by SZ..SZ+N-1, each of 64 x 64 tiles of 512 world units.
Every tile gets a palette index 0-3 drawn at random (seeded). The map buffer holds the N x N
window around the player at 64 world units per pixel: its left edge is the snapped centre's x less
half the window, its top edge the centre's z less half the window, and rows run down the buffer
as world z grows.

Each line of OUT:
  tileX tileZ index px py
with (px, py) the buffer pixel at the tile's middle, x to the right and y downward. Only
python3's standard library is used.
"""
import os
import random
import sys

SQUARE_WORLD = 32768
TILE_WORLD = 512
WORLD_PER_PIXEL = 64


def snapped_centre(n, x, z):
    # The window's squares start at the square boundary nearest to the player less n / 2 squares;
    # its centre is n / 2 squares further on.
    half = n * SQUARE_WORLD // 2
    min_square_x = int((x - half) // TILE_WORLD + 32) // 64
    min_square_z = int((z - half) // TILE_WORLD + 32) // 64
    return (min_square_x + n / 2) * SQUARE_WORLD, (min_square_z + n / 2) * SQUARE_WORLD


def main(argv):
    args = argv[1:]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    out = args.pop(0)
    first = None
    squares = None
    player = None
    seed = 8
    while args:
        name = args.pop(0)
        if name == "--first":
            first = (int(args.pop(0)), int(args.pop(0)))
        elif name == "--squares":
            squares = int(args.pop(0))
        elif name == "--player":
            player = (float(args.pop(0)), float(args.pop(0)))
        elif name == "--seed":
            seed = int(args.pop(0))
        else:
            sys.stderr.write("unknown option %s\n" % name)
            return 2
    if first is None or squares is None or player is None:
        sys.stderr.write(__doc__)
        return 2
    centre_x, centre_z = snapped_centre(squares, player[0], player[1])
    left = centre_x - squares * SQUARE_WORLD / 2
    top = centre_z - squares * SQUARE_WORLD / 2
    rng = random.Random(seed)
    lines = []
    for tile_x in range(first[0] * 64, (first[0] + squares) * 64):
        for tile_z in range(first[1] * 64, (first[1] + squares) * 64):
            index = rng.randrange(4)
            middle_x = tile_x * TILE_WORLD + TILE_WORLD / 2
            middle_z = tile_z * TILE_WORLD + TILE_WORLD / 2
            px = int((middle_x - left) // WORLD_PER_PIXEL)
            py = int((middle_z - top) // WORLD_PER_PIXEL)
            lines.append("%d %d %d %d %d" % (tile_x, tile_z, index, px, py))
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out, "w") as handle:
        handle.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
