#!/usr/bin/env python3
"""Writes the colour pickers' swatch table for one random integer, computed independently.

usage: picker_reference.py OUT_DIR RANDOM

OUT_DIR/picker_table.bin holds 65,536 little-endian 32-bit entries 0xFFRRGGBB, indexed by
band * 1024 + saturation step * 128 + value step; OUT_DIR/random.txt holds the random integer.
"""
import math
import os
import struct
import sys


def round_half_away(x):
    return int(math.floor(x + 0.5)) if x >= 0 else -int(math.floor(-x + 0.5))


def build(random_value):
    gamma = 0.685 + random_value * 0.03 / 2 ** 31
    entries = []
    for row in range(512):
        h = (row >> 3) / 64 + 1 / 128
        s = (row & 7) * 0.125 + 0.0625
        k = int(h * 6.0000005)
        f = h * 6.0000005 - k
        p, q, t = 1 - s, 1 - s * f, 1 - s * (1 - f)
        for j in range(128):
            v = j / 128
            rgb = {
                0: (v, t * v, p * v),
                1: (q * v, v, p * v),
                2: (p * v, v, t * v),
                3: (p * v, q * v, v),
                4: (t * v, p * v, v),
                5: (v, p * v, q * v),
            }[k % 6]
            r, g, b = (round_half_away(256 * c ** gamma) for c in rgb)
            entries.append(0xFF000000 + r * 65536 + g * 256 + b)
    return entries


def main():
    out_dir, random_value = sys.argv[1], int(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    entries = build(random_value)
    with open(os.path.join(out_dir, "picker_table.bin"), "wb") as f:
        f.write(struct.pack("<%dI" % len(entries), *entries))
    with open(os.path.join(out_dir, "random.txt"), "w") as f:
        f.write("%d\n" % random_value)


if __name__ == "__main__":
    main()
