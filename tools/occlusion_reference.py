#!/usr/bin/env python3
"""Reference answers of the occlusion box test, from an independent model of its steps.

Writes one text file:
  line 1:  W H, then the packed depth image as W/2 x H texels of four bytes (RGBA order), rows
           top-down, as decimal numbers
  then one line per box: 16 view-projection floats (row-vector convention, row by row), the
           centre (3), half extents (3), three axis rows (9), the box scale, the view's minimum
           extent and enlarge limit, and the expected answer (1 draw, 0 cull).
Boxes within 1e-4 of a decision boundary (in normalised device units or nearness) are left out.

Usage: occlusion_reference.py OUT_FILE [COUNT]
"""
import math
import random
import sys

W, H = 192, 108
MARGIN = 1e-4


def perspective(fov, aspect, near, far):
    f = 1.0 / math.tan(fov / 2)
    # Row-vector convention: clip = [x y z 1] * P, GL depth range.
    return [f / aspect, 0, 0, 0,
            0, f, 0, 0,
            0, 0, (far + near) / (near - far), -1,
            0, 0, 2 * far * near / (near - far), 0]


def multiply(a, b):
    return [sum(a[4 * r + k] * b[4 * k + c] for k in range(4)) for r in range(4) for c in range(4)]


def view_matrix(yaw, pitch, eye):
    cy, sy, cp, sp = math.cos(yaw), math.sin(yaw), math.cos(pitch), math.sin(pitch)
    # Camera axes as columns of the rotation; the camera looks down -z.
    right = (cy, 0, -sy)
    up = (sy * sp, cp, cy * sp)
    back = (sy * cp, -sp, cy * cp)
    m = [right[0], up[0], back[0], 0,
         right[1], up[1], back[1], 0,
         right[2], up[2], back[2], 0, 0, 0, 0, 1]
    for c, axis in enumerate((right, up, back)):
        m[12 + c] = -sum(axis[i] * eye[i] for i in range(3))
    return m


