#!/usr/bin/env python3
"""Independent model of the minimap's square window, in single precision (every step rounded
through struct), over random player positions; writes the cases and their windows for the C++ test.

  map_window_reference.py OUT [--cases N] [--seed S]

Each line of OUT:
  n x z  ->  minTileX maxTileX minTileZ maxTileZ minSquareX maxSquareX minSquareZ maxSquareZ cx cz
with x, z, cx and cz as the hexadecimal bits of their single-precision value. The rule: half =
n x 16,384; a tile bound is trunc((p -+ half) / 512 + 32) (each operation rounded to single
precision); a square bound is the tile bound / 64 truncated toward zero; the snapped centre is
(minSquare + n / 2) x 32,768. Only python3's standard library is used.
"""
import math
import random
import struct
import sys


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def bits(v):
    return "%08x" % struct.unpack("<I", struct.pack("<f", v))[0]


def tile_bound(p, offset):
    return math.trunc(f32(f32(f32(p + offset) / 512.0) + 32.0))


def square_bound(tile):
    return int(tile / 64) if tile >= 0 else -int(-tile / 64)


def window(n, x, z):
    half = f32(n * 16384.0)
    tiles = [tile_bound(x, -half), tile_bound(x, half), tile_bound(z, -half), tile_bound(z, half)]
    squares = [square_bound(t) for t in tiles]
    cx = f32(f32(squares[0] + f32(n / 2.0)) * 32768.0)
    cz = f32(f32(squares[2] + f32(n / 2.0)) * 32768.0)
    return tiles, squares, cx, cz


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    out = argv[1]
    cases = 400
    seed = 4099
    args = argv[2:]
    while args:
        if args[0] == "--cases":
            cases = int(args[1])
        elif args[0] == "--seed":
            seed = int(args[1])
        args = args[2:]
    rng = random.Random(seed)
    lines = []
    for i in range(cases):
        n = rng.choice([1, 2, 4])
        if i % 4 == 0:
            # On and next to the half-square boundaries where the snap changes.
            x = f32(rng.randrange(0, 200) * 16384.0 + rng.choice([-1.0, -0.5, 0.0, 0.5, 1.0]))
            z = f32(rng.randrange(0, 200) * 16384.0 + rng.choice([-1.0, -0.5, 0.0, 0.5, 1.0]))
        else:
            x = f32(rng.uniform(0.0, 16384.0 * 512.0))
            z = f32(rng.uniform(0.0, 16384.0 * 512.0))
        tiles, squares, cx, cz = window(n, x, z)
        lines.append("%d %s %s -> %s %s %s %s" % (n, bits(x), bits(z), " ".join(map(str, tiles)),
                                                 " ".join(map(str, squares)), bits(cx), bits(cz)))
    with open(out, "w") as handle:
        handle.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
