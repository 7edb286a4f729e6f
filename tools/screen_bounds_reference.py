#!/usr/bin/env python3
"""Boxes seen through random cameras, with the screen line and circle they must give.

Writes screen-bounds.json: for each case a view and a projection matrix (row vectors, p x V x P,
16 floats row by row), the screen size and a box, and from a single-precision transcription
(every operation rounded to 32 bits through struct) the box's vertical centre line (both ends,
half width at the farther end, truncated) and its bounding circle (centre and radius rounded half
away from zero; the whole screen when the eye is inside the sphere of a box behind it).

Usage: screen_bounds_reference.py OUTPUT_DIR [--cases N]
"""

import json
import math
import os
import random
import struct
import sys


def f(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def mul(a, b):
    """a x b, each element summed as (a0 b0 + a1 b1) + (a2 b2 + a3 b3)."""
    out = []
    for r in range(4):
        for c in range(4):
            p = [f(a[4 * r + k] * b[4 * k + c]) for k in range(4)]
            out.append(f(f(p[0] + p[1]) + f(p[2] + p[3])))
    return out


def transform(v, m):
    out = []
    for c in range(4):
        s = f(v[0] * m[c])
        s = f(s + f(v[1] * m[4 + c]))
        s = f(s + f(v[2] * m[8 + c]))
        s = f(s + f(v[3] * m[12 + c]))
        out.append(s)
    return out


def round_half_away(x):
    if x != x:
        return 0
    r = math.floor(abs(x) + 0.5) * (1 if x >= 0 else -1)
    return int(max(-2**31, min(2**31 - 1, r)))


def centre_line(projection, vp, width, height, lo, hi):
    cx = f(f(lo[0] + hi[0]) * 0.5)
    cz = f(f(lo[2] + hi[2]) * 0.5)
    c1 = transform([cx, lo[1], cz, 1.0], vp)
    c2 = transform([cx, hi[1], cz, 1.0], vp)
    if c1[3] < 0.0 or c2[3] < 0.0:
        return None
    d1 = f(c1[2] / c1[3]) if c1[3] != 0.0 else math.nan
    d2 = f(c2[2] / c2[3]) if c2[3] != 0.0 else math.nan
    if not (d1 >= -1.0) or not (d2 >= -1.0):
        return None
    r = max(f(f(hi[2] - lo[2]) * 0.5), f(f(hi[0] - lo[0]) * 0.5))
    far = c1 if d1 > d2 else c2
    ox = f(f(f(r * projection[0]) + projection[12]) + far[0])
    ow = f(f(f(r * projection[3]) + projection[15]) + far[3])

    def sx(n):
        return f(f(f(n + 1.0) * float(width)) * 0.5)

    def sy(n):
        return f(f(f(n + 1.0) * float(height)) * 0.5)

    return {'x1': int(sx(f(c1[0] / c1[3]))), 'y1': int(sy(f(c1[1] / c1[3]))),
            'x2': int(sx(f(c2[0] / c2[3]))), 'y2': int(sy(f(c2[1] / c2[3]))),
            'halfWidth': int(f(sx(f(ox / ow)) - sx(f(far[0] / far[3]))))}


def bounding_circle(view, projection, vp, width, height, lo, hi):
    diag = [f(hi[i] - lo[i]) for i in range(3)]
    dot = f(f(f(diag[0] * diag[0]) + f(diag[1] * diag[1])) + f(diag[2] * diag[2]))
    radius = f(f(math.sqrt(dot)) * 0.5)
    centre = [f(f(lo[i] + hi[i]) * 0.5) for i in range(3)] + [1.0]
    clip = transform(centre, vp)
    if clip[3] > 0.0:
        k = f(1.0 / clip[3])
        px = f(f(f(f(radius * projection[0]) * k) * float(width)) * 0.5)
        py = f(f(f(f(radius * projection[5]) * k) * float(height)) * 0.5)
        return {'x': round_half_away(width * 0.5 * (clip[0] * k + 1.0)),
                'y': round_half_away(height * 0.5 * (clip[1] * k + 1.0)),
                'radius': round_half_away(max(px, py))}
    v = transform(centre, view)
    dist2 = f(f(f(v[0] * v[0]) + f(v[1] * v[1])) + f(v[2] * v[2]))
    if f(radius * radius) > dist2:
        return {'x': width // 2, 'y': height // 2, 'radius': width + height}
    return None


def look_at(eye, target):
    fwd = [target[i] - eye[i] for i in range(3)]
    n = math.sqrt(sum(c * c for c in fwd))
    fwd = [c / n for c in fwd]
    up = [0.0, 1.0, 0.0]
    right = [up[1] * fwd[2] - up[2] * fwd[1], up[2] * fwd[0] - up[0] * fwd[2], up[0] * fwd[1] - up[1] * fwd[0]]
    n = math.sqrt(sum(c * c for c in right))
    right = [c / n for c in right]
    true_up = [fwd[1] * right[2] - fwd[2] * right[1], fwd[2] * right[0] - fwd[0] * right[2],
               fwd[0] * right[1] - fwd[1] * right[0]]
    m = [right[0], true_up[0], fwd[0], 0.0,
         right[1], true_up[1], fwd[1], 0.0,
         right[2], true_up[2], fwd[2], 0.0,
         -sum(right[i] * eye[i] for i in range(3)), -sum(true_up[i] * eye[i] for i in range(3)),
         -sum(fwd[i] * eye[i] for i in range(3)), 1.0]
    return [f(x) for x in m]


def perspective(fov, aspect, near, far):
    s = 1.0 / math.tan(fov / 2.0)
    a = far / (far - near)
    return [f(x) for x in [s / aspect, 0, 0, 0, 0, s, 0, 0, 0, 0, a, 1.0, 0, 0, -near * a, 0]]


def main(argv):
    out = argv[1]
    count = int(argv[argv.index('--cases') + 1]) if '--cases' in argv else 300
    r = random.Random(173)
    cases = []
    while len(cases) < count:
        width = r.choice([640, 800, 1024, 1280, 1917])
        height = r.choice([480, 600, 768, 1080])
        eye = [r.uniform(-3000, 3000), r.uniform(200, 1500), r.uniform(-3000, 3000)]
        target = [r.uniform(-2000, 2000), r.uniform(0, 300), r.uniform(-2000, 2000)]
        view = look_at(eye, target)
        projection = perspective(r.uniform(0.6, 1.4), width / height, r.uniform(5, 50), 20000.0)
        kind = r.random()
        if kind < 0.15:
            c = [eye[0] + r.uniform(-50, 50), eye[1] + r.uniform(-50, 50), eye[2] + r.uniform(-50, 50)]
            half = [r.uniform(100, 400) for _ in range(3)]
        else:
            c = [r.uniform(-2500, 2500), r.uniform(0, 400), r.uniform(-2500, 2500)]
            half = [r.uniform(10, 600) for _ in range(3)]
        lo = [f(c[i] - half[i]) for i in range(3)]
        hi = [f(c[i] + half[i]) for i in range(3)]
        vp = mul(view, projection)
        cases.append({'view': view, 'projection': projection, 'width': width, 'height': height,
                      'min': lo, 'max': hi,
                      'line': centre_line(projection, vp, width, height, lo, hi),
                      'circle': bounding_circle(view, projection, vp, width, height, lo, hi)})
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, 'screen-bounds.json'), 'w') as fh:
        json.dump({'cases': cases}, fh)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
