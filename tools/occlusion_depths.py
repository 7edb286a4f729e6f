#!/usr/bin/env python3
"""Depths for the occlusion image test: a 192 x 108 depth image whose values this script chooses.

The client draws such a depth texture into a packed occlusion image, reads it back and decodes
every pixel to its nearness; the test checks each decoded value against 1 - d of the depth d
written here. The image mixes:
  - random depths over the whole range,
  - depths on and next to the steps of the packing (k / 254, and one low step 1 / 64,770 on),
  - the two ends, 0 (the near plane) and 1 (the far plane), and values just inside them,
  - flat runs, so that neighbouring pixels also agree.

Writes one text file:
  line 1:  W H
  then H lines, one per image row from the top, of W depths each (decimal, float32 values).

Usage: occlusion_depths.py OUT_FILE
"""
import random
import struct
import sys

W, H = 192, 108


def f32(value):
    # The client uploads 32-bit floats; the expected values are the floats it uploads.
    return struct.unpack('<f', struct.pack('<f', value))[0]


def special_values():
    values = [0.0, 1.0, 1e-6, 0.999, 0.5, 0.25, 0.75, 1.0 / 3.0]
    for k in (1, 2, 17, 100, 127, 200, 253):
        step = k / 254.0
        values += [step, step + 1.0 / 64770.0, step - 1.0 / 64770.0, step + 0.5 / 254.0]
    return [min(max(v, 0.0), 1.0) for v in values]


def main():
    out = sys.argv[1]
    rng = random.Random(1152)
    specials = special_values()
    rows = []
    for y in range(H):
        if y % 9 == 0:
            # A row of the special values, each over a run of three pixels.
            row = [specials[(x // 3 + y) % len(specials)] for x in range(W)]
        elif y % 9 == 4:
            # Flat runs of random length and depth.
            row = []
            while len(row) < W:
                row += [rng.random()] * rng.randint(1, 24)
            row = row[:W]
        else:
            row = [rng.random() for _ in range(W)]
        rows.append([f32(v) for v in row])
    with open(out, 'w') as f:
        f.write('%d %d\n' % (W, H))
        for row in rows:
            f.write(' '.join(repr(v) for v in row) + '\n')


if __name__ == '__main__':
    main()
