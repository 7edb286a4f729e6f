#!/usr/bin/env python3
"""A reference for the client scripts' projection of a world point to the screen, computed in
single precision step by step from its definition and kept independent of the client, with a
case writer for the tests.

Every product, sum and quotient is rounded to a 32-bit float as it is made (python's doubles
hold each exact product of two floats, and rounding a double sum or quotient of two floats to
single precision gives the correctly rounded single result), in the order the definition gives:

    Y = y + h
    C = col0 * x + col2 * z + col3 + col1 * Y          (each row left to right)
    behind the camera or on its plane (not C.w > 0):   depth 1, nx = x + 1, ny = Y + 1
    otherwise:  depth = trunc(d0 * x + d2 * z + (d1 * Y + d3)),
                nx = C.x / C.w + 1, ny = 1 - C.y / C.w
    no scene:   depth -1, nx = ny = 0
    screen x = trunc(width * 0.5 * nx + left), screen y = trunc(height * 0.5 * ny + top)

Truncations toward zero give INT_MIN for NaN and for values outside the int range.

Command line:
    screen_projection_reference.py cases OUT_FILE
        one case per line, floats as python float.hex of the 32-bit value:
        "scene m0..m15 d0..d3 left top width height x y z h | sx sy depth"
        (m is column by column: col0 rows 0-3, col1, col2, col3; scene 0 means no scene)
"""

import math
import os
import random
import struct
import sys

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1


def f32(v):
    """The 32-bit float nearest v (infinities kept; values beyond the range become infinite)."""
    try:
        return struct.unpack("<f", struct.pack("<f", v))[0]
    except OverflowError:
        return math.copysign(math.inf, v)


def mul(a, b):
    return f32(a * b)


def add(a, b):
    return f32(a + b)


def div(a, b):
    if b == 0.0:
        return math.nan if a == 0.0 or math.isnan(a) else math.copysign(math.inf, a) * math.copysign(1.0, b)
    return f32(a / b)


def to_int(v):
    if math.isnan(v) or math.isinf(v):
        return INT_MIN
    t = math.trunc(v)
    return t if INT_MIN <= t <= INT_MAX else INT_MIN


def project(scene, m, d, viewport, x, y, z, h):
    left, top, width, height = viewport
    Y = add(y, f32(float(h)))
    if not scene:
        depth, nx, ny = -1, 0.0, 0.0
    else:
        def row(r):
            return add(add(add(mul(m[0][r], x), mul(m[2][r], z)), m[3][r]), mul(m[1][r], Y))
        w = row(3)
        if not w > 0.0:
            depth, nx, ny = 1, add(x, 1.0), add(Y, 1.0)
        else:
            depth = to_int(add(add(mul(d[0], x), mul(d[2], z)), add(mul(d[1], Y), d[3])))
            nx = add(div(row(0), w), 1.0)
            ny = f32(1.0 - div(row(1), w))
    sx = to_int(add(mul(mul(f32(float(width)), 0.5), nx), f32(float(left))))
    sy = to_int(add(mul(mul(f32(float(height)), 0.5), ny), f32(float(top))))
    return sx, sy, depth


def perspective_view(rng):
    """A camera looking at the origin region from a random place: view-projection columns and the
    view matrix's depth row, in the client's column convention."""
    eye = [rng.uniform(-4000, 4000), rng.uniform(200, 3000), rng.uniform(-4000, 4000)]
    target = [rng.uniform(-1000, 1000), rng.uniform(0, 400), rng.uniform(-1000, 1000)]
    fwd = [t - e for t, e in zip(target, eye)]
    n = math.sqrt(sum(c * c for c in fwd))
    fwd = [c / n for c in fwd]
    up = [0.0, 1.0, 0.0]
    right = [fwd[1] * up[2] - fwd[2] * up[1], fwd[2] * up[0] - fwd[0] * up[2], fwd[0] * up[1] - fwd[1] * up[0]]
    n = math.sqrt(sum(c * c for c in right))
    right = [c / n for c in right]
    true_up = [right[1] * fwd[2] - right[2] * fwd[1], right[2] * fwd[0] - right[0] * fwd[2],
               right[0] * fwd[1] - right[1] * fwd[0]]
    # View rows: right, up, -forward; translation makes the eye the origin.
    view = [right + [-sum(a * b for a, b in zip(right, eye))],
            true_up + [-sum(a * b for a, b in zip(true_up, eye))],
            [-c for c in fwd] + [sum(a * b for a, b in zip(fwd, eye))],
            [0.0, 0.0, 0.0, 1.0]]
    fov = rng.uniform(0.6, 1.4)
    aspect = rng.uniform(1.0, 2.0)
    near, far = 50.0, 20000.0
    f = 1.0 / math.tan(fov / 2)
    proj = [[f / aspect, 0, 0, 0], [0, f, 0, 0],
            [0, 0, (far + near) / (near - far), 2 * far * near / (near - far)], [0, 0, -1, 0]]
    vp = [[sum(proj[r][k] * view[k][c] for k in range(4)) for c in range(4)] for r in range(4)]
    columns = [[f32(vp[r][c]) for r in range(4)] for c in range(4)]
    depth_row = [f32(v) for v in view[2]]
    return columns, depth_row


def cases(rng):
    out = []
    for i in range(400):
        scene = 0 if i % 40 == 0 else 1
        columns, depth_row = perspective_view(rng)
        viewport = [rng.randint(0, 200), rng.randint(0, 200), rng.randint(200, 1920), rng.randint(200, 1080)]
        kind = i % 4
        if kind == 3:
            # A point on the camera's plane: the clip w is exactly 0 when its column row is.
            x, y, z = 0.0, 0.0, 0.0
            columns[3][3] = 0.0
            columns[0][3] = columns[1][3] = columns[2][3] = 0.0
        else:
            x = f32(rng.uniform(-6000, 6000))
            y = f32(rng.uniform(-200, 1200))
            z = f32(rng.uniform(-6000, 6000))
        h = rng.choice([0, 200, -150, rng.randint(-2000, 2000)])
        sx, sy, depth = project(scene, columns, depth_row, viewport, x, y, z, h)
        m = [v for col in columns for v in col]
        fields = [str(scene)] + [v.hex() for v in m] + [v.hex() for v in depth_row] + [str(v) for v in viewport]
        fields += [x.hex(), y.hex(), z.hex(), str(h), "|", str(sx), str(sy), str(depth)]
        out.append(" ".join(fields))
    return out


def main(argv):
    if len(argv) != 3 or argv[1] != "cases":
        sys.stderr.write(__doc__)
        return 2
    lines = cases(random.Random(1562))
    os.makedirs(os.path.dirname(os.path.abspath(argv[2])), exist_ok=True)
    with open(argv[2], "w") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
