#!/usr/bin/env python3
"""Reference model of a projectile's flight, in float64, independent of the C++ code.

Writes <dir>/projectile_tracks.txt: per scenario one line
  scenario <name> <sourceX> <sourceZ> <targetX> <targetZ> <ground> <startHeight> <endHeight>
           <angleByte> <startTick> <endTick>
followed by one line per flight tick "tick <t> <x> <y> <z>" and a closing "end" line.

The ground is flat at <ground> everywhere the projectile flies. Each tick, in this order:
retarget (the remaining ticks r = end + 1 - tick; the aim is the fixed target point; straight
flight takes vy so as to reach the end height, ballistic flight takes the vertical acceleration
that lands on ground + end height at the end tick), then, on the first flight tick only, the
set-up from the source (start at ground + start height, velocities over end + 1 - start ticks,
ballistic vy = horizontal speed x tan(slope)), then the move (ballistic: y += a/2 + vy; vy += a).
On the first tick the retarget sees the projectile still at the origin, as the client does.
"""
import math
import os
import struct
import sys


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def slope_of(angle_byte):
    if angle_byte < 0 or angle_byte >= 255:
        return -1.0
    return f32(f32(0.024543693) * angle_byte)


def aim(target, x, z, ticks):
    vx = (target[0] - x) / ticks
    vz = (target[1] - z) / ticks
    return vx, vz, math.sqrt(vx * vx + vz * vz)


def fly(source, target, ground, start_height, end_height, angle_byte, start, end):
    slope = slope_of(angle_byte)
    x = y = z = 0.0
    vx = vz = speed = vy = accel = 0.0
    initialised = False
    track = []
    for tick in range(start, end + 1):
        r = float(max(end + 1 - tick, 1))
        vx, vz, speed = aim(target, x, z, r)
        if slope == -1.0:
            vy = (end_height - y) / r
        else:
            whole = int(r)
            accel = 2.0 * ((ground + end_height) - y - r * vy) / float(whole * whole)
        if not initialised:
            x, z = float(source[0]), float(source[1])
            y = ground + start_height
            ticks = float(max(end + 1 - start, 1))
            vx, vz, speed = aim(target, x, z, ticks)
            if slope == -1.0:
                vy = (end_height - y) / ticks
            else:
                vy = speed * math.tan(slope)
            initialised = True
        x += vx
        z += vz
        if slope == -1.0:
            y += vy
        else:
            y += 0.5 * accel + vy
            vy += accel
        track.append((tick, x, y, z))
    return track


SCENARIOS = [
    # name, source, target, ground, start height, end height, angle byte, start, end
    ("ballistic", (10000, 10000), (20000, 14000), 100, 40, 60, 10, 1012, 1042),
    ("steep", (30000, 5000), (26000, 9000), 100, 0, 0, 40, 500, 520),
    ("straight", (12000, 12000), (12000, 18000), 100, 40, 140, 255, 7, 27),
]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: projectile_reference.py <output dir>")
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    lines = []
    for name, source, target, ground, start_height, end_height, angle_byte, start, end in SCENARIOS:
        lines.append("scenario %s %d %d %d %d %d %d %d %d %d %d" % (
            name, source[0], source[1], target[0], target[1], ground, start_height, end_height, angle_byte,
            start, end))
        for tick, x, y, z in fly(source, target, ground, start_height, end_height, angle_byte, start, end):
            lines.append("tick %d %.9f %.9f %.9f" % (tick, x, y, z))
        lines.append("end")
    with open(os.path.join(out_dir, "projectile_tracks.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
