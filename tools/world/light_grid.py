"""The point lights of a test map square and the point-light grid image the client must build
from them, modelled from the grid's layout rules:

  image    256 x 128 RGBA8, 1,024 bytes per row. Tile (x, z) of level L is texel
           (x + 64 * (L % 2), z + 64 * (L >= 2)); its bytes R, G, B, A take the first four light
           indices entered there. Light i (1..255) has six texels in row i % 128 from column 128
           (i < 128) or 192, one big-endian word each: world x, y, z (truncated), radius code
           << 16 | shadow slot (65,535 none), colour as R G B A, falloff code << 16 | wrap code << 8
  marking  centre tile = int(record x) >> 9, int(record z) >> 9 (plus the neighbour's tile offset
           for neighbour lights); rows and columns centre - d // 2 .. centre + d // 2, clipped to
           0..63 (the clip counted at the low end); a cell of the d x d footprint mask marks levels
           0 (extends below) or the level, up to 3 (extends above) or the level. Lights after the
           255th, levels outside 0..3 and refused footprints (d above 21, a span past its row)
           mark nothing
  codes    radius: int32(float32(radius) * 11.636187), at most 65,535; falloff:
           int32(clamp(falloff, 0.1, 10) * 6553.5); wrap: int32(clamp(wrap, 0, 1) * 255)
  hash     Boost's hash_combine over unsigned 64-bit values: per light i, lmin, lmax, zlo, zhi,
           xlo, xhi, zclip, xclip (signed, sign-extended), then i, the three position words,
           radius code, shadow slot (signed, -1 none), colour word, falloff code, wrap code

Command line:
  world_content.py light-grid OUT     writes OUT/light-grid.json and OUT/light-grid.bin
"""

import json
import os
import struct
import sys

MASK64 = (1 << 64) - 1


def f32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0]


def trunc_i32(v):
    return int(v) & 0xFFFFFFFF if v >= 0 else (-int(-v)) & 0xFFFFFFFF


def sext(v):
    return v & MASK64


def combine(seed, v):
    return (seed ^ ((v + 0x9E3779B9 + ((seed << 6) & MASK64) + (seed >> 2)) & MASK64)) & MASK64


def radius_code(radius):
    scaled = f32(f32(float(radius)) * f32(11.636187))
    return 65535 if scaled >= 65535.0 else int(scaled) & 0xFFFF


def falloff_code(falloff):
    c = min(max(f32(falloff), f32(0.1)), f32(10.0))
    return int(f32(c * f32(6553.5))) & 0xFFFF


def wrap_code(wrap):
    c = min(max(f32(wrap), 0.0), 1.0)
    return int(f32(c * f32(255.0))) & 0xFF


def footprint(light):
    d = light["size"]
    if d < 0 or d > 21:
        return None
    cells = [[0] * 21 for _ in range(21)]
    for row in range(d):
        span = light["rows"][row]
        first, count = (span >> 8) & 0xFFFFFF, span & 0xFF
        if first + count > d:
            return None
        for c in range(first, first + count):
            cells[row][c] = 1
    return cells


def put_word(image, row, column, word):
    o = row * 1024 + column * 4
    image[o:o + 4] = struct.pack(">I", word & 0xFFFFFFFF)


def clip(centre, r):
    lo, hi = centre - r, centre + r
    c = 0
    if lo < 0:
        c, lo = -lo, 0
    return lo, min(hi, 63), c


