#!/usr/bin/env python3
"""Independent model of the "ViewTransforms" uniform block a view run uploads, for the renderer
tests.

Usage: view_transforms_reference.py OUTPUT

A camera is an orientation quaternion (x, y, z, w), a position and a perspective or
orthographic projection. The view looks along +z: its axes are the re-orthonormalised columns 1
(up) and 2 (towards) of the quaternion's rotation matrix
    [1-2(yy+zz)  2(xy+wz)    2(xz-wy) ]
    [2(xy-wz)    1-2(xx+zz)  2(yz+wx) ]
    [2(xz+wy)    2(yz-wx)    1-2(xx+yy)]
with side = up x towards (normalised) and forward = side x up; the 3 x 3 part A of the view
matrix has side, up and forward as its columns, and its translation is -(A . position). Perspective: c = 1/tan(fov/2),
P = [c/aspect 0 0 0; 0 c 0 0; 0 0 (n+f)/(f-n) -2fn/(f-n); 0 0 1 0]. Orthographic over
left/right/bottom/top: 2/(r-l), 2/(t-b), 2/(f-n) on the diagonal and -(r+l)/(r-l),
-(t+b)/(t-b), -(f+n)/(f-n) as translations.

The block, std140, 224 bytes as 56 floats: camera position (3 floats and a padding float that
the client does not write, 0 here), view, projection, projection x view (each column-major),
then near x far, near - far, far, near, where near and far are the view-space z of the points
that the inverse projection takes clip depth -1 and +1 to, and the camera position is the
point the view matrix takes to the origin.

Writes one line per camera: "camera ortho qx qy qz qw px py pz fov aspect l r b t near far"
followed by "block" and the 56 floats.
"""
import math
import sys

CAMERAS = [
    # ortho, quaternion, position, fov, aspect, left, right, bottom, top, near, far
    (0, (0.0, 0.0, 0.0, 1.0), (0.0, 0.0, -5.0), math.pi / 2, 1.0, -1, 1, -1, 1, 1.0, 1000.0),
    (0, (0.0, 0.38268343, 0.0, 0.92387953), (120.5, 40.0, -310.25), 1.0471976, 1.7777778, -1, 1, -1, 1, 2.0, 5000.0),
    (0, (0.1830127, 0.1830127, -0.6830127, 0.6830127), (-3.0, 7.5, 2.0), 0.8, 0.75, -1, 1, -1, 1, 2.0, 300.0),
    (1, (0.0, 0.0, 0.38268343, 0.92387953), (1.0, -2.0, -8.0), 0.0, 1.0, -3.0, 5.0, -2.0, 2.0, 0.25, 64.0),
]


def normalised(v):
    length = math.sqrt(sum(c * c for c in v))
    return [c / length for c in v] if length > 0 else [0.0, 0.0, 0.0]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def rotation(q):
    x, y, z, w = q
    return [
        [1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)],
        [2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)],
        [2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)],
    ]


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def inverse(m):
    """Gauss-Jordan with partial pivoting on a copy."""
    n = 4
    a = [list(row) + [1.0 if i == j else 0.0 for j in range(n)] for i, row in enumerate(m)]
    for col in range(n):
        pivot = max(range(col, n), key=lambda r: abs(a[r][col]))
        a[col], a[pivot] = a[pivot], a[col]
        p = a[col][col]
        a[col] = [v / p for v in a[col]]
        for r in range(n):
            if r != col:
                factor = a[r][col]
                a[r] = [v - factor * pv for v, pv in zip(a[r], a[col])]
    return [row[n:] for row in a]


def column_major(m):
    return [m[r][c] for c in range(4) for r in range(4)]


def block(camera):
    ortho, q, position, fov, aspect, left, right, bottom, top, near, far = camera
    r = rotation(q)
    up = normalised([r[0][1], r[1][1], r[2][1]])
    towards = [r[0][2], r[1][2], r[2][2]]
    side = normalised(cross(up, towards))
    forward = cross(side, up)
    axes = [[side[i], up[i], forward[i]] for i in range(3)]
    view = [axes[i] + [-dot(axes[i], position)] for i in range(3)] + [[0.0, 0.0, 0.0, 1.0]]
    n, f = near, far
    if ortho:
        projection = [
            [2 / (right - left), 0, 0, -(right + left) / (right - left)],
            [0, 2 / (top - bottom), 0, -(top + bottom) / (top - bottom)],
            [0, 0, 2 / (f - n), -(f + n) / (f - n)],
            [0, 0, 0, 1],
        ]
    else:
        c = 1 / math.tan(fov / 2)
        projection = [[c / aspect, 0, 0, 0], [0, c, 0, 0], [0, 0, (n + f) / (f - n), -2 * f * n / (f - n)], [0, 0, 1, 0]]
    inverse_view = inverse(view)
    eye = [inverse_view[i][3] for i in range(3)]
    inverse_projection = inverse(projection)

    def depth_of(clip_z):
        point = [sum(inverse_projection[i][j] * v for j, v in enumerate([0.0, 0.0, clip_z, 1.0])) for i in range(4)]
        return point[2] / point[3]

    near_z, far_z = depth_of(-1.0), depth_of(1.0)
    values = eye + [0.0]
    values += column_major(view) + column_major(projection) + column_major(matmul(projection, view))
    values += [near_z * far_z, near_z - far_z, far_z, near_z]
    assert len(values) == 56
    return values


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "w") as out:
        for camera in CAMERAS:
            ortho, q, position, fov, aspect, left, right, bottom, top, near, far = camera
            fields = [ortho, *q, *position, fov, aspect, left, right, bottom, top, near, far]
            out.write("camera " + " ".join(repr(float(v)) for v in fields) + "\n")
            out.write("block " + " ".join(repr(v) for v in block(camera)) + "\n")


if __name__ == "__main__":
    main()
