#!/usr/bin/env python3
"""An independent model of the minimap's composition: the map buffer "mb" turned by the camera
yaw and zoomed about the composed point into the square "mc", compared with what the client drew.

    map_compose_reference.py MB MB_SIZE MC MC_SIZE YAW_DEGREES ZOOM COLUMN ROW

MB and MC are raw RGBA files: MB north row first, MC top row first. (COLUMN, ROW) is the buffer
point, in buffer pixels from its north-west corner, that lands in the middle of "mc". Every pixel of "mc" whose centre,
turned back about the middle and scaled down by the zoom, falls inside the buffer must hold the
nearest buffer texel's colour (each channel within 8, the buffer keeps 5 or 6 bits), or, where
the picture has an edge, a mix of the colours of the texels within one texel of that one. Prints
"checked N wrong M" and the first wrong pixels.

    map_compose_reference.py icon MC_SIZE ZOOM YAW_DEGREES CAMERA_X CAMERA_Z X Z

prints "px py": the "mc" pixel (top row first) where an icon of the world point (X, 0, Z) lands
when the composed point is (CAMERA_X, CAMERA_Z), worked through the icon camera itself: an
orthographic camera 16,384 units above that point looking straight down, turned with the map
(the Hamilton product of the straight-down turn and the turn by the negated yaw about the view
axis), half extent trunc(MC_SIZE x 64 / ZOOM), near -512 and far -32,768; the camera-space point
is projected, divided by its third component and mapped to pixels, rounded half away from
zero."""

import math
import sys

TOLERANCE = 8


def read_rgba(path, size):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) != size * size * 4:
        raise SystemExit("%s: %d bytes, expected %d" % (path, len(data), size * size * 4))
    return data


def quaternion_product(a, b):
    """Hamilton product a x b of quaternions written (x, y, z, w)."""
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (aw * bx + ax * bw + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            aw * bz + ax * by - ay * bx + az * bw,
            aw * bw - ax * bx - ay * by - az * bz)


def rotate(q, v):
    """v turned by the unit quaternion q: q v q*."""
    x, y, z, w = q
    p = quaternion_product(quaternion_product(q, (v[0], v[1], v[2], 0.0)), (-x, -y, -z, w))
    return p[:3]


def round_half_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def icon_pixel(size, zoom, yaw_degrees, camera_x, camera_z, x, z):
    angle = -math.radians(yaw_degrees)
    down = (-0.70710677, 0.0, 0.0, 0.70710677)
    turn = (0.0, 0.0, math.sin(angle / 2), math.cos(angle / 2))
    orientation = quaternion_product(down, turn)
    # The view matrix takes a world point into the camera's frame: the offset from the camera
    # turned back by the camera's orientation.
    offset = (x - camera_x, 0.0 - 16384.0, z - camera_z)
    inverse = (-orientation[0], -orientation[1], -orientation[2], orientation[3])
    cx, cy, cz = rotate(inverse, offset)
    half = float(int(size * 64 / zoom))
    left, right, top, bottom, near, far = -half, half, half, -half, -512.0, -32768.0
    e = [0.0] * 16
    e[0] = 2 / (right - left)
    e[5] = 2 / (top - bottom)
    e[10] = 1 / (far - near)
    e[12] = (right + left) / (left - right)
    e[13] = -(bottom + top) / (bottom - top)
    e[14] = near / (near - far)
    e[15] = 1.0
    clip = [cx * e[k] + cy * e[4 + k] + cz * e[8 + k] + e[12 + k] for k in range(4)]
    px = (clip[0] / clip[2] + 1) * size / 2
    py = (clip[1] / clip[2] + 1) * size / 2
    # The straight-down turn leaves the camera's up pointing south, so y grows southward, as
    # "mc" rows counted from the top do with north up.
    return round_half_away(px), round_half_away(py)


def main(argv):
    if len(argv) == 9 and argv[1] == "icon":
        size, zoom, yaw = int(argv[2]), float(argv[3]), float(argv[4])
        px, py = icon_pixel(size, zoom, yaw, *(float(a) for a in argv[5:9]))
        print("%d %d" % (px, py))
        return
    if len(argv) != 9:
        raise SystemExit(__doc__)
    mb_size, mc_size = int(argv[2]), int(argv[4])
    mb = read_rgba(argv[1], mb_size)
    mc = read_rgba(argv[3], mc_size)
    yaw = math.radians(float(argv[5]))
    zoom = float(argv[6])
    column0, row0 = float(argv[7]), float(argv[8])
    cos_yaw, sin_yaw = math.cos(yaw), math.sin(yaw)
    half = mc_size / 2.0

    def texel(column, row):
        if column < 0 or row < 0 or column >= mb_size or row >= mb_size:
            return None
        i = (row * mb_size + column) * 4
        return mb[i:i + 3]

    def under(x, y):
        """The buffer texel, column and row, under the centre of mc pixel (x, y). The canvas
        turns the buffer clockwise by the yaw on screen, so a screen offset is turned back
        anticlockwise to find its texel."""
        px, py = x + 0.5 - half, y + 0.5 - half
        u = (px * cos_yaw + py * sin_yaw) / zoom
        v = (-px * sin_yaw + py * cos_yaw) / zoom
        return math.floor(column0 + u), math.floor(row0 + v)

    def model(x, y):
        """The nearest texel's colour of mc pixel (x, y), or None outside the buffer."""
        return texel(*under(x, y))

    def close(a, b):
        return all(abs(a[k] - b[k]) <= TOLERANCE for k in range(3))

    checked = wrong = 0
    shown = []
    # One pixel in from the border, so that every neighbour lies in "mc" too.
    for y in range(1, mc_size - 1):
        for x in range(1, mc_size - 1):
            expected = model(x, y)
            if expected is None:
                continue
            # Pixels near the buffer's own border are left out: the border is no picture edge.
            if any(model(x + dx, y + dy) is None for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                continue
            checked += 1
            i = (y * mc_size + x) * 4
            got = mc[i:i + 3]
            if close(got, expected):
                continue
            # At an edge the filtered texel mixes the colours on either side: each channel must
            # lie between those of the texels within one texel of the nearest.
            column, row = under(x, y)
            around = [texel(column + dx, row + dy) for dx in (-1, 0, 1) for dy in (-1, 0, 1)]
            around = [c for c in around if c is not None]
            if all(min(c[k] for c in around) - TOLERANCE <= got[k] <= max(c[k] for c in around) + TOLERANCE
                   for k in range(3)):
                continue
            wrong += 1
            if len(shown) < 5:
                shown.append("pixel %d,%d got %s expected %s" % (x, y, tuple(got), tuple(expected)))
    print("checked %d wrong %d" % (checked, wrong))
    for line in shown:
        print(line)


if __name__ == "__main__":
    main(sys.argv)
