#!/usr/bin/env python3
"""Independent model of a positional voice's level and pan, used by the audio tests.

Usage: pan_reference.py OUTPUT

Writes a table of cases: a voice at (x, 0, z) with a volume (0..255), inner and outer radius and
mode, a listener at (lx, ly, lz), a listener camera or none with its yaw (radians), and the pan
the voice had before; and what the model expects of the voice's level and pan afterwards.
Arithmetic is rounded to 32-bit floats where a float implementation rounds.

The model:
  dx, dy, dz = voice - listener; dist2 = dx^2 + dy^2 + dz^2; d = sqrt(dist2)
  level: d < inner: volume/255 x 0.9; d < outer: t = (inner - d) / (outer - inner),
         f = (t + 1) x 0.9, level = volume/255 x min(f, 1) when f > 0 else 0, and the pan is left
         alone unless t > -1; otherwise level 0 and the pan is left alone.
  pan (16,384 angle units a turn, 2607.594482421875 a radian): mode 2 leaves it alone; without a
         camera it is 0; a source exactly at the listener has no direction and is centred (0);
         yawUnits = trunc(yaw x -2607.59...), angleUnits = trunc(atan2(dx, dz) x 2607.59...),
         r = (yawUnits - angleUnits - 4096) mod 16384, m = 16384 - r when r > 8192 else r;
         spread: d >= 4096: t = 0, o = 16384; else o = trunc(2d + 8192), t = (16384 - o) // 2;
         u = (t + (o x m) // 8192) / 16384; pan = clamp((sqrt(2u) - 1) - (sqrt(2 - 2u) - 1), -1, 1).

Line format, two lines a case:
  case X Z LX LY LZ VOLUME INNER OUTER MODE CAMERA YAW PAN0
  expect LEVEL PAN
"""
import math
import struct
import sys

UNITS_PER_RADIAN = 2607.594482421875


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def model(x, z, lx, ly, lz, volume, inner, outer, mode, camera, yaw, pan):
    vol = f32(min(max(volume / 255.0, 0.0), 1.0))
    inner, outer = f32(inner), f32(outer)
    dx, dy, dz = f32(x - lx), f32(0.0 - ly), f32(z - lz)
    dist2 = f32(f32(f32(dx * dx) + f32(dy * dy)) + f32(dz * dz))
    d = f32(math.sqrt(dist2))
    if d < inner:
        level = f32(vol * f32(0.9))
    elif d < outer:
        t = f32(f32(inner - d) / f32(outer - inner))
        f = f32(f32(t + 1.0) * f32(0.9))
        level = f32(vol * min(f, 1.0)) if f > 0 else 0.0
        if not t > -1.0:
            return level, pan
    else:
        return 0.0, pan
    if mode == 2:
        return level, pan
    if not camera or dist2 == 0.0:
        return level, 0.0
    yaw_units = int(f32(f32(yaw) * -UNITS_PER_RADIAN))
    angle_units = int(f32(f32(math.atan2(dx, dz)) * UNITS_PER_RADIAN))
    r = (yaw_units - angle_units - 4096) % 16384
    m = 16384 - r if r > 8192 else r
    if dist2 >= 16777216.0:
        t, o = 0, 16384
    else:
        o = int(f32(f32(2.0 * d) + 8192.0))
        t = (16384 - o) // 2
    u = f32((t + (o * m) // 8192) / 16384.0)
    p = (math.sqrt(2 * u) - 1) - (math.sqrt(2 - 2 * u) - 1)
    return level, min(max(p, -1.0), 1.0)


def cases():
    out = []
    yaws = [0.0, 0.7, math.pi / 2, 3.0, 4.5, 6.0]
    positions = [(0, 0), (100, 0), (0, 100), (-300, 50), (700, -900), (4096, 0), (-4096, 0), (5000, 5000),
                 (30, -2000), (2500, 10)]
    radii = [(0, 0), (200, 1000), (500, 500), (0, 8000), (1000, 3000), (3000, 6000)]
    for yaw in yaws:
        for x, z in positions:
            for inner, outer in radii:
                for mode in (0, 2):
                    out.append((x, z, 0.0, 0.0, 0.0, 200, inner, outer, mode, 1, yaw, 0.25))
    # A listener away from the origin and above the ground; no camera; full volume.
    for x, z in positions:
        out.append((x, z, 50.0, 30.0, -20.0, 255, 100, 9000, 1, 1, 1.0, -0.5))
        out.append((x, z, 50.0, 30.0, -20.0, 255, 100, 9000, 0, 0, 1.0, -0.5))
    return out


def main():
    lines = []
    for c in cases():
        level, pan = model(*c)
        lines.append("case %g %g %g %g %g %d %d %d %d %d %.9g %g" % c)
        lines.append("expect %.9g %.9g" % (level, pan))
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