def rotation(rng):
    a, b, c = rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi), rng.uniform(0, 2 * math.pi)
    ca, sa, cb, sb, cc, sc = math.cos(a), math.sin(a), math.cos(b), math.sin(b), math.cos(c), math.sin(c)
    rx = [[1, 0, 0], [0, ca, -sa], [0, sa, ca]]
    ry = [[cb, 0, sb], [0, 1, 0], [-sb, 0, cb]]
    rz = [[cc, -sc, 0], [sc, cc, 0], [0, 0, 1]]
    mul = lambda p, q: [[sum(p[i][k] * q[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return mul(mul(rx, ry), rz)


def decode(high, low):
    return 1.0 - (high / 254.0 + low / 64770.0)


def depth_image(rng):
    pairs = [[(rng.randint(230, 254), rng.randint(0, 255)) for _ in range(W)] for _ in range(H)]
    for _ in range(12):
        x0, y0 = rng.randrange(W), rng.randrange(H)
        x1, y1 = min(W, x0 + rng.randint(4, 60)), min(H, y0 + rng.randint(4, 40))
        high = rng.randint(5, 200)
        for y in range(y0, y1):
            for x in range(x0, x1):
                pairs[y][x] = (high, rng.randint(0, 255))
    return pairs


class Ambiguous(Exception):
    pass


def near(value, boundary):
    if abs(value - boundary) < MARGIN:
        raise Ambiguous()


def test_box(depth, nearest, m, centre, half, axes, scale, minimum, limit):
    h = [e * scale for e in half]
    smallest = min(h)
    if minimum > 0 and smallest > 0:
        near(minimum, smallest)
        if minimum > smallest:
            f = minimum / smallest
            for i in range(3):
                near(h[i], limit)
            h = [e * f if e < limit else e for e in h]
    size = [sum(abs(axes[i][j]) * h[i] for i in range(3)) for j in range(3)]
    lo = [centre[j] - size[j] for j in range(3)]
    hi = [centre[j] + size[j] for j in range(3)]
    clips = []
    for corner in range(8):
        p = [hi[0] if corner & 1 else lo[0], hi[1] if corner & 2 else lo[1], hi[2] if corner & 4 else lo[2], 1.0]
        clip = [sum(p[k] * m[4 * k + c] for k in range(4)) for c in range(4)]
        near((clip[2] + clip[3]) / max(abs(clip[3]), 1.0), 0.0)
        if clip[2] < -clip[3]:
            return True
        clips.append(clip)
    xs, ys, ds = [], [], []
    for x, y, z, w in clips:
        xs.append((x / w + 1) * W / 2)
        ys.append(H - (y / w + 1) * H / 2)
        ds.append((1 - z / w) / 2)
    x0, x1, y0, y1, dmax = min(xs), max(xs), min(ys), max(ys), max(ds)
    # Screen coordinates compared in normalised device units.
    px = lambda v, b: near(v / (W / 2), b / (W / 2))
    py = lambda v, b: near(v / (H / 2), b / (H / 2))
    px(x0, 0), py(y0, 0), px(x1, W), py(y1, H), px(x1, 0), py(y1, 0), px(x0, W), py(y0, H)
    if (x0 <= 0 and y0 <= 0 and x1 >= W and y1 >= H) or x1 < 0 or y1 < 0 or x0 > W or y0 > H:
        near(dmax, nearest)
        return dmax > nearest

    def span(low, high, limit, check):
        if low > 0:
            check(low, round(low))
        begin = int(max(low, 0.0))
        check(high, -1)
        stop = 0.0 if high <= -1 else high + 1
        if 0 < stop < limit:
            check(stop, round(stop))
        end = int(min(stop, limit))
        if begin == limit:
            begin -= 1
        return begin, end

    cb, ce = span(x0, x1, W, px)
    rb, re = span(y0, y1, H, py)
    if rb >= re or cb >= ce:
        return False
    values = [depth[r][c] for r in range(rb, re) for c in range(cb, ce)]
    for v in values:
        near(v, dmax)
    return any(v <= dmax for v in values)


def main():
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    rng = random.Random(11505)
    pairs = depth_image(rng)
    depth = [[decode(*pairs[y][x]) for x in range(W)] for y in range(H)]
    nearest = min(min(row) for row in depth)
    lines = []
    header = [W, H]
    for y in range(H):
        for x in range(0, W, 2):
            header += [pairs[y][x][0], pairs[y][x][1], pairs[y][x + 1][0], pairs[y][x + 1][1]]
    lines.append(' '.join(str(v) for v in header))
    projection = perspective(math.radians(60), W / H, 1.0, 200.0)
    written = 0
    while written < count:
        view = view_matrix(rng.uniform(-0.5, 0.5), rng.uniform(-0.3, 0.3),
                           (rng.uniform(-5, 5), rng.uniform(-2, 2), rng.uniform(-5, 5)))
        m = multiply(view, projection)
        axes = rotation(rng)
        distance = rng.uniform(0.5, 150)
        # A point ahead of the camera: camera-space (x, y, -distance) back to the world.
        cam = (rng.uniform(-1, 1) * distance * 0.8, rng.uniform(-1, 1) * distance * 0.5, -distance)
        inverse_rotation = [[view[4 * r + c] for r in range(3)] for c in range(3)]
        translation = [view[12], view[13], view[14]]
        centre = [sum(inverse_rotation[j][i] * (cam[j] - translation[j]) for j in range(3)) for i in range(3)]
        half = [rng.uniform(0.05, 6.0) for _ in range(3)]
        scale = rng.choice([1.0, 1.0, 1.5])
        minimum, limit = rng.choice([(0.0, 0.0), (100.0, 200.0), (2.0, 4.0)])
        try:
            expected = test_box(depth, nearest, m, centre, half, axes, scale, minimum, limit)
        except Ambiguous:
            continue
        values = m + centre + half + [a for row in axes for a in row] + [scale, minimum, limit]
        lines.append(' '.join(repr(float(v)) for v in values) + ' ' + ('1' if expected else '0'))
        written += 1
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
