#!/usr/bin/env python3
"""Independent model of the 16-bit HSL to RGB colour table, used by the renderer tests.

Usage: hsl_reference.py OUTPUT

Index bits: 10-15 hue H, 7-9 saturation S, 0-6 lightness L. Every step is rounded to single
precision, as a float implementation computes it:
  l = L / 128, s8 = S / 8, h = H / 64;
  q = (s8 + 1.0625) * l when l < 0.5, else (t + l) - t * l with t = s8 + 0.0625; p = 2l - q;
  hue positions: red h - 0.6588541 when h > 0.6588541 else h + 0.34114584; green h + 0.0078125;
  blue h + 0.6744791 when h < 0.32552084 else h - 0.32552084;
  channel v(t), k = 0.6666667: 6t < 1: red and blue ((q - p) * 6) * t + p, green (6t) * (q - p) + p;
  else 2t < 1: q; else 3t < 2: red and blue ((q - p) * 6) * (k - t) + p, green ((k - t) * 6) * (q - p) + p;
  else p;  byte = floor(256 * v ** power).
Writes one line per case, "power index rrggbb" (hexadecimal colour), for three powers across the
range and a spread of indices. Entries whose 256 * v ** power lies within 1e-3 of an integer
are left out: there the last bit of the C library's powf decides the byte.
"""
import math
import os
import struct
import sys


def f32(value):
    return struct.unpack(">f", struct.pack(">f", value))[0]


POWERS = [f32(0.685), f32(0.7), f32(0.71499997)]


def channel(t, p, q, green):
    k = f32(0.6666667)
    if f32(6.0 * t) < 1.0:
        if green:
            return f32(f32(f32(6.0 * t) * f32(q - p)) + p)
        return f32(f32(f32(f32(q - p) * 6.0) * t) + p)
    if f32(2.0 * t) < 1.0:
        return q
    if f32(3.0 * t) < 2.0:
        if green:
            return f32(f32(f32(f32(k - t) * 6.0) * f32(q - p)) + p)
        return f32(f32(f32(f32(q - p) * 6.0) * f32(k - t)) + p)
    return p


def byte(v, power):
    """(byte, ambiguous)"""
    x = 256.0 * math.pow(v, power)
    return int(math.floor(f32(256.0 * f32(math.pow(v, power))))), abs(x - round(x)) < 1e-3


def colour(index, power):
    big_l, big_s, big_h = index & 0x7F, (index >> 7) & 7, index >> 10
    l = f32(big_l * 0.0078125)
    s8 = f32(big_s * 0.125)
    h = f32(big_h * 0.015625)
    if l < 0.5:
        q = f32(f32(s8 + 1.0625) * l)
    else:
        t = f32(s8 + 0.0625)
        q = f32(f32(t + l) - f32(t * l))
    p = f32(f32(l + l) - q)
    red_at = f32(h - f32(0.6588541)) if h > f32(0.6588541) else f32(h + f32(0.34114584))
    green_at = f32(h + 0.0078125)
    blue_at = f32(h + f32(0.6744791)) if h < f32(0.32552084) else f32(h - f32(0.32552084))
    out, ambiguous = 0, False
    for t, green in ((red_at, False), (green_at, True), (blue_at, False)):
        value, unsure = byte(channel(t, p, q, green), power)
        out = out << 8 | value
        ambiguous = ambiguous or unsure
    return out, ambiguous


def main(argv):
    if len(argv) != 1:
        sys.stderr.write(__doc__)
        return 2
    indices = sorted(set(list(range(0, 65536, 97)) + [0, 0x7F, 0x3C0, 0x57C0, 0xFFFF, 0x8000, 0x7FFF]))
    lines = []
    for power in POWERS:
        for index in indices:
            rgb, ambiguous = colour(index, power)
            if not ambiguous:
                lines.append("%.9g %d %06x" % (power, index, rgb))
    os.makedirs(os.path.dirname(os.path.abspath(argv[0])), exist_ok=True)
    with open(argv[0], "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
