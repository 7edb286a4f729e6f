#!/usr/bin/env python3
"""Independent model of the sun-shadow set-up figures, used by the renderer tests.

Usage: sun_shadow_reference.py OUTPUT

Writes one case a line, "kind | inputs | expected", numbers separated by spaces:
  split  | near far lambda n                       | four split depths
      step 1 for n < 2 (one split), 1/n for n = 2, 3, 0.25 for n >= 4 (four splits);
      split k = (far/near)^(step (k+1)) lambda near + (near + (far - near) step (k+1)) (1 - lambda);
      splits not computed repeat the last one.
  tiles  | atlas-size offset0..3                   | four 4x4 matrices (row-major, row-vector order)
      identity with (0,0) = (1,1) = 0.25 - 1/S, (2,2) = 1 and translation row
      (cx, cy, offset i), the centres (0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75).
  block  | splits4 S tile strength n near far fade-fraction low-fraction offsets4,
           then per cascade light-view-projection16 texture-view-projection16 centre3 radius
         | the 164 floats of the std140 "SunlightShadows" block (cascades at or past n stay 0)
  sundir | start3 end3 start-time end-time t       | the direction at t (slerp, normalised)
  pointblock | atlas-side cell-size level slot enabled filter-value face-side, then six (cell x, cell y)
         | the 36 floats of entry `slot` of the "PointLightShadows" block: (enabled, 0.85 x 12500,
           12500, 1 / (12500 - 10625)), (4, 1.0, level depth bias, filter value), face side / S twice,
           1 / S twice, then per face (x C / S, y C / S, (x C + side) / S, (y C + side) / S).
Matrices multiply as a x b with row i of the result = sum_j a[i][j] x row j of b.
"""
import math
import random
import sys


def split_depths(near, far, lam, n):
    if n < 2:
        step, count = 1.0, 1
    elif n < 4:
        step, count = 1.0 / n, n
    else:
        step, count = 0.25, 4
    out = []
    for k in range(count):
        f = step * (k + 1)
        out.append((far / near) ** f * lam * near + (near + (far - near) * f) * (1.0 - lam))
    while len(out) < 4:
        out.append(out[-1])
    return out


def tile_matrices(size, offsets):
    a = 0.25 - 1.0 / size
    centres = [(0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)]
    out = []
    for i in range(4):
        m = [0.0] * 16
        m[0] = a
        m[5] = a
        m[10] = 1.0
        m[12], m[13] = centres[i]
        m[14] = offsets[i]
        m[15] = 1.0
        out.append(m)
    return out


def multiply(a, b):
    return [sum(a[4 * r + k] * b[4 * k + c] for k in range(4)) for r in range(4) for c in range(4)]


def fade_start(splits, n, fraction):
    if n < 2:
        return splits[0] * fraction
    last = min(n, 4) - 1
    return splits[last - 1] + (splits[last] - splits[last - 1]) * fraction


