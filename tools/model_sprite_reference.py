#!/usr/bin/env python3
"""Independent model of a model component's picture camera, for the interface tests.

Usage: model_sprite_reference.py OUTPUT
       model_sprite_reference.py picture OUTPUT

Row vectors throughout (p' = p M; A B applies A first). An angle v is taken in 16,384ths of a
turn with fine pose, else v * 8 is: a = v mod 16384, minus 16384 above 8192, times 2 pi / 16384.
    Rx(a) = [1 0 0; 0 c s; 0 -s c], Ry(a) = [c 0 -s; 0 1 0; s 0 c], Rz(a) = [c s 0; -s c 0; 0 0 1]
Fine pose: M = Rz(az) Ry(ay) Rx(ax) T(ox, oy, oz). Otherwise
M = Rz(az) Ry(ay) T(4 vx, -(h + 4 vy), 4 vy) Rx(-ax), and then 4 zoom is added to M's z
translation. The scales are sx = width 512 / reference width (512 without one), sy likewise; the
centre is cx = x + width / 2 - left, cy = y + height / 2 - top (integer halves), and without fine
pose the zoom is 4 zoom and cx += (sx ox) >> 9, cy += (sy oy) >> 9. The depth range comes from the
eight corners of the case's box under M: near = min z - zoom, far = max z + zoom.
Perspective P rows: (2sx/W 0 0 0), (0 2sy/H 0 0), (2cx/W - 1, 1 - 2cy/H, (F+N)/(F-N), 1),
(0 0 2FN/(N-F) 0). Orthographic: L = -cx z/sx, R = (W - cx) z/sx, T = -cy z/sy, B = (H - cy) z/sy,
rows (2/(R-L) 0 0 0), (0 2/(B-T) 0 0), (0 0 2/(F-N) 0), ((L+R)/(L-R), -(T+B)/(T-B), (F+N)/(N-F), 1).
The inverse is a Gauss-Jordan inverse with partial pivoting in double precision.

Writes, per case, "case NAME" and the inputs as "key value" lines, then "model", "projection"
and "inverse" each followed by 16 numbers (row by row).

`picture` rasterises the test world's two-tone box (tools/world/models.py's own faces, before any
file is written) as a 64 x 64 component draws it at PICTURE's pose: every face's corners through M
and P to the clip area's pixels (x right, y down), each pixel centre given the nearest face that
covers it (depth from M's z, interpolated in screen space by barycentric weights of 1/z). It
writes the pose's inputs as "key value" lines, the two face colours ("colours A B", 16-bit HSL),
then "picture W H" and H rows of W characters: "." for no face, "0" or "1" for a face of the first
or the second colour.
"""
import math
import os
import sys

CASES = [
    # name, fine, ortho, (ax, ay, az), (ox, oy, oz), (vx, vy), zoom, centring,
    # clip (W, H), component (x, y, width, height), clip origin (left, top), reference (w, h),
    # box (min, max)
    ("fine quarter turn", 1, 0, (0, 4096, 0), (10, -20, 300), (0, 0), 100, 0,
     (64, 64), (0, 0, 64, 64), (0, 0), (0, 0), ((-10, -10, -10), (10, 10, 10))),
    ("coarse turned and shifted", 0, 0, (100, 512, -300), (7, -9, 0), (3, -2), 100, 5,
     (300, 200), (20, 30, 64, 64), (10, 5), (32, 0), ((-30, 0, -12), (25, 80, 14))),
    ("fine orthographic off centre", 1, 1, (700, 0, 2000), (0, 0, 500), (0, 0), 100, 0,
     (64, 64), (5, 10, 40, 30), (0, 0), (0, 0), ((-10, -10, -10), (10, 10, 10))),
    ("coarse orthographic", 0, 1, (0, 0, 0), (0, 0, 0), (0, 0), 100, 0,
     (64, 64), (0, 0, 64, 64), (0, 0), (0, 0), ((-10, -10, -10), (10, 10, 10))),
    ("orthographic at twice the reference width", 1, 1, (0, 0, 0), (0, 0, 400), (0, 0), 100, 0,
     (128, 64), (0, 0, 128, 64), (0, 0), (64, 0), ((-10, -10, -10), (10, 10, 10))),
]


def angle(v, fine):
    units = (v if fine else v * 8) % 16384
    if units > 8192:
        units -= 16384
    return units * 2.0 * math.pi / 16384.0


def mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def rot(kind, a):
    c, s = math.cos(a), math.sin(a)
    if kind == "x":
        r = [[1, 0, 0], [0, c, s], [0, -s, c]]
    elif kind == "y":
        r = [[c, 0, -s], [0, 1, 0], [s, 0, c]]
    else:
        r = [[c, s, 0], [-s, c, 0], [0, 0, 1]]
    return [r[0] + [0], r[1] + [0], r[2] + [0], [0, 0, 0, 1]]


def trans(x, y, z):
    return [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [x, y, z, 1]]