def build_grid(lights, own_count):
    image = bytearray(256 * 128 * 4)
    h = 0
    for n, light in enumerate(lights[:255]):
        i = n + 1
        mask = footprint(light)
        r = light["size"] // 2
        cx = trunc_i32(f32(light["x"]))
        cz = trunc_i32(f32(light["z"]))
        cx = (cx - (1 << 32) if cx >= 1 << 31 else cx) >> 9
        cz = (cz - (1 << 32) if cz >= 1 << 31 else cz) >> 9
        if n >= own_count:
            cx += light["offset"][0]
            cz += light["offset"][1]
        zlo, zhi, zclip = clip(cz, r)
        xlo, xhi, xclip = clip(cx, r)
        lmin = 0 if light["below"] else light["level"]
        lmax = 3 if light["above"] else light["level"]
        if mask is not None:
            for level in range(max(lmin, 0), min(lmax, 3) + 1):
                for z in range(zlo, zhi + 1):
                    for x in range(xlo, xhi + 1):
                        mr, mc = z - zlo + zclip, x - xlo + xclip
                        if mr < 21 and mc < 21 and mask[mr][mc]:
                            o = (z + (64 if level >= 2 else 0)) * 1024 + (x + 64 * (level % 2)) * 4
                            for k in range(4):
                                if image[o + k] == 0:
                                    image[o + k] = i
                                    break
        for v in (i, lmin, lmax, zlo, zhi, xlo, xhi, zclip, xclip):
            h = combine(h, sext(v))
        words = [trunc_i32(f32(p)) for p in light["world"]]
        rc = radius_code(light["radius"])
        shadow = light["shadow"] & 0xFFFF if light["shadow"] >= 0 else 0xFFFF
        col = light["colour"]
        colour_word = ((col >> 16) & 0xFF) << 24 | ((col >> 8) & 0xFF) << 16 | (col & 0xFF) << 8 | (col >> 24)
        fc, wc = falloff_code(light["falloff"]), wrap_code(light["wrap"])
        row, column = i % 128, 128 if i < 128 else 192
        for k, word in enumerate(words + [rc << 16 | shadow, colour_word, fc << 16 | wc << 8]):
            put_word(image, row, column + k, word)
        h = combine(h, sext(i))
        for w in words:
            h = combine(h, w)
        for v in (rc, sext(light["shadow"] if light["shadow"] >= 0 else -1), colour_word, fc, wc):
            h = combine(h, v)
    return image, h


def full_rows(d):
    return [d for _ in range(d)]


def test_lights():
    """Own lights first, then neighbour lights with the tile offset of their direction."""
    lights = []

    def add(x, z, size, rows=None, level=0, below=0, above=0, radius=1024, colour=0x80FF4020, shadow=-1,
            falloff=1.0, wrap=0.5, world=None, offset=(0, 0)):
        lights.append({"x": x, "z": z, "size": size, "rows": rows if rows is not None else full_rows(size),
                       "level": level, "below": below, "above": above, "radius": radius, "colour": colour,
                       "shadow": shadow, "falloff": falloff, "wrap": wrap,
                       "world": world if world is not None else [x + 65536.0, 300.0 + len(lights), z + 98304.0],
                       "offset": list(offset)})

    add(16640.0, 16640.0, 1)                                   # tile (32, 32), level 0
    add(16640.0, 16640.0, 1, level=3, falloff=20.0, wrap=0.0)  # the same tile on level 3
    add(700.0, 900.0, 7, level=1, below=1, radius=6000, shadow=3, falloff=0.0)  # clipped low
    add(32500.0, 32500.0, 5, level=2, above=1, radius=5632)    # clipped high
    for k in range(5):                                         # five on one tile
        add(8448.0, 8448.0, 3, colour=0x11223344 + k)
    add(4000.0, 4000.0, 22)                                    # refused: too large
    add(4000.0, 4000.0, 3, rows=[3, (2 << 8) | 2, 3])          # refused: span past its row
    add(12000.0, 20000.0, 5, rows=[(2 << 8) | 1, (1 << 8) | 3, 5, (1 << 8) | 3, (2 << 8) | 1])
    add(10000.0, 10000.0, 1, level=-1)                         # no such level: marks nothing
    own = len(lights)
    offsets = [(0, 64), (64, 64), (64, 0), (64, -64), (0, -64), (-64, -64), (-64, 0), (-64, 64)]
    seed = 12345
    for k in range(250):                                       # neighbour lights, some past 255
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        d = offsets[k % 8]
        x = float(seed % 32768)
        z = float((seed >> 8) % 32768)
        size = 1 + (seed >> 3) % 9
        add(x, z, size, level=(seed >> 5) % 4, below=(seed >> 7) & 1, above=(seed >> 9) & 1,
            radius=(seed >> 4) % 7000, colour=seed, shadow=(seed % 5) - 1, falloff=((seed >> 6) % 120) / 10.0,
            wrap=((seed >> 2) % 13) / 10.0, offset=d)
    return lights, own


def main(argv):
    if len(argv) != 1:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out = argv[0]
    os.makedirs(out, exist_ok=True)
    lights, own = test_lights()
    image, h = build_grid(lights, own)
    with open(os.path.join(out, "light-grid.json"), "w") as f:
        json.dump({"own": own, "lights": lights, "hash": str(h)}, f, indent=1)
    with open(os.path.join(out, "light-grid.bin"), "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
