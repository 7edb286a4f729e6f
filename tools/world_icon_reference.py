#!/usr/bin/env python3
"""Independent model of where icons over the world land on the canvas: the marker icon (a point
above its anchor, projected, pulsing) and the hint icon (a point above its target, projected,
centred on x). Everything is computed in double precision.

Matrices are 16 numbers row by row in the row-vector convention (p' = p x M; row 3 is the
translation). Input lines (whitespace separated):

    marker <vp x16> <vx> <vy> <vw> <vh> <gw> <gh> <ax> <ay> <az> <offset> <w>
    hint   <vp x16> <view x16> <vx> <vy> <vw> <vh> <w> <h> <ax> <ay> <az>

Output, one line per input line:

    none | <x1> <y1> <x2> <y2> <margin>

where margin is how far (in normalised units) the projected point lies inside the [-1, 1]
square; callers skip cases too close to its edge to decide.
"""
import sys


def transform(point, m):
    x, y, z, w = point
    return [x * m[c] + y * m[4 + c] + z * m[8 + c] + w * m[12 + c] for c in range(4)]


def project(vp, x, y, z):
    c = transform((x, y, z, 1.0), vp)
    if c[3] <= 0.0:
        return None
    return c[0] / c[3], -(c[1] / c[3])


def margin(sx, sy):
    return min(1.0 - abs(sx), 1.0 - abs(sy))


def marker(values):
    vp = values[0:16]
    vx, vy, vw, vh, gw, gh, ax, ay, az, offset, w = values[16:27]
    projected = project(vp, ax, ay + offset, az)
    if projected is None:
        return "none"
    sx, sy = projected
    if not (-1.0 <= sx <= 1.0 and -1.0 <= sy <= 1.0):
        return "none"
    px = (sx + 1.0) * (vw * 0.5) + vx
    py = (sy + 1.0) * (vh * 0.5) + vy
    s = 0.1 * w + 0.9
    x1 = px - 0.5 * gw * s
    y1 = py - 8.0 * w - 0.5 * gh * s
    return "%.4f %.4f %.4f %.4f %.6f" % (x1, y1, x1 + gw * s, y1 + gh * s, margin(sx, sy))


def hint(values):
    vp = values[0:16]
    view = values[16:32]
    vx, vy, vw, vh, w, h, ax, ay, az = values[32:41]
    c = transform((ax, ay, az, 1.0), vp)
    if c[3] < 0.0 or c[3] == 0.0:
        return "none"
    nx, ny = c[0] / c[3], -(c[1] / c[3])
    if not (-1.0 <= nx <= 1.0 and -1.0 <= ny <= 1.0):
        return "none"
    depth = -(ax * view[2] + ay * view[6] + az * view[10] + view[14])
    if depth > 0.0:
        return "none"
    x1 = vx + (nx + 1.0) * 0.5 * vw - w / 2.0
    y1 = vy + (ny + 1.0) * 0.5 * vh
    return "%.4f %.4f %.4f %.4f %.6f" % (x1, y1, x1 + w, y1 + h, margin(nx, ny))


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    for line in source:
        words = line.split()
        if not words:
            continue
        values = [float(v) for v in words[1:]]
        if words[0] == "marker":
            print(marker(values))
        elif words[0] == "hint":
            print(hint(values))
        else:
            print("none")


if __name__ == "__main__":
    main()