def inverse(m):
    n = 4
    a = [list(map(float, m[i])) + [1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        p = a[col][col]
        a[col] = [v / p for v in a[col]]
        for r in range(n):
            if r != col:
                f = a[r][col]
                a[r] = [a[r][k] - f * a[col][k] for k in range(2 * n)]
    return [row[n:] for row in a]


def scale(size, reference):
    return size * 512 // reference if reference > 0 else 512


def case_lines(c):
    (name, fine, ortho, (ax, ay, az), (ox, oy, oz), (vx, vy), zoom, centring, (cw, ch),
     (x, y, w, h), (left, top), (rw, rh), (bmin, bmax)) = c
    if fine:
        m = mul(mul(mul(rot("z", angle(az, 1)), rot("y", angle(ay, 1))), rot("x", angle(ax, 1))), trans(ox, oy, oz))
    else:
        m = mul(mul(mul(rot("z", angle(az, 0)), rot("y", angle(ay, 0))), trans(4 * vx, -(centring + 4 * vy), 4 * vy)),
                rot("x", -angle(ax, 0)))
        m[3][2] += 4 * zoom
    sx, sy = scale(w, rw), scale(h, rh)
    cx, cy = x + w // 2 - left, y + h // 2 - top
    z = zoom
    if not fine:
        z = zoom * 4
        cx += (sx * ox) >> 9
        cy += (sy * oy) >> 9
    depths = []
    for i in range(8):
        p = [bmax[0] if i & 1 else bmin[0], bmax[1] if i & 2 else bmin[1], bmax[2] if i & 4 else bmin[2], 1]
        depths.append(sum(p[k] * m[k][2] for k in range(4)))
    near, far = min(depths) - zoom, max(depths) + zoom
    W, H = float(cw), float(ch)
    if not ortho:
        p = [[2 * sx / W, 0, 0, 0], [0, 2 * sy / H, 0, 0],
             [2 * cx / W - 1, 1 - 2 * cy / H, (far + near) / (far - near), 1], [0, 0, 2 * far * near / (near - far), 0]]
    else:
        L, R = -cx * z / sx, (W - cx) * z / sx
        T, B = -cy * z / sy, (H - cy) * z / sy
        p = [[2 / (R - L), 0, 0, 0], [0, 2 / (B - T), 0, 0], [0, 0, 2 / (far - near), 0],
             [(L + R) / (L - R), -(T + B) / (T - B), (far + near) / (near - far), 1]]
    out = ["case " + name]
    for key, values in (("fine", [fine]), ("ortho", [ortho]), ("angles", [ax, ay, az]), ("offsets", [ox, oy, oz]),
                        ("view", [vx, vy]), ("zoom", [zoom]), ("centring", [centring]), ("clip", [cw, ch]),
                        ("component", [x, y, w, h]), ("origin", [left, top]), ("reference", [rw, rh]),
                        ("box", list(bmin) + list(bmax)), ("depth", [near, far])):
        out.append(key + " " + " ".join(repr(v) for v in values))
    for key, mat in (("model", m), ("projection", p), ("inverse", inverse(p))):
        out.append(key + " " + " ".join("%.9g" % mat[i][j] for i in range(4) for j in range(4)))
    return out


# The picture's pose: coarse angles (2,048 a turn), component = clip area = 64 x 64 at the origin.
PICTURE = ("two-tone box", 0, 0, (160, 256, 0), (0, 0, 0), (0, 0), 500, 0,
           (64, 64), (0, 0, 64, 64), (0, 0), (0, 0), ((-64, -64, -64), (64, 64, 64)))


def matrices(c):
    lines = case_lines(c)
    rows = {}
    for line in lines:
        key, _, rest = line.partition(" ")
        if key in ("model", "projection"):
            v = [float(t) for t in rest.split()]
            rows[key] = [v[i * 4:i * 4 + 4] for i in range(4)]
    return rows["model"], rows["projection"]


def picture_lines():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from world import models
    box = models.two_tone()
    part = box["mesh_parts"][0]
    m, p = matrices(PICTURE)
    (w, h) = PICTURE[8]

    def place(v):
        q = [v[0], v[1], v[2], 1.0]
        e = [sum(q[k] * m[k][j] for k in range(4)) for j in range(4)]
        c = [sum(e[k] * p[k][j] for k in range(4)) for j in range(4)]
        return ((c[0] / c[3] + 1.0) * 0.5 * w, (1.0 - c[1] / c[3]) * 0.5 * h, e[2])

    placed = [place(v) for v in part["positions"]]
    indices = part["lists"][0]
    colours = list(models.TWO_TONE_COLOURS)
    depth = [[None] * w for _ in range(h)]
    shade = [["."] * w for _ in range(h)]
    for f in range(len(indices) // 3):
        a, b, c = (placed[indices[3 * f + k]] for k in range(3))
        area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])
        if area == 0:
            continue
        mark = str(colours.index(part["colours"][f]))
        for y in range(h):
            for x in range(w):
                px, py = x + 0.5, y + 0.5
                wa = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area
                wb = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area
                wc = 1.0 - wa - wb
                if wa < 0 or wb < 0 or wc < 0:
                    continue
                inv = wa / a[2] + wb / b[2] + wc / c[2]
                z = 1.0 / inv
                if depth[y][x] is None or z < depth[y][x]:
                    depth[y][x] = z
                    shade[y][x] = mark
    (name, fine, ortho, angles, offsets, view, zoom) = PICTURE[:7]
    out = ["fine %d" % fine, "ortho %d" % ortho, "angles %d %d %d" % angles, "offsets %d %d %d" % offsets,
           "view %d %d" % view, "zoom %d" % zoom, "colours %d %d" % tuple(colours), "picture %d %d" % (w, h)]
    out += ["".join(row) for row in shade]
    return out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "picture":
        os.makedirs(os.path.dirname(os.path.abspath(sys.argv[2])), exist_ok=True)
        with open(sys.argv[2], "w") as f:
            f.write("\n".join(picture_lines()) + "\n")
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    lines = []
    for c in CASES:
        lines += case_lines(c)
    os.makedirs(os.path.dirname(os.path.abspath(sys.argv[1])), exist_ok=True)
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