def block(splits, size, tile, strength, n, near, far, fade_fraction, low_fraction, offsets, cascades):
    words = [0.0] * 164
    texel = 1.0 / size
    tiles = tile_matrices(size, offsets)
    fade = fade_start(splits, n, fade_fraction)
    words[0:4] = splits
    words[4:8] = [texel, 1.0 / (tile - 2.0 * texel), strength, float(n)]
    words[8:12] = [fade, far, 1.0 / (far - fade), texel]
    count = min(n, 4)
    for i in range(count):
        lvp, tvp, centre, radius = cascades[i]
        t = multiply(lvp, tiles[i])
        words[12 + 4 * i:16 + 4 * i] = [t[0], t[5], t[10], t[15]]
        words[28 + 4 * i:32 + 4 * i] = [t[12], t[13], t[14], 0.0]
        words[44 + 16 * i:60 + 16 * i] = multiply(tvp, tiles[i])
        words[108 + 4 * i:112 + 4 * i] = list(centre) + [radius * radius]
        x = float(i & 1)
        y = float(i // 2)
        words[124 + 4 * i:128 + 4 * i] = [texel + x / 2, texel + y / 2, 0.5 - texel + x / 2, 0.5 - texel + y / 2]
        words[140 + 4 * i:144 + 4 * i] = [x / 2, y / 2, (x + 1) / 2, (y + 1) / 2]
    words[156:160] = [1.0 if i < count else 0.0 for i in range(4)]
    words[163] = near + (far - near) * low_fraction
    return words


def normalise(v):
    length = math.sqrt(sum(c * c for c in v))
    return [c / length for c in v] if length > 0 else [0.0, 0.0, 0.0]


def sun_direction(start, end, t0, t1, t):
    if t >= t1:
        return normalise(end)
    if t < t0:
        return normalise(start)
    cosine = max(-1.0, min(1.0, sum(a * b for a, b in zip(end, start))))
    angle = math.acos(cosine)
    f = (t - t0) / (t1 - t0)
    u = normalise([e - s * cosine for e, s in zip(end, start)])
    return normalise([s * math.cos(f * angle) + w * math.sin(f * angle) for s, w in zip(start, u)])


LEVEL_BIASES = [-0.02, -0.0225, -0.025, -0.0275]


def point_block(side, cell, level, enabled, filter_value, face, tiles):
    fade_end = 12500.0
    fade_start = 0.85 * fade_end
    words = [1.0 if enabled else 0.0, fade_start, fade_end, 1.0 / (fade_end - fade_start)]
    words += [4.0, 1.0, LEVEL_BIASES[level], filter_value]
    words += [face / side, face / side, 1.0 / side, 1.0 / side]
    for x, y in tiles:
        words += [x * cell / side, y * cell / side, (x * cell + face) / side, (y * cell + face) / side]
    return words


def line(kind, inputs, expected):
    return "%s | %s | %s\n" % (kind, " ".join(repr(float(v)) for v in inputs),
                               " ".join(repr(float(v)) for v in expected))


def main():
    rng = random.Random(167)
    out = []
    for near, far, lam, n in [(0.1, 150.0, 0.65, 4), (0.1, 150.0, 0.65, 1), (0.5, 300.0, 0.3, 2),
                              (0.1, 150.0, 0.6, 3), (1.0, 1000.0, 1.0, 4), (1.0, 1000.0, 0.0, 5)]:
        out.append(line("split", [near, far, lam, n], split_depths(near, far, lam, n)))
    for size, offsets in [(2048, [-0.0035] * 4), (1024, [0.0, -0.001, -0.002, -0.003]), (4096, [0.01, 0, 0, 0])]:
        out.append(line("tiles", [size] + offsets, sum(tile_matrices(size, offsets), [])))
    for n in [4, 1, 3]:
        near, far = 0.1, 150.0
        splits = split_depths(near, far, 0.65, n)
        size, tile = 2048, 1024
        offsets = [rng.uniform(-0.01, 0.0) for _ in range(4)]
        cascades = []
        flat = []
        for _ in range(4):
            lvp = [rng.uniform(-1.0, 1.0) for _ in range(16)]
            tvp = [rng.uniform(-1.0, 1.0) for _ in range(16)]
            centre = [rng.uniform(-100.0, 100.0) for _ in range(3)]
            radius = rng.uniform(1.0, 80.0)
            cascades.append((lvp, tvp, centre, radius))
            flat += lvp + tvp + centre + [radius]
        inputs = splits + [size, tile, 0.75, n, near, far, 0.8, 0.7] + offsets + flat
        out.append(line("block", inputs, block(splits, size, tile, 0.75, n, near, far, 0.8, 0.7, offsets, cascades)))
    for start, end, t0, t1, t in [([0, -1, 0], [1, -1, 0], 1000, 2000, 1500), ([0, -1, 0], [1, -1, 0], 1000, 2000, 999),
                                  ([0, -1, 0], [1, -1, 0], 1000, 2000, 2000), ([0.3, -0.8, 0.5], [-0.6, -0.2, 0.7], 0, 9, 3),
                                  ([1, 0, 0], [0, 0, 1], 10, 20, 12)]:
        out.append(line("sundir", start + end + [t0, t1, t], sun_direction(start, end, t0, t1, t)))
    for side, cell, level, slot, enabled, filter_value in [(2048, 128, 0, 0, 1, 1.0), (4096, 128, 2, 3, 1, 0.5),
                                                           (1024, 64, 3, 1, 0, 1.0)]:
        face = 1024 >> level
        tiles = [(rng.randrange(0, side // cell), rng.randrange(0, side // cell)) for _ in range(6)]
        inputs = [side, cell, level, slot, enabled, filter_value, face] + [c for t in tiles for c in t]
        out.append(line("pointblock", inputs, point_block(side, cell, level, enabled, filter_value, face, tiles)))
    with open(sys.argv[1], "w") as f:
        f.writelines(out)


if __name__ == "__main__":
    main()
