#!/usr/bin/env python3
"""Where the minimap overlay's markers land in the compose target "mc", worked out on its own.

The icon camera hangs 16,384 units above the map's centre, looks straight down and is turned with
the map (the map angle is the negated camera yaw): its orientation is the Hamilton product of the
straight-down turn (-sqrt(1/2), 0, 0, sqrt(1/2)) and the turn by the map angle about the camera's
own z axis. Its projection is orthographic with half extent H = trunc(size * 64 / zoom), near
-512 and far -32,768, and a ground point's x and y are divided by the projected depth (not by w)
before they are mapped to pixels, x to the right and y downward. Markers are centred on their
point at the target zoom's scale s = (target - 1) / 3 + 1; the local player is a white square of
side round(4s) whose corner is round(size / 2 - 2s) on both axes.

  minimap_overlay_model.py OUT_DIR

writes OUT_DIR/overlay.txt: the scenario (compose size, smoothed and target zoom, yaw, centre,
dot size) and, per dot, its offset east and north of the centre with the left and top pixel and
the side of its drawn square; then the local square.
"""
import math
import os
import sys

SIZE = 256
ZOOM_CURRENT = 2.0
ZOOM_TARGET = 4.0
YAW = math.radians(30.0)
CENTRE = (50 * 32768 + 16384 + 256, 50 * 32768 + 16384 + 256)
DOT = 6
# Offsets east and north of the centre, in world units.
DOTS = [(0, 1800), (2600, 0), (-1500, -2100), (2200, 2200), (-3000, 900)]


def qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz)


def rotate(q, v):
    """v turned by the unit quaternion q."""
    x, y, z, w = q
    p = qmul(qmul(q, (v[0], v[1], v[2], 0.0)), (-x, -y, -z, w))
    return p[:3]


def project(east, north):
    """(px, py) of a ground point `east` and `north` of the centre, in "mc" pixels."""
    angle = -YAW
    half = math.sqrt(0.5)
    orientation = qmul((-half, 0.0, 0.0, half), (0.0, 0.0, math.sin(angle / 2), math.cos(angle / 2)))
    inverse = (-orientation[0], -orientation[1], -orientation[2], orientation[3])
    # World z runs north; the camera sits 16,384 above the ground at the centre.
    eye = rotate(inverse, (float(east), -16384.0, float(north)))
    extent = math.trunc(SIZE * 64 / ZOOM_CURRENT)
    near, far = -512.0, -32768.0
    cx = eye[0] * (2.0 / (2 * extent))
    cy = eye[1] * (2.0 / (2 * extent))
    depth = eye[2] * (1.0 / (far - near)) + near / (near - far)
    return (cx / depth + 1.0) * SIZE / 2.0, (cy / depth + 1.0) * SIZE / 2.0


def round_away(value):
    return int(math.floor(value + 0.5)) if value >= 0 else int(math.ceil(value - 0.5))


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    scale = (ZOOM_TARGET - 1.0) / 3.0 + 1.0
    side = int(DOT * scale)
    lines = ["compose %d" % SIZE, "zoom %r %r" % (ZOOM_CURRENT, ZOOM_TARGET), "yaw %r" % YAW,
             "centre %d %d" % CENTRE, "dot %d" % DOT]
    for east, north in DOTS:
        px, py = project(east, north)
        lines.append("at %d %d %d %d %d" % (east, north, round_away(px - side / 2.0), round_away(py - side / 2.0),
                                            side))
    square_side = round_away(4.0 * scale)
    corner = round_away(SIZE / 2.0 - 2.0 * scale)
    lines.append("square %d %d" % (corner, square_side))
    with open(os.path.join(out_dir, "overlay.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
